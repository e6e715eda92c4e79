#pragma once

#include <QMainWindow>
#include <QPoint>

class QMouseEvent;

namespace korva::launcher {

// A main window that the user moves by dragging its body, beside the system title
// bar. Presses reach it from the background, frames and plain labels; buttons, check
// boxes, clickable labels and text browsers keep theirs, and their moves move nothing.
class TDraggableMainWindow : public QMainWindow
{
public:
    explicit TDraggableMainWindow(QWidget* parent = nullptr);
    ~TDraggableMainWindow() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Global position of the last press or move of the drag.
    QPoint lastGlobalPos;
    // Set only by a press that the window itself received: moves that a child let
    // through after keeping its press must not move the window.
    bool dragging = false;
    // The button of that press; a move without it lost its release to someone else
    // (a popup menu) and ends the drag.
    Qt::MouseButton dragButton = Qt::NoButton;
};

}
