/*
 * Builds the log text for a TLS refusal. It lists the text of every error in order, then each
 * distinct certificate the errors name, once, with its subject and its validity in UTC. All the
 * parts are joined by semicolons.
 */
#include "shared/net/tlsrefusal.h"

#include <QDateTime>
#include <QSslCertificate>
#include <QSslError>
#include <QStringList>

namespace shared {

namespace {

QString subjectOf(const QSslCertificate& certificate)
{
    QStringList parts;
    // An attribute can hold several values, and each value becomes its own "name=value" pair.
    for (const QByteArray& attribute : certificate.subjectInfoAttributes()) {
        for (const QString& value : certificate.subjectInfo(attribute))
            parts << QStringLiteral("%1=%2").arg(QString::fromLatin1(attribute), value);
    }
    return parts.isEmpty() ? QStringLiteral("(no subject)") : parts.join(QStringLiteral(", "));
}

QString utcText(const QDateTime& moment)
{
    return moment.isValid() ? moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("(none)");
}

}

QString describeTlsRefusal(const QList<QSslError>& errors)
{
    QStringList parts;
    QList<QSslCertificate> certificates;
    for (const QSslError& error : errors) {
        parts << error.errorString();
        // Several errors often name the same certificate, so null certificates and repeats are
        // skipped.
        if (!error.certificate().isNull() && !certificates.contains(error.certificate()))
            certificates << error.certificate();
    }
    for (const QSslCertificate& certificate : certificates) {
        parts << QStringLiteral("certificate %1, valid %2 to %3 UTC")
                     .arg(subjectOf(certificate), utcText(certificate.effectiveDate()), utcText(certificate.expiryDate()));
    }
    return parts.join(QStringLiteral("; "));
}

}
