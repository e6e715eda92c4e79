// Every place that sends a request, and what each of its requests carries: the answer
// asked for as it is (an answer compressed all the same reaches it as the compressed
// bytes, never inflated), the rate rule, the bound of its answer and its deadline or its
// floor; and that a refused certificate fails each of them with what was held against it.

#include "app/funnelposts.h"
#include "app/window/hintpicture.h"
#include "shared/crash/crashreportdata.h"
#include "shared/crash/crashreportsender.h"
#include "shared/net/downloadpool.h"
#include "shared/net/jsondocumenthttppostsender.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "shared/net/replylimits.h"
#include "shared/system/testhook.h"
#include "support/environmentvariable.h"
#include "support/httptestserver.h"
#include "support/messagecapture.h"
#include "support/testcertificate.h"
#include "support/testhome.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace korva::testing;

namespace {

using namespace std::chrono_literals;

constexpr int GENEROUS_WAIT_MS = 30000;
// The bound and the deadline that the test names where the caller names them.
constexpr qint64 POOL_BOUND = 64 * 1024;
constexpr std::chrono::milliseconds LONG_DEADLINE = 60000ms;
// The deadline (and the grace of the floor) and the window that the rows shorten: far
// below what their answers would take, and long beside the time that a request takes to
// reach the server, so that the server has read it before a rule cuts it on a busy
// machine too (a tenth of a second under the sanitizers with three busy processes a
// core, under two seconds for a process left a sliver of one core).
constexpr std::chrono::milliseconds SHORT_DEADLINE = 5000ms;
constexpr std::chrono::milliseconds SHORT_RATE_WINDOW = 5000ms;
// Far above the trickle below, which keeps well above the rate rule.
constexpr qint64 HIGH_FLOOR = 64 * 1024;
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

QString handed(bool noError, const QString& errorString, const QByteArray& body)
{
    if (!noError)
        return QStringLiteral("failed: ") + errorString;
    return body == gzipCompressed(TEXT) ? QStringLiteral("the compressed bytes") : QStringLiteral("other bytes");
}

// The text of a logged line after its prefix, without the quotes of a logged QString.
std::optional<QString> loggedReason(const TMessageCapture& capture, const QString& prefix)
{
    const QStringList lines = capture.matching(prefix);
    if (lines.isEmpty())
        return std::nullopt;
    QString reason = lines.first().mid(lines.first().indexOf(prefix) + prefix.size()).trimmed();
    if (reason.startsWith('"') && reason.endsWith('"'))
        reason = reason.mid(1, reason.size() - 2);
    return reason;
}

// How a place was asked to send: with the deadline, or the grace of the floor, that the
// test names (where the caller names one), and with what it logs.
struct TSending
{
    QUrl url;
    std::chrono::milliseconds deadline;
    const TMessageCapture& capture;
};

QString fetchedByThePool(const TSending& sending, const shared::TReplyLimits& limits)
{
    shared::TDownloadPool pool(1, std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<shared::TNetworkAccessManager>()),
        nullptr, true);
    QSignalSpy succeeded(&pool, &shared::TDownloadPool::success);
    QSignalSpy failed(&pool, &shared::TDownloadPool::failed);
    pool.Submit(sending.url, limits);
    EXPECT_TRUE(QTest::qWaitFor([&] { return succeeded.size() + failed.size() > 0; }, GENEROUS_WAIT_MS));
    return handed(!succeeded.isEmpty(), failed.isEmpty() ? QString() : failed[0][2].toString(),
        succeeded.isEmpty() ? QByteArray() : succeeded[0][1].toByteArray());
}

QString throughThePool(const TSending& sending)
{
    return fetchedByThePool(sending, shared::TReplyLimits(POOL_BOUND, sending.deadline));
}

// As the documents that grow with their package are fetched.
QString throughThePoolWithAFloor(const TSending& sending)
{
    return fetchedByThePool(sending, shared::TReplyLimits(POOL_BOUND, shared::TRateFloor {sending.deadline, HIGH_FLOOR}));
}

QString throughThePostSender(const TSending& sending)
{
    shared::TJsonDocumentHttpPostSender sender(nullptr, sending.deadline);
    QSignalSpy finished(&sender, &shared::TJsonDocumentHttpPostSender::finished);
    sender.post(sending.url, QJsonDocument(QJsonObject {{"survey", 1}}));
    EXPECT_TRUE(finished.wait(GENEROUS_WAIT_MS));
    return handed(finished.value(0).value(0).value<QNetworkReply::NetworkError>() == QNetworkReply::NoError,
        finished.value(0).value(1).toString(), finished.value(0).value(2).toByteArray());
}

QString asAHintPicture(const TSending& sending)
{
    const bool shown = !korva::launcher::fetchHintPicture(sending.url.toString(), QSize(290, 80)).isNull();
    const std::optional<QString> reason = loggedReason(sending.capture, QStringLiteral("hint picture not fetched:"));
    if (reason)
        return QStringLiteral("failed: ") + reason->left(reason->lastIndexOf(' '));
    return shown ? QStringLiteral("a picture") : QStringLiteral("no picture");
}

// Nothing of the funnel reads the answer; its manager shows what arrived.
QString asAFunnelEvent(const TSending& sending)
{
    QObject owner;
    korva::launcher::TFunnelPosts posts(&owner);
    posts.post(sending.url, "{}");
    const QList<shared::TNetworkAccessManager*> managers = owner.findChildren<shared::TNetworkAccessManager*>();
    if (managers.size() != 1)
        return QStringLiteral("not sent");
    QString result;
    QObject::connect(managers[0], &QNetworkAccessManager::finished, [&](QNetworkReply* reply) {
        result = handed(reply->error() == QNetworkReply::NoError, shared::TNetworkAccessManager::errorString(reply), reply->readAll());
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !result.isEmpty(); }, GENEROUS_WAIT_MS));
    return result;
}

// Nothing reads the answer of a crash report either; an answer that would not
// inflate fails the upload only when something tries.
QString asACrashReport(const TSending& sending)
{
    shared::TCrashReportSender sender("dumps/1.dmp", "", std::make_shared<shared::TCrashReportData>());
    sender.sendCrashReport("dump", {}, sending.url, true);
    // The reply goes once it has finished, and the sender has logged a failure by then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sender.findChildren<QNetworkReply*>().isEmpty(); }, GENEROUS_WAIT_MS));
    const std::optional<QString> reason = loggedReason(sending.capture, QStringLiteral("Uploading crash report failed:"));
    return reason ? QStringLiteral("failed: ") + *reason : QStringLiteral("no failure");
}

struct TPlace
{
    const char* name;
    std::function<QString(const TSending&)> send;
    qint64 bound;
    // A compressed answer, and what the place makes of it.
    THttpAnswer (*compressed)();
    QString asItIs;
    // The answer's time is held by a floor rather than by a deadline.
    bool floor = false;
};

void PrintTo(const TPlace& place, std::ostream* out)
{
    *out << place.name;
}

THttpAnswer compressedText()
{
    return THttpAnswer::ok(TEXT).gzipped();
}

THttpAnswer compressedPicture()
{
    return THttpAnswer::ok(png()).gzipped();
}

THttpAnswer gzipInNameOnly()
{
    return THttpAnswer::ok("not gzip at all").withHeader("Content-Encoding", "gzip");
}

const std::vector<TPlace> PLACES {
    {"download pool", throughThePool, POOL_BOUND, compressedText, "the compressed bytes"},
    {"download pool with a floor", throughThePoolWithAFloor, POOL_BOUND, compressedText, "the compressed bytes", true},
    {"post sender", throughThePostSender, shared::TJsonDocumentHttpPostSender::MAXIMUM_ANSWER_SIZE, compressedText,
        "the compressed bytes"},
    {"hint picture", asAHintPicture, korva::launcher::MAXIMUM_HINT_PICTURE_BYTES, compressedPicture, "no picture"},
    {"funnel", asAFunnelEvent, korva::launcher::TFunnelPosts::ANSWER_LIMIT, compressedText, "the compressed bytes"},
    {"crash report", asACrashReport, shared::TCrashReportSender::MAXIMUM_ANSWER_BYTES, gzipInNameOnly, "no failure"},
};

// The name in camel case.
std::string testName(const ::testing::TestParamInfo<TPlace>& info)
{
    std::string name;
    bool wordStart = false;
    for (const char* c = info.param.name; *c; ++c) {
        if (*c == ' ') {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        wordStart = false;
    }
    return name;
}

// Deadline stands for the floor where a place has one.
enum class ERule { Identity, Rate, Bound, Deadline };

struct TRule
{
    const char* name;
    ERule rule;
};

// A place in each test, so that places wait out their rules side by side.
class NetworkRequestsTest : public ::testing::TestWithParam<TPlace>
{
};

TEST_P(NetworkRequestsTest, AsksForTheAnswerAsItIsAndKeepsTheRateRuleItsBoundAndItsDeadlineOrFloor)
{
    const TPlace& place = GetParam();
    THttpTestServer server;
    const std::vector<TRule> rules {
        {"as it is", ERule::Identity}, {"rate rule", ERule::Rate}, {"bound", ERule::Bound}, {"deadline", ERule::Deadline}};
    for (const TRule& rule : rules) {
        SCOPED_TRACE(rule.name);
        const QString path = QStringLiteral("/%1/%2").arg(QString::fromLatin1(place.name).replace(' ', '-')).arg(int(rule.rule));
        THttpAnswer answer = place.compressed();
        QString outcome = QRegularExpression::escape(place.asItIs);
        switch (rule.rule) {
        case ERule::Identity:
            break;
        case ERule::Rate:
            // Alive all along, so that the transfer time-out never runs out.
            answer = THttpAnswer::ok(TEXT).trickled(1, 300);
            outcome = QRegularExpression::escape(
                QStringLiteral("failed: Fewer than 1024 bytes in %1 ms, abandoned as a time-out").arg(SHORT_RATE_WINDOW.count()));
            break;
        case ERule::Bound:
            // The guard ends the answer only should nothing else.
            answer = THttpAnswer::ok("endless ").withFault(EHttpFault::EndlessBody, 64 * 1024 * 1024);
            outcome = QRegularExpression::escape(QStringLiteral("failed: The answer is larger than %1 bytes").arg(place.bound));
            break;
        case ERule::Deadline:
            // Well above the rate rule: the whole would take minutes.
            answer = THttpAnswer::ok(QByteArray(2 * 1024 * 1024, 'd')).trickled(2048, 250);
            outcome = place.floor
                ? QStringLiteral("failed: The answer kept \\d+ bytes/s over \\d+\\.\\d s, below the floor of %1 bytes/s").arg(HIGH_FLOOR)
                : QRegularExpression::escape(
                    QStringLiteral("failed: The answer did not come within the deadline of %1 ms").arg(SHORT_DEADLINE.count()));
            break;
        }
        server.setAnswer(path, answer);
        const bool late = rule.rule == ERule::Deadline;
        const QByteArray shortened = QByteArray::number(qint64(SHORT_DEADLINE.count()));
        const TEnvironmentVariable documents(shared::DOCUMENT_DEADLINE_TEST_HOOK, late ? std::optional<QByteArray>(shortened) : std::nullopt);
        const TEnvironmentVariable pictures(korva::launcher::HINT_PICTURE_DEADLINE_VARIABLE, late ? std::optional<QByteArray>(shortened) : std::nullopt);
        shared::setTransferRateWindow(rule.rule == ERule::Rate ? SHORT_RATE_WINDOW : 0ms);
        TMessageCapture capture;

        const QString sent = place.send({server.url(path), late ? SHORT_DEADLINE : LONG_DEADLINE, capture});
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(outcome)).match(sent).hasMatch())
            << sent.toStdString() << " is not " << outcome.toStdString();
        shared::setTransferRateWindow(0ms);
        ASSERT_EQ(server.requestCount(path), 1);
        EXPECT_EQ(server.requests().last().header("Accept-Encoding"), "identity");
        EXPECT_EQ(capture.matching("Transfer too slow:").size(), rule.rule == ERule::Rate ? 1 : 0);
        EXPECT_EQ(capture.matching("Transfer below its floor:").size(), late && place.floor ? 1 : 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.inFlight() == 0; }, GENEROUS_WAIT_MS));
    }
}

// Nothing is ignored: the request fails before it reaches the server, and the text that
// the place hands on or logs names the certificate's fault and dates.
TEST_P(NetworkRequestsTest, ARefusedCertificateFailsWithItsReason)
{
    const TPlace& place = GetParam();
    TCertificateSpec expired;
    expired.notBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    expired.notAfter = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    THttpTestServer server(makeSelfSignedCertificate(TTestHome::makeDirectory("certificates"), "expired", expired));
    const QString path = QStringLiteral("/%1").arg(QString::fromLatin1(place.name).replace(' ', '-'));
    server.setAnswer(path, place.compressed());
    TMessageCapture capture;

    const QString sent = place.send({server.url(path), LONG_DEADLINE, capture});
    const QString outcome = QStringLiteral("failed: SSL handshake failed \\(.*The certificate has expired.*; "
                                           "certificate CN=127\\.0\\.0\\.1, valid 2020-01-01 00:00:00 to 2021-01-01 00:00:00 UTC\\)");
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(outcome)).match(sent).hasMatch())
        << sent.toStdString() << " is not " << outcome.toStdString();
    EXPECT_EQ(server.requests().size(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, NetworkRequestsTest, ::testing::ValuesIn(PLACES), testName);

}
