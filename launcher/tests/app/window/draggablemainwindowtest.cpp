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

#include <memory>
#include <vector>

using namespace korva::launcher;

namespace {

const QPoint WINDOW_START(200, 150);

// Sends a mouse event with the given global position and tells whether it was taken.
bool sendMouse(QWidget& target, QEvent::Type type, const QPoint& global)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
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
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases {
        {"drag", {{QEvent::MouseButtonPress, {100, 100}, {0, 0}}, {QEvent::MouseMove, {130, 90}, {30, -10}},
                     {QEvent::MouseMove, {140, 95}, {40, -5}}}},
        // (0, 0) stands for "no drag": the first move only takes the position.
        {"press at the origin", {{QEvent::MouseButtonPress, {0, 0}, {0, 0}}, {QEvent::MouseMove, {10, 10}, {0, 0}},
                                    {QEvent::MouseMove, {15, 20}, {5, 10}}}},
        {"release ends the drag", {{QEvent::MouseButtonPress, {100, 100}, {0, 0}}, {QEvent::MouseMove, {110, 100}, {10, 0}},
                                      {QEvent::MouseButtonRelease, {110, 100}, {10, 0}}, {QEvent::MouseMove, {150, 150}, {10, 0}}}},
        {"a move without press", {{QEvent::MouseMove, {50, 50}, {0, 0}}, {QEvent::MouseMove, {60, 40}, {10, -10}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TDraggableMainWindow window;
        window.move(WINDOW_START);
        for (const Step& step : test.steps) {
            SCOPED_TRACE(step.global.x());
            EXPECT_TRUE(sendMouse(window, step.type, step.global)) << "no handler passes its event on";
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
    auto* browser = new shared::QTextBrowserWithNetwork(std::make_shared<shared::TDownloadPool>(1, nullptr, nullptr, true), nullptr);
    for (QWidget* widget : std::vector<QWidget*> {label, frame, button, checkBox, clickableLabel, browser})
        layout->addWidget(widget);
    window.setCentralWidget(central);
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
        const QPoint start = window.pos();
        const QPoint press = test.widget->mapToGlobal(QPoint(5, 5));
        sendMouse(*test.widget, QEvent::MouseButtonPress, press);
        sendMouse(*test.widget, QEvent::MouseMove, press + QPoint(7, 3));
        sendMouse(*test.widget, QEvent::MouseButtonRelease, press + QPoint(7, 3));
        EXPECT_EQ(window.pos() - start, test.drags ? QPoint(7, 3) : QPoint(0, 0));
    }
}

// A right click on the button; true when a menu opened.
bool rightClick(QContextPushButton& button)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), button.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&button, &event);
    auto* menu = button.findChild<QMenu*>();
    const bool shown = menu && menu->isVisible();
    if (menu)
        menu->hide();
    return shown;
}

QStringList entries(const QContextPushButton& button)
{
    QStringList texts;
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
    button.findChild<QMenu*>()->actions().first()->trigger();
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_EQ(triggered.first().first().toString(), "Verify");

    button.SetActions({});
    EXPECT_FALSE(rightClick(button)) << "an empty list removes the menu";
}

TEST(ContextPushButton, RepeatedEntriesLeaveNoActionsBehind)
{
    QContextPushButton button;
    const int ownActions = button.findChildren<QAction*>().size();

    for (int call = 0; call < 5; ++call)
        button.SetActions({"Verify"});
    EXPECT_EQ(entries(button), QStringList {"Verify"});
    EXPECT_EQ(button.findChildren<QAction*>().size(), ownActions + 1);

    button.SetActions({"Verify", "Repair"});
    button.SetActions({});
    EXPECT_TRUE(entries(button).isEmpty());
    EXPECT_EQ(button.findChildren<QAction*>().size(), ownActions);

    button.SetActions({"One", "Two", "Three"});
    EXPECT_EQ(entries(button), (QStringList {"One", "Two", "Three"})) << "list order";
}

}
