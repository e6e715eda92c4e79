#pragma once

#include <QMainWindow>
#include <QPoint>

class QMouseEvent;

namespace korva::launcher {

// A main window that the user moves by dragging its body, beside the system title
// bar. Presses reach it from the background, frames and plain labels; buttons, check
// boxes, clickable labels and text browsers keep theirs.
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
    // Global position of the last press or move; (0, 0) while no drag is on.
    QPoint lastGlobalPos;
};

}
