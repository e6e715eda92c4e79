#pragma once

#include <QObject>

class QAuthenticator;
class QNetworkReply;

namespace shared {

// Answers a server's request for credentials. No platform credential store is
// available here, so nothing is answered and the request fails with Qt's
// authentication error.
class TNetworkAccessManagerAuthenticationHandler : public QObject
{
    Q_OBJECT
public:
    explicit TNetworkAccessManagerAuthenticationHandler(QObject* parent = nullptr);

    void onAuthenticationRequired(const QNetworkReply* reply, QAuthenticator* authenticator);
};

}
