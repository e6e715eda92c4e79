/*
 * Tests two window parts by sending synthetic events straight through QApplication::sendEvent. The
 * main window moves by the distance the pointer travels from a press, with either button. The drag
 * lasts until a release or until a move that no longer holds the pressed button. Presses on
 * controls and on ClickableLabel never start that drag. QContextPushButton turns a list of texts
 * into a context menu whose chosen entry is emitted through contextTriggered, and each SetActions
 * call replaces the previous list.
 */
#include "app/window/draggablemainwindow.h"
#include "app/window/qcontextpushbutton.h"
#include "shared/net/downloadpool.h"
#include "shared/ui/clickablelabel.h"
#include "shared/ui/qtextbrowserwithnetwork.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace korva::launcher;

namespace {

const QPoint WINDOW_START(200, 150);

// Sends a mouse event with the given global position and tells whether it was taken.
// A press or release is of the given button; a move holds the given buttons.
bool sendMouse(QWidget& target, QEvent::Type type, const QPoint& global, Qt::MouseButton button = Qt::LeftButton,
    Qt::MouseButtons held = Qt::LeftButton)
{
    // A press holds just its own button and a release holds none, so held matters only for a move;
    // a move carries no button of its own.
    if (type == QEvent::MouseButtonPress)
        held = button;
    else if (type == QEvent::MouseButtonRelease)
        held = Qt::NoButton;
    else
        button = Qt::NoButton;
    // The local position is mapped from the global one, so the same global point works whether it
    // is sent to the window or to a child.
    QMouseEvent event(type, QPointF(target.mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
    return event.isAccepted();
}

TEST(DraggableMainWindow, PressAndMoveShiftTheWindowByTheDifference)
{
    struct Step {
        QEvent::Type type;
        QPoint global;
        // The window's offset from its start after the event.
        QPoint offset;
        // The button of a press or release, the buttons held during a move.
        Qt::MouseButtons buttons = Qt::LeftButton;
        // Sent to a clickable label on the window, which keeps its presses.
        bool onClickableLabel = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const QEvent::Type press = QEvent::MouseButtonPress;
    const QEvent::Type move = QEvent::MouseMove;
    const QEvent::Type release = QEvent::MouseButtonRelease;
    // Offsets are the global distance from the press: a press at (100, 100) followed by a move to
    // (130, 90) puts the window 30 right and 10 up. A press at (0, 0) must still count as a press,
    // and a move with no press before it moves nothing.
    const std::vector<Case> cases {
        {"drag", {{press, {100, 100}, {0, 0}}, {move, {130, 90}, {30, -10}}, {move, {140, 95}, {40, -5}}}},
        {"press at the origin", {{press, {0, 0}, {0, 0}}, {move, {10, 10}, {10, 10}}, {move, {15, 20}, {15, 20}}}},
        {"release ends the drag",
            {{press, {100, 100}, {0, 0}}, {move, {110, 100}, {10, 0}}, {release, {110, 100}, {10, 0}}, {move, {150, 150}, {10, 0}}}},
        {"a move without press", {{move, {50, 50}, {0, 0}}, {move, {60, 40}, {0, 0}}}},
        {"a right drag", {{press, {100, 100}, {0, 0}, Qt::RightButton}, {move, {90, 120}, {-10, 20}, Qt::RightButton}}},
        // A popup menu took the release of the right press; the next move holds the
        // left button for a press that went elsewhere.
        {"a press whose release went elsewhere",
            {{press, {400, 300}, {0, 0}, Qt::RightButton}, {move, {127, 451}, {0, 0}}, {move, {129, 453}, {0, 0}},
                {move, {131, 455}, {0, 0}, Qt::RightButton}}},
        {"moves after a press on a clickable label",
            {{press, {100, 100}, {0, 0}, Qt::LeftButton, true}, {move, {105, 96}, {0, 0}, Qt::LeftButton, true},
                {move, {110, 92}, {0, 0}, Qt::LeftButton, true}, {move, {115, 88}, {0, 0}, Qt::LeftButton, true},
                {move, {120, 84}, {0, 0}, Qt::LeftButton, true}, {release, {120, 84}, {0, 0}, Qt::LeftButton, true}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TDraggableMainWindow window;
        auto* label = new ClickableLabel;
        label->setText("banner");
        window.setCentralWidget(label);
        window.move(WINDOW_START);
        for (const Step& step : test.steps) {
            SCOPED_TRACE(step.global.x());
            // Each step holds a single button, so its flags convert to the one button of a press
            // or release.
            const auto button = static_cast<Qt::MouseButton>(int(step.buttons));
            QWidget& target = step.onClickableLabel ? static_cast<QWidget&>(*label) : window;
            const bool taken = sendMouse(target, step.type, step.global, button, step.buttons);
            // Only the window's own handlers must accept every event; the label's answer is left
            // unchecked.
            if (!step.onClickableLabel) {
                EXPECT_TRUE(taken) << "no handler passes its event on";
            }
            // Checked after every step, so a drag that starts early or ends late fails at the step
            // where it happens.
            EXPECT_EQ(window.pos(), WINDOW_START + step.offset);
        }
    }
}

TEST(DraggableMainWindow, PlainWidgetsStartADragAndControlsKeepTheirPresses)
{
    TDraggableMainWindow window;
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* label = new QLabel("plain");
    auto* frame = new QFrame;
    frame->setMinimumSize(50, 20);
    auto* button = new QPushButton("button");
    auto* checkBox = new QCheckBox("check");
    auto* clickableLabel = new ClickableLabel;
    clickableLabel->setText("clickable");
    // Never given an address: the pool needs no network.
    auto* browser = new shared::QTextBrowserWithNetwork(
        std::make_shared<shared::TDownloadPool>(1, nullptr, nullptr, true), 1024, std::chrono::seconds(60), nullptr);
    for (QWidget* widget : std::vector<QWidget*> {label, frame, button, checkBox, clickableLabel, browser})
        layout->addWidget(widget);
    window.setCentralWidget(central);
    // Shown so the layout places each widget and mapToGlobal returns real positions.
    window.show();
    window.move(WINDOW_START);

    struct Case {
        const char* name;
        QWidget* widget;
        bool drags;
    };
    for (const Case& test : std::vector<Case> {{"label", label, true}, {"frame", frame, true}, {"button", button, false},
             {"check box", checkBox, false},
             {"clickable label", clickableLabel, false}, {"text browser", browser->viewport(), false}}) {
        SCOPED_TRACE(test.name);
        // Each case measures from where the window is now, since an earlier dragging case moved
        // it.
        const QPoint start = window.pos();
        const QPoint press = test.widget->mapToGlobal(QPoint(5, 5));
        sendMouse(*test.widget, QEvent::MouseButtonPress, press);
        // Several moves: a window that took the first one would follow from the second.
        for (int step = 1; step <= 3; ++step)
            sendMouse(*test.widget, QEvent::MouseMove, press + step * QPoint(7, 3));
        sendMouse(*test.widget, QEvent::MouseButtonRelease, press + 3 * QPoint(7, 3));
        // Three moves of (7, 3) from the press add up to (21, 9) for a widget that drags the
        // window.
        EXPECT_EQ(window.pos() - start, test.drags ? QPoint(21, 9) : QPoint(0, 0));
    }
}

// A right click on the button; true when a menu opened.
bool rightClick(QContextPushButton& button)
{
    // A context menu event at (5, 5) inside the button, the same kind of event a right mouse click
    // produces.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), button.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&button, &event);
    auto* menu = button.findChild<QMenu*>();
    const bool shown = menu && menu->isVisible();
    // Hidden again so that the next right click starts with no visible menu.
    if (menu)
        menu->hide();
    return shown;
}

QStringList entries(const QContextPushButton& button)
{
    QStringList texts;
    // The texts of the menu's actions, in menu order; the tests call this only after SetActions.
    for (QAction* action : button.findChild<QMenu*>()->actions())
        texts << action->text();
    return texts;
}

TEST(ContextPushButton, ShowsItsEntriesAndEmitsTheChosenText)
{
    QContextPushButton button;
    button.show();
    QSignalSpy triggered(&button, &QContextPushButton::contextTriggered);

    EXPECT_FALSE(rightClick(button)) << "no entries, no menu";

    button.SetActions({"Verify"});
    EXPECT_EQ(entries(button), QStringList {"Verify"});
    EXPECT_TRUE(rightClick(button));
    // Triggers the entry's action; contextTriggered then carries that entry's text.
    button.findChild<QMenu*>()->actions().first()->trigger();
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_EQ(triggered.first().first().toString(), "Verify");

    button.SetActions({});
    EXPECT_FALSE(rightClick(button)) << "an empty list removes the menu";
}

TEST(ContextPushButton, RepeatedEntriesLeaveNoActionsBehind)
{
    QContextPushButton button;
    // Actions the button owns before any SetActions call, counted so the later checks leave them
    // out.
    const int ownActions = button.findChildren<QAction*>().size();

    for (int call = 0; call < 5; ++call)
        button.SetActions({"Verify"});
    EXPECT_EQ(entries(button), QStringList {"Verify"});
    // Five calls with the same list leave one action, so each call removes the actions of the call
    // before it.
    EXPECT_EQ(button.findChildren<QAction*>().size(), ownActions + 1);

    button.SetActions({"Verify", "Repair"});
    button.SetActions({});
    EXPECT_TRUE(entries(button).isEmpty());
    // Back to the starting count: the empty list also removed the two actions set just before it.
    EXPECT_EQ(button.findChildren<QAction*>().size(), ownActions);

    button.SetActions({"One", "Two", "Three"});
    EXPECT_EQ(entries(button), (QStringList {"One", "Two", "Three"})) << "list order";
}

}
