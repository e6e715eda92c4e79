#pragma once

#include "shared/net/replylimits.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace shared {

// Holds one reply to its limits: it abandons the reply when the answer grows beyond
// its bound, when the deadline passes before the answer has come whole, when the
// answer's average rate falls below its floor once the grace has passed, and when the
// reply moves (receives or sends) fewer than MINIMUM_TRANSFER_BYTES within one window
// of the rate rule, which is a time-out. An abandoned reply is aborted
// (OperationCanceledError) with the reason kept for abandonReason(). Lives as the
// reply's child and goes with it; made by the network access manager for every
// request, so that the floor's clock starts when the request is made. It also keeps
// what the TLS layer held against the server of a refused connection, for
// tlsRefusal(); the reply goes on to fail as Qt fails it.
class TReplyWatcher : public QObject
{
public:
    TReplyWatcher(QNetworkReply* reply, const TReplyLimits& limits);

    // Why a watcher abandoned the reply; empty when none did.
    static QString abandonReason(const QNetworkReply* reply);
    // The errors that the TLS layer reported for the reply (see describeTlsRefusal);
    // empty when it reported none.
    static QString tlsRefusal(const QNetworkReply* reply);

private:
    // The bytes of the answer so far at the current hop of the redirect chain.
    void onReceived(qint64 received);
    void onSent(qint64 sent);
    void checkRate();
    void checkFloor();
    void stopTimers();
    void abandon(const QString& reason);

    QNetworkReply* m_reply;
    const TReplyLimits m_limits;
    const std::chrono::milliseconds m_window;
    QElapsedTimer m_sinceRequest;
    QTimer m_rateTimer;
    QTimer m_deadlineTimer;
    QTimer m_floorTimer;
    // The most received at the current hop, and over the whole chain.
    qint64 m_receivedAtHop = 0;
    qint64 m_receivedInChain = 0;
    qint64 m_sent = 0;
    qint64 m_inWindow = 0;
};

}
