#include "shared/net/replywatcher.h"

#include "shared/net/ratefloor.h"
#include "shared/net/tlsrefusal.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace shared {

namespace {

const char* const ABANDON_REASON_PROPERTY = "shared_abandonReason";
const char* const TLS_REFUSAL_PROPERTY = "shared_tlsRefusal";

int timerInterval(qint64 milliseconds)
{
    return static_cast<int>(std::clamp<qint64>(milliseconds, 0, std::numeric_limits<int>::max()));
}

}

TReplyWatcher::TReplyWatcher(QNetworkReply* reply, const TReplyLimits& limits)
    : QObject(reply)
    , m_reply(reply)
    , m_limits(limits)
    , m_window(transferRateWindow())
{
    m_sinceRequest.start();
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) { onReceived(received); });
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) { onSent(sent); });
    // The body stays unread until the reply finishes, with every consumer of the
    // launcher, so what waits in the reply is what it received; it is looked at
    // whenever bytes arrive, since the progress signal lets a fast answer grow for a
    // while between two signals.
    connect(reply, &QNetworkReply::readyRead, this, [this] { onReceived(m_reply->bytesAvailable()); });
    // A followed redirect counts its answer from zero again; the chain's count and the
    // floor's clock go on.
    connect(reply, &QNetworkReply::redirected, this, [this] {
        m_receivedAtHop = 0;
        m_sent = 0;
    });
    connect(reply, &QNetworkReply::finished, this, &TReplyWatcher::stopTimers);
    // Nothing is ignored: the errors are only kept, and the handshake fails.
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        m_reply->setProperty(TLS_REFUSAL_PROPERTY, describeTlsRefusal(errors));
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
        m_deadlineTimer.start(timerInterval(m_limits.end().remainingTime()));
    }
    if (m_limits.hasFloor()) {
        // First when the grace ends, then every interval.
        m_floorTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_floorTimer, &QTimer::timeout, this, &TReplyWatcher::checkFloor);
        m_floorTimer.start(timerInterval(m_limits.floor().grace.count()));
    }
}

QString TReplyWatcher::abandonReason(const QNetworkReply* reply)
{
    return reply ? reply->property(ABANDON_REASON_PROPERTY).toString() : QString();
}

QString TReplyWatcher::tlsRefusal(const QNetworkReply* reply)
{
    return reply ? reply->property(TLS_REFUSAL_PROPERTY).toString() : QString();
}

void TReplyWatcher::onReceived(qint64 received)
{
    // The progress signal lags behind what waits in the reply, so a smaller figure of the
    // same hop brings nothing new.
    if (received > m_receivedAtHop) {
        m_inWindow += received - m_receivedAtHop;
        m_receivedInChain += received - m_receivedAtHop;
        m_receivedAtHop = received;
    }
    if (received > m_limits.maximumBytes() && !m_reply->isFinished())
        abandon(QStringLiteral("The answer is larger than %1 bytes").arg(m_limits.maximumBytes()));
}

void TReplyWatcher::onSent(qint64 sent)
{
    if (sent > m_sent) {
        m_inWindow += sent - m_sent;
        m_sent = sent;
    }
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

void TReplyWatcher::checkFloor()
{
    m_floorTimer.setInterval(static_cast<int>(FLOOR_CHECK_INTERVAL.count()));
    if (m_reply->isFinished()) {
        m_floorTimer.stop();
        return;
    }
    // What has arrived and waits in the reply counts, even before its progress signal.
    onReceived(m_reply->bytesAvailable());
    const std::chrono::milliseconds elapsed(m_sinceRequest.elapsed());
    if (!isBelowFloor(m_limits.floor(), m_receivedInChain, elapsed))
        return;
    const QString reason = QStringLiteral("The answer kept %1 bytes/s over %2 s, below the floor of %3 bytes/s")
                               .arg(averageBytesPerSecond(m_receivedInChain, elapsed))
                               .arg(elapsed.count() / 1000.0, 0, 'f', 1)
                               .arg(m_limits.floor().bytesPerSecond);
    qWarning() << "Transfer below its floor:" << m_reply->request().url() << reason;
    abandon(reason);
}

void TReplyWatcher::stopTimers()
{
    m_rateTimer.stop();
    m_deadlineTimer.stop();
    m_floorTimer.stop();
}

void TReplyWatcher::abandon(const QString& reason)
{
    if (!abandonReason(m_reply).isEmpty())
        return;
    stopTimers();
    m_reply->setProperty(ABANDON_REASON_PROPERTY, reason);
    // The reply reports its end from within abort(), and a receiver may delete it, and
    // this watcher with it, there: nothing of this object is used afterwards.
    m_reply->abort();
}

}
