#pragma once

#include <QNetworkRequest>
#include <QObject>

#include <memory>

class QAbstractNetworkCache;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

namespace shared {

class QNetworkReplyWrapper;

// The few operations of a network access manager that the download pool needs,
// behind virtual operations.
class QNetworkAccessManagerWrapper : public QObject
{
    Q_OBJECT
public:
    explicit QNetworkAccessManagerWrapper(std::shared_ptr<QNetworkAccessManager> manager);

    // Starts a GET; the returned wrapper belongs to the new reply. Without a
    // manager there is no reply and the result is null.
    virtual QNetworkReplyWrapper* get(const QNetworkRequest& request);
    // The manager takes ownership of the cache.
    virtual void setCache(QAbstractNetworkCache* cache);
    virtual void setRedirectPolicy(QNetworkRequest::RedirectPolicy policy);

signals:
    void authenticationRequired(QNetworkReply* pReply, QAuthenticator* pAuthenticator);

private:
    std::shared_ptr<QNetworkAccessManager> m_manager;
};

}
