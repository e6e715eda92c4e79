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
}

void TDraggableMainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    lastGlobalPos = QPoint(0, 0);
}

void TDraggableMainWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint current = event->globalPos();
    if (!lastGlobalPos.isNull())
        move(pos() + current - lastGlobalPos);
    lastGlobalPos = current;
}

}
