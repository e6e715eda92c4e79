/*
 * Its handler leaves every credential request unanswered; the authenticator stays as Qt passed it.
 */
#include "shared/net/networkaccessmanagerauthenticationhandler.h"

namespace shared {

TNetworkAccessManagerAuthenticationHandler::TNetworkAccessManagerAuthenticationHandler(QObject* parent)
    : QObject(parent)
{
}

void TNetworkAccessManagerAuthenticationHandler::onAuthenticationRequired(const QNetworkReply*, QAuthenticator*)
{
}

}
