/*
 * Exposes a few operations of a shared launcher manager to the download pool, each doing nothing
 * or returning null when no manager was given, and relays the manager's credential requests as its
 * own signal.
 */
#include "shared/net/qnetworkaccessmanagerwrapper.h"

#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkreplywrapper.h"

#include <QAuthenticator>

namespace shared {

QNetworkAccessManagerWrapper::QNetworkAccessManagerWrapper(std::shared_ptr<TNetworkAccessManager> manager)
    : m_manager(std::move(manager))
{
    if (m_manager)
        connect(m_manager.get(), &QNetworkAccessManager::authenticationRequired,
                this, &QNetworkAccessManagerWrapper::authenticationRequired);
}

QNetworkReplyWrapper* QNetworkAccessManagerWrapper::get(const QNetworkRequest& request)
{
    if (!m_manager)
        return nullptr;
    // The wrapper takes the reply as parent, so freeing the reply frees it too.
    return new QNetworkReplyWrapper(m_manager->get(request));
}

void QNetworkAccessManagerWrapper::setCache(QAbstractNetworkCache* cache)
{
    if (m_manager)
        m_manager->setCache(cache);
}

void QNetworkAccessManagerWrapper::setRedirectPolicy(QNetworkRequest::RedirectPolicy policy)
{
    if (m_manager)
        m_manager->setRedirectPolicy(policy);
}

}
