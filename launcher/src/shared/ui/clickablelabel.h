#pragma once

#include <QLabel>

class QMouseEvent;

// A label that reports a press as a click. It keeps the press to itself: no text
// selection, and nothing reaches its parent, so a press on it never drags the window.
class ClickableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
