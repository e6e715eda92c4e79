#include "shared/net/replywatcher.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace shared {

namespace {

const char* const ABANDON_REASON_PROPERTY = "shared_abandonReason";

}

TReplyWatcher::TReplyWatcher(QNetworkReply* reply, const TReplyLimits& limits)
    : QObject(reply)
    , m_reply(reply)
    , m_limits(limits)
    , m_window(transferRateWindow())
{
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        count(received, m_received);
        onReceived(received);
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) { count(sent, m_sent); });
    // The body stays unread until the reply finishes, with every consumer of the
    // launcher, so what waits in the reply is what it received; it is looked at
    // whenever bytes arrive, since the progress signal lets a fast answer grow for a
    // while between two signals.
    connect(reply, &QNetworkReply::readyRead, this, [this] { onReceived(m_reply->bytesAvailable()); });
    connect(reply, &QNetworkReply::finished, this, [this] {
        m_rateTimer.stop();
        m_deadlineTimer.stop();
    });
    if (reply->isFinished())
        return;
    connect(&m_rateTimer, &QTimer::timeout, this, &TReplyWatcher::checkRate);
    m_rateTimer.start(static_cast<int>(m_window.count()));
    if (m_limits.hasDeadline()) {
        m_deadlineTimer.setSingleShot(true);
        m_deadlineTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
            if (!m_reply->isFinished())
                abandon(QStringLiteral("The answer did not come within the deadline of %1 ms").arg(m_limits.deadline().count()));
        });
        // Past already (after a long wait in a queue), the request ends from the event
        // loop, as any other failure does.
        m_deadlineTimer.start(static_cast<int>(std::clamp<qint64>(m_limits.end().remainingTime(), 0, std::numeric_limits<int>::max())));
    }
}

QString TReplyWatcher::abandonReason(const QNetworkReply* reply)
{
    return reply ? reply->property(ABANDON_REASON_PROPERTY).toString() : QString();
}

void TReplyWatcher::onReceived(qint64 received)
{
    if (received > m_limits.maximumBytes() && !m_reply->isFinished())
        abandon(QStringLiteral("The answer is larger than %1 bytes").arg(m_limits.maximumBytes()));
}

void TReplyWatcher::count(qint64 total, qint64& before)
{
    // A followed redirect counts from zero again.
    if (total < before)
        before = 0;
    m_inWindow += total - before;
    before = total;
}

void TReplyWatcher::checkRate()
{
    if (m_reply->isFinished()) {
        m_rateTimer.stop();
        return;
    }
    if (m_inWindow >= MINIMUM_TRANSFER_BYTES) {
        m_inWindow = 0;
        return;
    }
    const QString reason
        = QStringLiteral("Fewer than %1 bytes in %2 ms, abandoned as a time-out").arg(MINIMUM_TRANSFER_BYTES).arg(m_window.count());
    qWarning() << "Transfer too slow:" << m_reply->request().url() << reason;
    abandon(reason);
}

void TReplyWatcher::abandon(const QString& reason)
{
    if (!abandonReason(m_reply).isEmpty())
        return;
    m_rateTimer.stop();
    m_deadlineTimer.stop();
    m_reply->setProperty(ABANDON_REASON_PROPERTY, reason);
    // The reply reports its end from within abort(), and a receiver may delete it, and
    // this watcher with it, there: nothing of this object is used afterwards.
    m_reply->abort();
}

}
