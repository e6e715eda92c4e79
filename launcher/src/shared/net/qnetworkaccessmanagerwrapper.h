#pragma once

#include <QNetworkRequest>
#include <QObject>

#include <memory>

class QAbstractNetworkCache;
class QAuthenticator;
class QNetworkReply;

namespace shared {

class QNetworkReplyWrapper;
class TNetworkAccessManager;

// The few operations of a network access manager that the download pool needs,
// behind virtual operations. Only the launcher's own manager will do, so that no
// request of the pool goes without its limits.
class QNetworkAccessManagerWrapper : public QObject
{
    Q_OBJECT
public:
    explicit QNetworkAccessManagerWrapper(std::shared_ptr<TNetworkAccessManager> manager);

    // Starts a GET; the returned wrapper belongs to the new reply. Without a
    // manager there is no reply and the result is null.
    virtual QNetworkReplyWrapper* get(const QNetworkRequest& request);
    // The manager takes ownership of the cache.
    virtual void setCache(QAbstractNetworkCache* cache);
    virtual void setRedirectPolicy(QNetworkRequest::RedirectPolicy policy);

signals:
    void authenticationRequired(QNetworkReply* pReply, QAuthenticator* pAuthenticator);

private:
    std::shared_ptr<TNetworkAccessManager> m_manager;
};

}
