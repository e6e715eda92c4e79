#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace shared {

// Holds a highlight on for a fixed time. A protected highlight can only be ended early
// by a forced stop; it stays protected until it ends.
class THighlightTimer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool highlighted READ getHighlighted NOTIFY changed)

public:
    explicit THighlightTimer(std::chrono::milliseconds length);

    void start(bool protect);
    void stop(bool force);
    bool getHighlighted() const;
    std::chrono::milliseconds getTimerLength() const;

signals:
    void changed();
    void timeout(bool Protected);

private:
    void onTimeout();

    QTimer m_timer;
    bool m_protected = false;
};

}
