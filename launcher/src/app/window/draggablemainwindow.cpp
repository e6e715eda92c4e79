/*
 * Moves the window by the difference between successive global cursor positions, as long as the
 * button of a press on the window itself is still held. A release, or a move without that button,
 * ends the drag.
 */
#include "app/window/draggablemainwindow.h"

#include <QMouseEvent>

namespace korva::launcher {

TDraggableMainWindow::TDraggableMainWindow(QWidget* parent)
    : QMainWindow(parent)
    , lastGlobalPos(0, 0)
{
}

TDraggableMainWindow::~TDraggableMainWindow() = default;

void TDraggableMainWindow::mousePressEvent(QMouseEvent* event)
{
    lastGlobalPos = event->globalPos();
    dragging = true;
    dragButton = event->button();
}

void TDraggableMainWindow::mouseReleaseEvent(QMouseEvent*)
{
    dragging = false;
    dragButton = Qt::NoButton;
}

void TDraggableMainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging)
        return;
    if (!event->buttons().testFlag(dragButton)) {
        dragging = false;
        dragButton = Qt::NoButton;
        return;
    }
    const QPoint current = event->globalPos();
    move(pos() + current - lastGlobalPos);
    lastGlobalPos = current;
}

}
