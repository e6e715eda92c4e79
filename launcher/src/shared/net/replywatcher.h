#pragma once

#include "shared/net/replylimits.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace shared {

// Holds one reply to its limits: it abandons the reply when the answer grows beyond
// its bound, when the deadline passes before the answer has come whole, and when the
// reply moves (receives or sends) fewer than MINIMUM_TRANSFER_BYTES within one window
// of the rate rule, which is a time-out. An abandoned reply is aborted
// (OperationCanceledError) with the reason kept for abandonReason(). Lives as the
// reply's child and goes with it; made by the network access manager for every request.
class TReplyWatcher : public QObject
{
public:
    TReplyWatcher(QNetworkReply* reply, const TReplyLimits& limits);

    // Why a watcher abandoned the reply; empty when none did.
    static QString abandonReason(const QNetworkReply* reply);

private:
    void onReceived(qint64 received);
    void count(qint64 total, qint64& before);
    void checkRate();
    void abandon(const QString& reason);

    QNetworkReply* m_reply;
    const TReplyLimits m_limits;
    const std::chrono::milliseconds m_window;
    QTimer m_rateTimer;
    QTimer m_deadlineTimer;
    qint64 m_received = 0;
    qint64 m_sent = 0;
    qint64 m_inWindow = 0;
};

}
