#pragma once

#include <QList>
#include <QString>

class QSslError;

namespace shared {

// What the TLS layer held against a server, for the log: each error's text, then each
// certificate that they name with its subject and validity, e.g.
// "The certificate has expired; certificate CN=example.org, valid 2020-01-01 00:00:00
// to 2021-01-01 00:00:00 UTC". The dates tell a lagging clock from an expired
// certificate. Empty when there are no errors.
QString describeTlsRefusal(const QList<QSslError>& errors);

}
