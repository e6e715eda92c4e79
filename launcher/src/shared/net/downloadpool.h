#pragma once

#include "shared/net/replylimits.h"

#include "shared/net/networkaccessmanagerauthenticationhandler.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <list>
#include <memory>

class QAbstractNetworkCache;
class QAuthenticator;

namespace shared {

class QNetworkAccessManagerWrapper;
class QNetworkReplyWrapper;

// Fetches URLs by GET, first in first out, with at most a limit of requests at a
// time. Every consumer of a shared pool receives every outcome and picks out its
// own URLs; each submitted request reports exactly one outcome (success or failed).
//
// With autoMarkFinished a request frees its slot as soon as it reports. Without it
// the request keeps its slot until the consumer calls MarkDownloadAsFinished, so
// that consumers whose work continues after the download (unpacking, writing) keep
// the number of chunks in work bounded as well.
//
// The pool never retries on its own; a consumer that wants another attempt submits
// the URL again. Its requests are made by the launcher's network access manager,
// which ends one that receives nothing for the transfer time-out, that breaks the
// rate rule, or whose answer breaks the bound or the deadline that the consumer named
// with the URL: neither a stalled connection, a trickle nor an endless answer holds a
// slot for ever. The deadline counts from the consumer's Submit, so that time in the
// queue counts too.
//
// The network access manager runs at most six requests per host at once and queues
// the rest, but the transfer time-out of a queued request runs all the same: behind
// six slow downloads it would fail without having been sent. So a started download
// beyond six to one host keeps its slot and is handed to the manager only when one
// of the pool's requests to that host ends.
//
// A reply is kept in memory whole, so a request that receives more than the maximum
// reply size is ended and fails: a server cannot make the launcher hold an answer
// without end. A consumer that knows the size to expect names it with the URL, or ends
// a request sooner with AbortDownload.
class TDownloadPool : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DEFAULT_TRANSFER_TIMEOUT { REQUEST_TRANSFER_TIMEOUT_MS };
    // Qt's HTTP/1.1 connections per host and port.
    static constexpr int MANAGER_CONNECTIONS_PER_HOST = 6;
    static constexpr qint64 DEFAULT_MAXIMUM_REPLY_SIZE = DEFAULT_MAXIMUM_ANSWER_BYTES;

    TDownloadPool(int limit, std::shared_ptr<QNetworkAccessManagerWrapper> network, QObject* parent, bool autoMarkFinished);
    ~TDownloadPool() override;

    // Rejects an invalid or relative URL at once with failed(302, "Invalid URL").
    // A URL that waits in the queue moves to its back and keeps the tighter bound and
    // the earlier deadline of both submissions; an active URL is left alone. The
    // request is made with these limits; the maximum reply size holds as well.
    virtual void Submit(const QUrl& url, const TReplyLimits& limits = TReplyLimits());
    // As Submit, to the front of the queue and without the validity test.
    virtual void SubmitPrioritized(const QUrl& url, const TReplyLimits& limits = TReplyLimits());
    // Lowering the limit stops nothing that runs; 0 stops new starts.
    virtual void SetMaxConcurrentDownloads(int limit);
    virtual int GetMaxConcurrentDownloads() const;
    virtual int GetActiveDownloads() const;
    // Queued plus active requests.
    virtual qint64 getNumberOfUnfinishedDownloads() const;
    virtual void SetCache(QAbstractNetworkCache* cache);
    // Frees the slot of an active URL and starts the next ones; nothing otherwise.
    virtual void MarkDownloadAsFinished(const QUrl& url);
    // In the keep-slot mode: requests an active URL whose download has reported again,
    // in the slot that it holds, so that nothing queued behind it overtakes it; its
    // outcome is reported as any other. False, and nothing happens, when the URL holds
    // no slot or its request still runs.
    bool ResendInSlot(const QUrl& url, const TReplyLimits& limits = TReplyLimits());

    // Applies to requests started afterwards; zero leaves the manager's.
    void SetTransferTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds GetTransferTimeout() const;
    // Applies to running requests too; zero removes the bound.
    void SetMaximumReplySize(qint64 bytes);
    qint64 GetMaximumReplySize() const;
    // Ends the running request of an active URL, which then reports failed with
    // OperationCanceledError and this text. Nothing happens to a URL that is not
    // active or whose request has not been handed to the network yet.
    void AbortDownload(const QUrl& url, const QString& errorString);

    bool IsSubmitted(const QUrl& url) const;
    bool IsInQueue(const QUrl& url) const;
    bool IsInActiveDownloads(const QUrl& url) const;
    void RemoveIfEnqueued(const QUrl& url);
    void OnEnqueue();

signals:
    void success(QUrl url, const QByteArray& data);
    void failed(QUrl url, QNetworkReply::NetworkError code, QString errorString);
    void progress(const QUrl& Url, qlonglong BytesReceivedFromRequest);

private:
    void Enqueue(const QUrl& url, const TReplyLimits& limits, bool atFront);
    void StartMoreDownloads();
    void StartDownload(const QUrl& url);
    void SendRequest(const QUrl& url, const QString& host);
    void OnConnectionFreed(const QString& host);
    void OnNetworkReplySignalsError(QNetworkReplyWrapper* reply);
    void OnNetworkReplySignalsFinished(QNetworkReplyWrapper* reply);
    void OnAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    // The active entry of the reply's URL, provided that it was made for this very
    // reply: a URL submitted again after a failure has a new reply, and the old one
    // must not report into it.
    bool IsActiveEntryOf(const QUrl& url, const QNetworkReplyWrapper* reply) const;
    void OnReplyReceived(QNetworkReplyWrapper* reply, qint64 received);
    void AbortReply(QNetworkReplyWrapper* reply, const QString& errorString);
    // The reply's error text, or the reason for which the pool ended it.
    QString ErrorStringOf(QNetworkReplyWrapper* reply) const;

    std::shared_ptr<QNetworkAccessManagerWrapper> m_network;
    QMap<QUrl, QNetworkReplyWrapper*> m_activeDownloads;
    int m_maxConcurrentDownloads;
    // The queued URLs in order, and where each stands in it: a client of tens of
    // thousands of chunks submits them all at once, so no step may walk the queue.
    std::list<QUrl> m_queue;
    QHash<QUrl, std::list<QUrl>::iterator> m_queuePositions;
    TNetworkAccessManagerAuthenticationHandler m_authenticationHandler;
    const bool m_autoMarkFinished;
    std::chrono::milliseconds m_transferTimeout = DEFAULT_TRANSFER_TIMEOUT;
    qint64 m_maximumReplySize = DEFAULT_MAXIMUM_REPLY_SIZE;
    QHash<const QNetworkReplyWrapper*, QString> m_abortReasons;
    // The limits of the queued URLs and of the started downloads that wait for a
    // connection to their host.
    QHash<QUrl, TReplyLimits> m_pendingLimits;
    // Per scheme, host and port: the pool's requests that the manager runs, and the
    // started downloads (active entries without a reply) that wait for one of them.
    QHash<QString, int> m_requestsAtHost;
    QHash<QString, std::deque<QUrl>> m_waitingForHost;
    // In the keep-slot mode, the active URLs whose request has reported: their entry
    // names a reply that is going away.
    QSet<QUrl> m_reported;
};

}
