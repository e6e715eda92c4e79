/*
 * Checks that a ClickableLabel emits clicked on the mouse press rather than the release, and keeps
 * that press from reaching a parent that counts presses. sendMouse builds each event and delivers
 * it synchronously with QApplication::sendEvent, so every count can be checked right after its
 * event.
 */
#include "shared/ui/clickablelabel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Counts the presses that reach it.
class TPressCounter : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

void sendMouse(QWidget& target, QEvent::Type type, const QPoint& position)
{
    // Button state as a real left-button drag reports it: press and move hold the left button, the
    // release holds none, and only the press and the release name a button.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(position), QPointF(target.mapToGlobal(position)), button, held, Qt::NoModifier);
    QApplication::sendEvent(&target, &event);
}

TEST(ClickableLabel, EmitsOnThePressAndKeepsThePressToItself)
{
    TPressCounter parent;
    auto* label = new ClickableLabel(&parent);
    label->setText("Selectable text of a label");
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->adjustSize();
    parent.show();
    QSignalSpy clicked(label, &ClickableLabel::clicked);

    sendMouse(*label, QEvent::MouseButtonPress, QPoint(2, 5));
    EXPECT_EQ(clicked.count(), 1);
    sendMouse(*label, QEvent::MouseMove, QPoint(label->width() - 2, 5));
    sendMouse(*label, QEvent::MouseButtonRelease, QPoint(label->width() - 2, 5));
    EXPECT_EQ(clicked.count(), 1) << "the release emits nothing";
    EXPECT_EQ(parent.presses, 0);
    EXPECT_FALSE(label->hasSelectedText());
}

}
