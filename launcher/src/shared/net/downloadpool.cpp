#include "shared/net/downloadpool.h"

#include "shared/net/credentialsstorage.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "shared/net/qnetworkreplywrapper.h"

#include <QAuthenticator>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

namespace shared {

namespace {

// The key under which the network access manager shares its connections; empty for
// schemes without connections (file:).
QString hostKey(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http"))
        return scheme + "://" + url.host() + ':' + QString::number(url.port(80));
    if (scheme == QLatin1String("https"))
        return scheme + "://" + url.host() + ':' + QString::number(url.port(443));
    return {};
}

}

TDownloadPool::TDownloadPool(int limit, std::shared_ptr<QNetworkAccessManagerWrapper> network, QObject* parent, bool autoMarkFinished)
    : QObject(parent)
    , m_network(std::move(network))
    , m_maxConcurrentDownloads(limit)
    , m_autoMarkFinished(autoMarkFinished)
{
    if (m_network)
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    if (m_network && TCredentialsStorage::isSupportedOnPlatform())
        connect(m_network.get(), &QNetworkAccessManagerWrapper::authenticationRequired, this, &TDownloadPool::OnAuthenticationRequired);
}

// Running requests go on inside the network access manager; the connections made
// with this pool as context end here, so their signals reach nobody. The manager is let
// go first: when this pool held it last, its replies go with it, and what their
// destruction reaches of this pool must still stand.
TDownloadPool::~TDownloadPool()
{
    m_network.reset();
}

void TDownloadPool::Submit(const QUrl& url, const TReplyLimits& limits)
{
    // The encoded form, since the decoded one shows spaces (as in every path below
    // the application-data directory), which the strict parser refuses.
    const QUrl strict(url.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!strict.isValid() || strict.isRelative()) {
        emit failed(url, QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("Invalid URL"));
        return;
    }
    Enqueue(url, limits, false);
}

void TDownloadPool::SubmitPrioritized(const QUrl& url, const TReplyLimits& limits)
{
    Enqueue(url, limits, true);
}

void TDownloadPool::Enqueue(const QUrl& url, const TReplyLimits& limits, bool atFront)
{
    // Each lookup hashes the whole URL: a submission of many chunks makes as few as it can.
    TReplyLimits tightest = limits;
    const auto position = m_queuePositions.find(url);
    if (position != m_queuePositions.end()) {
        const auto queued = m_pendingLimits.find(url);
        if (queued != m_pendingLimits.end()) {
            tightest = queued->tightenedBy(limits);
            m_pendingLimits.erase(queued);
        }
        m_queue.erase(position.value());
        m_queuePositions.erase(position);
    }
    if (IsInActiveDownloads(url))
        return;
    m_pendingLimits.insert(url, tightest);
    m_queuePositions.insert(url, m_queue.insert(atFront ? m_queue.begin() : m_queue.end(), url));
    StartMoreDownloads();
}

void TDownloadPool::SetMaxConcurrentDownloads(int limit)
{
    m_maxConcurrentDownloads = limit;
    if (limit > 0)
        StartMoreDownloads();
}

int TDownloadPool::GetMaxConcurrentDownloads() const
{
    return m_maxConcurrentDownloads;
}

int TDownloadPool::GetActiveDownloads() const
{
    return m_activeDownloads.size();
}

qint64 TDownloadPool::getNumberOfUnfinishedDownloads() const
{
    return static_cast<qint64>(m_queue.size()) + m_activeDownloads.size();
}

void TDownloadPool::SetCache(QAbstractNetworkCache* cache)
{
    if (m_network)
        m_network->setCache(cache);
}

void TDownloadPool::MarkDownloadAsFinished(const QUrl& url)
{
    const auto entry = m_activeDownloads.find(url);
    if (entry == m_activeDownloads.end())
        return;
    if (!entry.value()) {
        auto waiting = m_waitingForHost.find(hostKey(url));
        if (waiting != m_waitingForHost.end()) {
            waiting->erase(std::remove(waiting->begin(), waiting->end(), url), waiting->end());
            if (waiting->empty())
                m_waitingForHost.erase(waiting);
        }
        m_pendingLimits.remove(url);
    }
    m_activeDownloads.erase(entry);
    m_reported.remove(url);
    StartMoreDownloads();
}

bool TDownloadPool::ResendInSlot(const QUrl& url, const TReplyLimits& limits)
{
    if (m_autoMarkFinished)
        return false;
    if (!m_reported.remove(url))
        return false;
    m_pendingLimits.insert(url, limits);
    const QString host = hostKey(url);
    if (!host.isEmpty() && (m_requestsAtHost.value(host) >= MANAGER_CONNECTIONS_PER_HOST || m_waitingForHost.contains(host))) {
        m_activeDownloads.insert(url, nullptr);
        m_waitingForHost[host].push_back(url);
        return true;
    }
    SendRequest(url, host);
    return true;
}

void TDownloadPool::SetTransferTimeout(std::chrono::milliseconds timeout)
{
    m_transferTimeout = timeout;
}

std::chrono::milliseconds TDownloadPool::GetTransferTimeout() const
{
    return m_transferTimeout;
}

void TDownloadPool::SetMaximumReplySize(qint64 bytes)
{
    m_maximumReplySize = bytes;
}

qint64 TDownloadPool::GetMaximumReplySize() const
{
    return m_maximumReplySize;
}

void TDownloadPool::AbortDownload(const QUrl& url, const QString& errorString)
{
    if (m_reported.contains(url))
        return;
    if (QNetworkReplyWrapper* reply = m_activeDownloads.value(url))
        AbortReply(reply, errorString);
}

void TDownloadPool::OnReplyReceived(QNetworkReplyWrapper* reply, qint64 received)
{
    // Also a reply that its manager has just ended for breaking a limit.
    if (m_abortReasons.contains(reply) || reply->error() != QNetworkReply::NoError)
        return;
    // A consumer that knows a tighter bound ends the request itself on this signal.
    QPointer<TDownloadPool> self(this);
    emit progress(reply->urlOfRequest(), received);
    // Also a reply whose slot is gone: its bytes are held all the same.
    if (self && m_maximumReplySize > 0 && received > m_maximumReplySize)
        AbortReply(reply, QStringLiteral("The answer is larger than %1 bytes").arg(m_maximumReplySize));
}

void TDownloadPool::AbortReply(QNetworkReplyWrapper* reply, const QString& errorString)
{
    if (m_abortReasons.contains(reply))
        return;
    m_abortReasons.insert(reply, errorString);
    // The reply reports its end from within abort(), through the slots below.
    reply->abort();
}

QString TDownloadPool::ErrorStringOf(QNetworkReplyWrapper* reply) const
{
    const auto reason = m_abortReasons.constFind(reply);
    return reason != m_abortReasons.constEnd() ? *reason : reply->errorString();
}

bool TDownloadPool::IsSubmitted(const QUrl& url) const
{
    return IsInQueue(url) || IsInActiveDownloads(url);
}

bool TDownloadPool::IsInQueue(const QUrl& url) const
{
    return m_queuePositions.contains(url);
}

bool TDownloadPool::IsInActiveDownloads(const QUrl& url) const
{
    return m_activeDownloads.contains(url);
}

void TDownloadPool::RemoveIfEnqueued(const QUrl& url)
{
    const auto position = m_queuePositions.find(url);
    if (position != m_queuePositions.end()) {
        m_queue.erase(position.value());
        m_queuePositions.erase(position);
        m_pendingLimits.remove(url);
    }
}

void TDownloadPool::OnEnqueue()
{
    StartMoreDownloads();
}

void TDownloadPool::StartMoreDownloads()
{
    while (!m_queue.empty() && GetActiveDownloads() < GetMaxConcurrentDownloads()) {
        const QUrl url = m_queue.front();
        m_queuePositions.remove(url);
        m_queue.pop_front();
        StartDownload(url);
    }
}

void TDownloadPool::StartDownload(const QUrl& url)
{
    if (!m_network) {
        m_pendingLimits.remove(url);
        emit failed(url, QNetworkReply::UnknownNetworkError, QStringLiteral("No network access"));
        return;
    }
    const QString host = hostKey(url);
    if (!host.isEmpty() && (m_requestsAtHost.value(host) >= MANAGER_CONNECTIONS_PER_HOST || m_waitingForHost.contains(host))) {
        m_activeDownloads.insert(url, nullptr);
        m_waitingForHost[host].push_back(url);
        return;
    }
    SendRequest(url, host);
}

void TDownloadPool::SendRequest(const QUrl& url, const QString& host)
{
    QNetworkRequest request(url);
    if (m_transferTimeout.count() > 0)
        request.setTransferTimeout(static_cast<int>(m_transferTimeout.count()));
    // The maximum reply size is the pool's own, looked at after each progress signal
    // (see OnReplyReceived), so that a consumer that knows a tighter bound ends the
    // request first, with its own reason.
    TNetworkAccessManager::setReplyLimits(request, m_pendingLimits.take(url));
    QNetworkReplyWrapper* reply = m_network->get(request);
    if (!reply) {
        m_activeDownloads.remove(url);
        emit failed(url, QNetworkReply::UnknownNetworkError, QStringLiteral("No network access"));
        return;
    }
    m_activeDownloads.insert(url, reply);
    if (!host.isEmpty())
        ++m_requestsAtHost[host];
    connect(reply, &QObject::destroyed, this, [this, reply] { m_abortReasons.remove(reply); });
    connect(reply, &QNetworkReplyWrapper::finished, this, [this, reply, host] {
        if (!host.isEmpty())
            OnConnectionFreed(host);
        OnNetworkReplySignalsFinished(reply);
    });
    connect(reply, qOverload<QNetworkReply::NetworkError>(&QNetworkReplyWrapper::error), this,
            [this, reply](QNetworkReply::NetworkError) { OnNetworkReplySignalsError(reply); });
    connect(reply, &QNetworkReplyWrapper::progress, this, [this, reply](qlonglong received) { OnReplyReceived(reply, received); });
    // The body stays unread in the reply until it finishes, so what the reply holds is
    // what it received; it is looked at whenever bytes arrive, since the reply's own
    // progress signal lets a fast answer grow for a while between two signals.
    connect(reply, &QNetworkReplyWrapper::readyRead, this, [this, reply] { OnReplyReceived(reply, reply->bytesAvailable()); });
}

void TDownloadPool::OnConnectionFreed(const QString& host)
{
    if (--m_requestsAtHost[host] <= 0)
        m_requestsAtHost.remove(host);
    auto waiting = m_waitingForHost.find(host);
    while (waiting != m_waitingForHost.end() && !waiting->empty()) {
        const QUrl url = waiting->front();
        waiting->pop_front();
        if (waiting->empty())
            m_waitingForHost.erase(waiting);
        const auto entry = m_activeDownloads.constFind(url);
        if (entry != m_activeDownloads.constEnd() && !entry.value()) {
            SendRequest(url, host);
            return;
        }
        waiting = m_waitingForHost.find(host);
    }
}

bool TDownloadPool::IsActiveEntryOf(const QUrl& url, const QNetworkReplyWrapper* reply) const
{
    const auto entry = m_activeDownloads.constFind(url);
    return entry != m_activeDownloads.constEnd() && entry.value() == reply;
}

void TDownloadPool::OnNetworkReplySignalsError(QNetworkReplyWrapper* reply)
{
    // In the keep-slot mode the outcome is reported once the reply has finished.
    if (!m_autoMarkFinished)
        return;
    const QUrl url = reply->urlOfRequest();
    if (!IsActiveEntryOf(url, reply))
        return;
    m_activeDownloads.remove(url);
    QPointer<TDownloadPool> self(this);
    emit failed(url, reply->error(), ErrorStringOf(reply));
    if (self)
        StartMoreDownloads();
}

void TDownloadPool::OnNetworkReplySignalsFinished(QNetworkReplyWrapper* reply)
{
    if (QObject* networkReply = reply->parent())
        networkReply->deleteLater();
    else
        reply->deleteLater();

    const QUrl url = reply->urlOfRequest();
    const QString errorString = ErrorStringOf(reply);
    // A reply ended by the pool never counts as a success, whatever it says.
    const bool aborted = m_abortReasons.remove(reply) > 0;
    if (!IsActiveEntryOf(url, reply))
        return;
    if (m_autoMarkFinished)
        m_activeDownloads.remove(url);
    else
        m_reported.insert(url);
    QPointer<TDownloadPool> self(this);
    QNetworkReply::NetworkError code = reply->error();
    if (aborted && code == QNetworkReply::NoError)
        code = QNetworkReply::OperationCanceledError;
    if (code != QNetworkReply::NoError)
        emit failed(url, code, errorString);
    else
        emit success(url, reply->readAll());
    if (self && m_autoMarkFinished)
        StartMoreDownloads();
}

void TDownloadPool::OnAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    m_authenticationHandler.onAuthenticationRequired(reply, authenticator);
}

}
