#include "shared/net/replylimits.h"

#include "shared/system/testhook.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace shared {

namespace {

const char* const TRANSFER_RATE_WINDOW_VARIABLE = "QUILLON_LAUNCHER_TEST_TRANSFER_RATE_WINDOW_MS";

std::chrono::milliseconds shortenedWindow { 0 };

// Counts the bytes that move in each window and ends the reply after a window that
// moved too few. Lives as the reply's child and goes with it.
class TTransferRateWatcher : public QObject
{
public:
    TTransferRateWatcher(QNetworkReply* reply, std::function<void(const QString&)> abandon)
        : QObject(reply)
        , m_reply(reply)
        , m_abandon(std::move(abandon))
        , m_window(transferRateWindow())
    {
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) { count(received, m_received); });
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) { count(sent, m_sent); });
        connect(reply, &QNetworkReply::finished, this, [this] { m_timer.stop(); });
        connect(&m_timer, &QTimer::timeout, this, &TTransferRateWatcher::check);
        m_timer.start(static_cast<int>(m_window.count()));
    }

private:
    void count(qint64 total, qint64& before)
    {
        // A followed redirect counts from zero again.
        if (total < before)
            before = 0;
        m_inWindow += total - before;
        before = total;
    }

    void check()
    {
        if (m_reply->isFinished()) {
            m_timer.stop();
            return;
        }
        if (m_inWindow >= MINIMUM_TRANSFER_BYTES) {
            m_inWindow = 0;
            return;
        }
        m_timer.stop();
        const QString reason
            = QStringLiteral("Fewer than %1 bytes in %2 ms, abandoned as a time-out").arg(MINIMUM_TRANSFER_BYTES).arg(m_window.count());
        qWarning() << "Transfer too slow:" << m_reply->request().url() << reason;
        // Ending the reply may take this watcher with it.
        if (m_abandon)
            m_abandon(reason);
        else
            m_reply->abort();
    }

    QNetworkReply* m_reply;
    std::function<void(const QString&)> m_abandon;
    const std::chrono::milliseconds m_window;
    QTimer m_timer;
    qint64 m_received = 0;
    qint64 m_sent = 0;
    qint64 m_inWindow = 0;
};

}

void applyTransferTimeout(QNetworkRequest& request)
{
    request.setTransferTimeout(REQUEST_TRANSFER_TIMEOUT_MS);
}

QNetworkRequest makeNetworkRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", "identity");
    applyTransferTimeout(request);
    return request;
}

void watchTransferRate(QNetworkReply* reply, std::function<void(const QString& reason)> abandon)
{
    if (reply && !reply->isFinished())
        new TTransferRateWatcher(reply, std::move(abandon));
}

std::chrono::milliseconds transferRateWindow()
{
    const std::chrono::milliseconds window = shortenedByTestHook(TRANSFER_RATE_WINDOW_VARIABLE, TRANSFER_RATE_WINDOW);
    return shortenedWindow.count() > 0 ? std::min(shortenedWindow, window) : window;
}

void setTransferRateWindow(std::chrono::milliseconds window)
{
    shortenedWindow = window;
}

bool isHttpAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void limitReplySize(QNetworkReply* reply, qint64 maximumBytes)
{
    if (!reply)
        return;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maximumBytes] {
        if (reply->bytesAvailable() > maximumBytes)
            reply->abort();
    });
}

}
