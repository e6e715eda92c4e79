/*
 * Checks that `TNetworkAccessManager` refuses a self-signed server certificate and that its
 * `errorString` names the TLS layer's reasons, the certificate's subject and its validity dates.
 * Each case writes a certificate into a test directory, starts an HTTPS test server with it and
 * issues one GET. It waits up to 30 s for the reply to finish. The trusted case gives the client
 * that certificate as its CA and expects the answer.
 */
#include "shared/net/networkaccessmanager.h"

#include "support/httptestserver.h"
#include "support/testcertificate.h"
#include "support/testhome.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using korva::testing::makeSelfSignedCertificate;
using korva::testing::TCertificateSpec;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TTestHome;

constexpr int GENEROUS_WAIT_MS = 30000;

// Midnight UTC on the given day, so the certificate dates do not depend on the local time zone.
QDateTime utc(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::UTC);
}

// Formats the validity as it must appear in the error text, for example "valid 2020-01-01 00:00:00
// to 2021-01-01 00:00:00 UTC". The dates are converted to UTC first.
QString validity(const TCertificateSpec& spec)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return QStringLiteral("valid %1 to %2 UTC").arg(spec.notBefore.toUTC().toString(format), spec.notAfter.toUTC().toString(format));
}

// A refused certificate stays refused (nothing reaches the server), and the reply's
// error text, which every caller logs, says what the TLS layer held against it with
// the certificate's subject and dates. A client that trusts the certificate gets the
// answer, so the refusals are the certificates', not the server's.
TEST(TlsRefusalTest, ARefusedCertificateIsNamedInTheErrorText)
{
    struct TCase
    {
        const char* name;
        TCertificateSpec spec;
        QStringList named; // besides the subject and the dates; empty: the answer comes
        bool trusted = false;
    };
    // One certificate lies wholly in the past and one wholly in the future. The third is issued
    // for a host name other than the one the server URL uses.
    TCertificateSpec expired;
    expired.notBefore = utc(2020, 1, 1);
    expired.notAfter = utc(2021, 1, 1);
    TCertificateSpec notYetValid;
    notYetValid.notBefore = utc(2090, 1, 1);
    notYetValid.notAfter = utc(2091, 1, 1);
    TCertificateSpec otherName;
    otherName.commonName = QStringLiteral("updates.example.org");
    otherName.subjectAltName = QStringLiteral("DNS:updates.example.org");
    const std::vector<TCase> cases {
        { "trusted", {}, {}, true },
        { "self-signed", {}, { "The certificate is self-signed, and untrusted" } },
        { "expired", expired, { "The certificate is self-signed, and untrusted", "The certificate has expired" } },
        { "not yet valid", notYetValid, { "The certificate is self-signed, and untrusted", "The certificate is not yet valid" } },
        { "name mismatch", otherName,
            { "The certificate is self-signed, and untrusted", "The host name did not match any of the valid hosts for this certificate" } },
    };
    const QString directory = TTestHome::makeDirectory(QStringLiteral("certificates"));
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Spaces in the case name become hyphens in the name passed for the certificate files.
        const korva::testing::TTlsIdentity identity = makeSelfSignedCertificate(directory, QString(test.name).replace(' ', '-'), test.spec);
        THttpTestServer server(identity);
        server.setAnswer("/config.json", THttpAnswer::ok("{}"));
        shared::TNetworkAccessManager manager;
        QNetworkRequest request(server.url("/config.json"));
        // Only this case adds the server's certificate as a CA, so the same server setup succeeds
        // for it.
        if (test.trusted) {
            QSslConfiguration configuration = request.sslConfiguration();
            configuration.setCaCertificates(QSslCertificate::fromPath(identity.certificatePath));
            request.setSslConfiguration(configuration);
        }
        // The unique_ptr owns the reply, so it is deleted at the end of each case.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        ASSERT_TRUE(QTest::qWaitFor([&reply] { return reply->isFinished(); }, GENEROUS_WAIT_MS));
        const QString text = shared::TNetworkAccessManager::errorString(reply.get());
        if (test.trusted) {
            EXPECT_EQ(reply->error(), QNetworkReply::NoError) << text.toStdString();
            EXPECT_EQ(reply->readAll(), "{}");
            continue;
        }
        EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError);
        // No request reached the server, which shows the connection ended at the handshake, before
        // any HTTP was sent.
        EXPECT_EQ(server.requestCount("/config.json"), 0);
        EXPECT_TRUE(text.startsWith("SSL handshake failed (")) << text.toStdString();
        // The subject part is built from the spec's common name and dates, for example
        // "certificate CN=updates.example.org, valid ... UTC".
        for (const QString& named : test.named + QStringList { "certificate CN=" + test.spec.commonName + ", " + validity(test.spec) })
            EXPECT_TRUE(text.contains(named)) << text.toStdString() << "\nlacks: " << named.toStdString();
    }
}

}
