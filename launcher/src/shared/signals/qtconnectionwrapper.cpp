/*
 * Every attached signal ends in onSignalEmitted(). In single-shot mode only the first emission
 * passes. A passing emission either emits signal() at once or restarts a zero-interval timer, so
 * several emissions in one event-loop pass yield one signal().
 */
#include "shared/signals/qtconnectionwrapper.h"

#include <QTimer>

namespace shared {

TQtConnectionWrapper::TQtConnectionWrapper(bool async, bool singleShot)
    : QObject(nullptr)
{
    setAsync(async);
    m_singleShot = singleShot;
}

TQtConnectionWrapper::~TQtConnectionWrapper()
{
    m_connections.clearConnections();
}

void TQtConnectionWrapper::setAsync(bool async)
{
    if (async && !m_asyncTimer) {
        m_asyncTimer = std::make_unique<QTimer>();
        m_asyncTimer->setSingleShot(true);
        m_asyncTimer->setInterval(0);
        connect(m_asyncTimer.get(), &QTimer::timeout, this, &TQtConnectionWrapper::onAsyncTimerTimeout);
    } else if (!async && m_asyncTimer) {
        // Deleting the timer also drops any deferred emission that is still pending.
        m_asyncTimer->disconnect(this);
        m_asyncTimer.reset();
    }
}

void TQtConnectionWrapper::setSingleShot(bool singleShot)
{
    m_singleShot = singleShot;
}

void TQtConnectionWrapper::resetSingleShot()
{
    m_emissionCount = 0;
}

void TQtConnectionWrapper::disconnect()
{
    m_connections.clearConnections();
}

void TQtConnectionWrapper::onSignalEmitted()
{
    // Every emission is counted, even ignored ones. In single-shot mode the first call sees 0 and
    // relays, and later calls see 1, 2 and so on until resetSingleShot().
    const qint64 previousCount = m_emissionCount++;
    if (m_singleShot && previousCount != 0)
        return;
    if (m_asyncTimer)
        m_asyncTimer->start();
    else
        emit signal();
}

void TQtConnectionWrapper::onAsyncTimerTimeout()
{
    emit signal();
}

}
