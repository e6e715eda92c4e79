#include "shared/signals/highlighttimer.h"

namespace shared {

THighlightTimer::THighlightTimer(std::chrono::milliseconds length)
    : QObject(nullptr)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(length);
    connect(&m_timer, &QTimer::timeout, this, &THighlightTimer::onTimeout);
}

void THighlightTimer::start(bool protect)
{
    if (!m_protected)
        m_protected = protect;
    m_timer.start();
    emit changed();
}

void THighlightTimer::stop(bool force)
{
    if (m_protected && !force)
        return;
    m_protected = false;
    m_timer.stop();
    emit changed();
}

bool THighlightTimer::getHighlighted() const
{
    return m_timer.isActive();
}

std::chrono::milliseconds THighlightTimer::getTimerLength() const
{
    return m_timer.intervalAsDuration();
}

void THighlightTimer::onTimeout()
{
    // The highlight is over, and its protection with it; clearing the flag before the
    // signals lets their receivers start a new highlight of either kind.
    const bool wasProtected = m_protected;
    m_protected = false;
    emit changed();
    emit timeout(wasProtected);
}

}
