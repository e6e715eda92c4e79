// Every place that sends a request: each asks for the answer as it is, so that an
// answer compressed all the same reaches it as the compressed bytes, never inflated.

#include "app/funnelposts.h"
#include "app/window/hintpicture.h"
#include "shared/crash/crashreportdata.h"
#include "shared/crash/crashreportsender.h"
#include "shared/net/downloadpool.h"
#include "shared/net/jsondocumenthttppostsender.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "support/httptestserver.h"
#include "support/messagecapture.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace korva::testing;

namespace {

constexpr int GENEROUS_WAIT_MS = 30000;
const QByteArray TEXT = QByteArray("{\"errorCode\": 0} ").repeated(200);

QByteArray png()
{
    QImage picture(290, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return buffer.data();
}

QString handed(bool noError, const QByteArray& body)
{
    if (!noError)
        return QStringLiteral("failed");
    return body == gzipCompressed(TEXT) ? QStringLiteral("the compressed bytes") : QStringLiteral("other bytes");
}

QString throughThePool(const QUrl& url)
{
    shared::TDownloadPool pool(1, std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()), nullptr, true);
    QSignalSpy succeeded(&pool, &shared::TDownloadPool::success);
    QSignalSpy failed(&pool, &shared::TDownloadPool::failed);
    pool.Submit(url);
    EXPECT_TRUE(QTest::qWaitFor([&] { return succeeded.size() + failed.size() > 0; }, GENEROUS_WAIT_MS));
    return handed(!succeeded.isEmpty(), succeeded.isEmpty() ? QByteArray() : succeeded[0][1].toByteArray());
}

QString throughThePostSender(const QUrl& url)
{
    shared::TJsonDocumentHttpPostSender sender(nullptr);
    QSignalSpy finished(&sender, &shared::TJsonDocumentHttpPostSender::finished);
    sender.post(url, QJsonDocument(QJsonObject {{"survey", 1}}));
    EXPECT_TRUE(finished.wait(GENEROUS_WAIT_MS));
    return handed(finished.value(0).value(0).value<QNetworkReply::NetworkError>() == QNetworkReply::NoError,
        finished.value(0).value(2).toByteArray());
}

QString asAHintPicture(const QUrl& url)
{
    return korva::launcher::fetchHintPicture(url.toString(), QSize(290, 80)).isNull() ? QStringLiteral("no picture")
                                                                                       : QStringLiteral("a picture");
}

// Nothing of the funnel reads the answer; its manager shows what arrived.
QString asAFunnelEvent(const QUrl& url)
{
    QObject owner;
    korva::launcher::TFunnelPosts posts(&owner);
    posts.post(url, "{}");
    const QList<QNetworkAccessManager*> managers = owner.findChildren<QNetworkAccessManager*>();
    if (managers.size() != 1)
        return QStringLiteral("not sent");
    QString result;
    QObject::connect(managers[0], &QNetworkAccessManager::finished, [&](QNetworkReply* reply) {
        result = handed(reply->error() == QNetworkReply::NoError, reply->readAll());
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !result.isEmpty(); }, GENEROUS_WAIT_MS));
    return result;
}

// Nothing reads the answer of a crash report either; an answer that would not
// inflate fails the upload only when something tries.
QString asACrashReport(const QUrl& url, const THttpTestServer& server)
{
    TMessageCapture capture;
    shared::TCrashReportSender sender("dumps/1.dmp", "", std::make_shared<shared::TCrashReportData>());
    sender.sendCrashReport("dump", {}, url, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.requestCount(url.path()) == 1 && server.inFlight() == 0; }, GENEROUS_WAIT_MS));
    const bool failed = QTest::qWaitFor([&] { return !capture.matching("Uploading crash report failed").isEmpty(); }, 1000);
    return failed ? QStringLiteral("failed") : QStringLiteral("no failure");
}

TEST(NetworkRequestsTest, EveryPlaceAsksForTheAnswerAsItIsAndTakesCompressedBytesAsTheyAre)
{
    THttpTestServer server;
    struct TPlace
    {
        const char* name;
        THttpAnswer answer;
        std::function<QString(const QUrl&)> send;
        QString outcome;
    };
    const std::vector<TPlace> places {
        {"download pool", THttpAnswer::ok(TEXT).gzipped(), throughThePool, "the compressed bytes"},
        {"post sender", THttpAnswer::ok(TEXT).gzipped(), throughThePostSender, "the compressed bytes"},
        {"hint picture", THttpAnswer::ok(png()).gzipped(), asAHintPicture, "no picture"},
        {"funnel", THttpAnswer::ok(TEXT).gzipped(), asAFunnelEvent, "the compressed bytes"},
        {"crash report", THttpAnswer::ok("not gzip at all").withHeader("Content-Encoding", "gzip"),
            [&server](const QUrl& url) { return asACrashReport(url, server); }, "no failure"},
    };
    for (const TPlace& place : places) {
        SCOPED_TRACE(place.name);
        const QString path = QStringLiteral("/%1").arg(QString::fromLatin1(place.name).replace(' ', '-'));
        server.setAnswer(path, place.answer);
        EXPECT_EQ(place.send(server.url(path)), place.outcome);
        ASSERT_EQ(server.requestCount(path), 1);
        EXPECT_EQ(server.requests().last().header("Accept-Encoding"), "identity");
    }
}

}
