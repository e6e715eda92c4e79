#pragma once

#include "support/httptestserver.h"

#include <QDateTime>
#include <QString>

namespace korva::testing {

// A self-signed server certificate as a test needs it: its subject's common name, its
// subjectAltName entries (openssl's form, e.g. "IP:127.0.0.1" or "DNS:localhost") and
// its validity, in the past or the future as the case wants.
struct TCertificateSpec
{
    QString commonName = QStringLiteral("127.0.0.1");
    QString subjectAltName = QStringLiteral("IP:127.0.0.1");
    QDateTime notBefore = QDateTime::currentDateTimeUtc().addDays(-1);
    QDateTime notAfter = QDateTime::currentDateTimeUtc().addDays(30);
};

// Makes the certificate and its EC key with openssl (`openssl ca -selfsign`, which takes
// any start and end date) in a folder of that name below the directory. Throws
// std::runtime_error when openssl fails.
TTlsIdentity makeSelfSignedCertificate(const QString& directory, const QString& name, const TCertificateSpec& spec = {});

}
