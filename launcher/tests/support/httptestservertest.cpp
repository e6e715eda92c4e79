/*
 * Exercises THttpTestServer through a real QNetworkAccessManager living in the same thread, so
 * every wait has to spin the event loop for the server to receive, answer and close. Each test
 * gets a fresh fixture with its own server and manager, so the counters and logs start empty.
 * `start` sends a request and `finish` waits on it. A test scripts its answers, fetches, and then
 * compares what the client received with what the server logged and counted.
 */
#include "support/httptestserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using korva::testing::EHttpFault;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;

namespace {

// One bound for every wait, so a hang fails an expectation instead of blocking the run.
constexpr int GENEROUS_WAIT_MS = 30000;

// Holds what a finished reply gave. Status stays 0 when no HTTP answer arrived, e.g. after
// DropConnection.
struct TFetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

class HttpTestServerTest : public ::testing::Test
{
protected:
    // Reads transferTimeoutMs at each call, so a test must set it before starting requests.
    // Parenting the reply to the manager deletes it with the fixture, because no test deletes
    // replies itself.
    QNetworkReply* start(const QString& path, const QByteArray& method = "GET", const QByteArray& body = {})
    {
        QNetworkRequest request(server.url(path));
        request.setTransferTimeout(transferTimeoutMs);
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
        reply->setParent(&manager);
        return reply;
    }

    // QTest::qWaitFor processes events while polling, which is what lets the same-thread server do
    // its work. The body is read only while the reply is still open, otherwise it is left empty.
    static TFetched finish(QNetworkReply* reply)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, GENEROUS_WAIT_MS));
        return { reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->isOpen() ? reply->readAll() : QByteArray() };
    }

    TFetched fetch(const QString& path) { return finish(start(path)); }

    THttpTestServer server;
    QNetworkAccessManager manager;
    // Zero leaves Qt's transfer timeout off. The fault test sets 300 ms so that stalled answers
    // end as OperationCanceledError rather than waiting forever.
    int transferTimeoutMs = 0;
};

// The served directory is "sub dir" itself, so "/data.bin" maps to its file. "/scripted?v=1" has
// no script for its full target and falls back to the path script, while "?v=2" matches its target
// exactly.
TEST_F(HttpTestServerTest, AnswersFromScriptsThenDirectoryThenNotFound)
{
    QTemporaryDir published;
    QDir(published.path()).mkpath("sub dir");
    QFile file(published.path() + "/sub dir/data.bin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("from disk");
    file.close();
    server.serveDirectory(published.path() + "/sub dir");
    server.setAnswer("/scripted", THttpAnswer::ok("by path"));
    server.setAnswer("/scripted?v=2", THttpAnswer::withStatus(503, "by target"));
    server.setAnswer("/override/data.bin", THttpAnswer::ok("scripted wins"));

    struct TCase
    {
        QString path;
        int status;
        QByteArray body;
    };
    const std::vector<TCase> cases {
        { "/scripted", 200, "by path" },
        { "/scripted?v=1", 200, "by path" },
        { "/scripted?v=2", 503, "by target" },
        { "/data.bin", 200, "from disk" },
        { "/override/data.bin", 200, "scripted wins" },
        { "/missing.bin", 404, "Not Found" },
    };
    for (const TCase& c : cases) {
        const TFetched fetched = fetch(c.path);
        EXPECT_EQ(fetched.status, c.status) << c.path.toStdString();
        EXPECT_EQ(fetched.body, c.body) << c.path.toStdString();
    }
}

// Four fetches against three answers: the fourth repeats the last, giving 500, 502, 200, 200.
TEST_F(HttpTestServerTest, ScriptedSequenceRepeatsItsLastAnswer)
{
    server.setAnswers("/flaky", { THttpAnswer::withStatus(500), THttpAnswer::withStatus(502), THttpAnswer::ok("done") });
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.push_back(fetch("/flaky").status);
    EXPECT_EQ(statuses, (std::vector<int> { 500, 502, 200, 200 }));
}

// Each fetch finishes before the next starts, so keep-alive lets all three reuse one connection.
// requestCount matches "/first" because the query "?x=1" is ignored.
TEST_F(HttpTestServerTest, LogsEveryRequestInOrderAndKeepsTheConnectionAlive)
{
    server.setAnswer("/upload", THttpAnswer::ok());
    fetch("/first?x=1");
    finish(start("/upload", "POST", "{\"a\":1}"));
    fetch("/third");

    EXPECT_EQ(server.requestTargets(), (QStringList { "/first?x=1", "/upload", "/third" }));
    const auto upload = server.requests().at(1);
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.body, "{\"a\":1}");
    EXPECT_EQ(upload.header("content-type"), "application/octet-stream");
    EXPECT_EQ(server.requestCount("/first"), 1);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpTestServerTest, InjectedFaultsReachTheClient)
{
    const QByteArray body = "0123456789";
    transferTimeoutMs = 300;
    struct TCase
    {
        THttpAnswer answer;
        QNetworkReply::NetworkError error;
        QByteArray body;
    };
    // CorruptBody at offset 4 inverts the byte '4'. EndlessBody's guard of 1,000,005 bytes is
    // 100,000 copies of the 10-byte body plus "01234". With no Content-Length, the closing
    // connection ends the body normally, so the result is NoError.
    const std::vector<TCase> cases {
        { THttpAnswer::ok(body).delayedBy(50), QNetworkReply::NoError, body },
        { THttpAnswer::ok(body).trickled(3, 10), QNetworkReply::NoError, body },
        { THttpAnswer::ok(body).withFault(EHttpFault::CorruptBody, 4), QNetworkReply::NoError, QByteArray("0123") + char(~'4') + "56789" },
        { THttpAnswer::withStatus(404), QNetworkReply::ContentNotFoundError, {} },
        { THttpAnswer::ok(body).withFault(EHttpFault::CutBody, 4), QNetworkReply::RemoteHostClosedError, {} },
        { THttpAnswer::ok(body).withFault(EHttpFault::DropConnection), QNetworkReply::RemoteHostClosedError, {} },
        { THttpAnswer::ok(body).withFault(EHttpFault::Stall, 0), QNetworkReply::OperationCanceledError, {} },
        { THttpAnswer::ok(body).withFault(EHttpFault::Stall, 4), QNetworkReply::OperationCanceledError, {} },
        // Ended here only by its guard.
        { THttpAnswer::ok(body).withFault(EHttpFault::EndlessBody, 1000005), QNetworkReply::NoError, body.repeated(100000) + "01234" },
    };
    // A separate path per case keeps each case's script from answering the others.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString path = QStringLiteral("/case%1").arg(i);
        server.setAnswer(path, cases[i].answer);
        const TFetched fetched = fetch(path);
        EXPECT_EQ(fetched.error, cases[i].error) << "case " << i;
        if (cases[i].error == QNetworkReply::NoError) {
            EXPECT_EQ(fetched.body, cases[i].body) << "case " << i;
        }
    }
    // Cancelled and dropped connections close asynchronously, so in-flight reaches zero only after
    // later events.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.inFlight() == 0; }, GENEROUS_WAIT_MS));
}

TEST_F(HttpTestServerTest, GzippedAnswerIsCompressedWhateverTheClientAsked)
{
    const QByteArray body = QByteArray("compressible ").repeated(1000);
    server.setAnswer("/packed", THttpAnswer::ok(body).gzipped());
    // Qt asks for gzip by itself and inflates; asked for the answer as it is, it keeps
    // the compressed bytes.
    const TFetched inflated = fetch("/packed");
    // Asking for identity stops Qt from inflating, but the server still compresses, which is what
    // is being checked here.
    QNetworkRequest asItIs(server.url("/packed"));
    asItIs.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = manager.get(asItIs);
    reply->setParent(&manager);
    const TFetched compressed = finish(reply);

    EXPECT_EQ(inflated.body, body);
    EXPECT_EQ(compressed.body, korva::testing::gzipCompressed(body));
    // Text repeated 1000 times must shrink below a tenth, which shows the body really was
    // compressed.
    EXPECT_LT(compressed.body.size(), body.size() / 10);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].header("Accept-Encoding"), "identity");
    EXPECT_EQ(reply->rawHeader("Content-Encoding"), "gzip");
}

// Both requests stay in flight while held. Releasing one answers the oldest, which is first, and
// in-flight drops to 1 only once that answer has gone out.
TEST_F(HttpTestServerTest, CountsHeldRequestsInFlightUntilReleased)
{
    server.setAnswer("/held", THttpAnswer::ok("late").heldUntilReleased());
    QNetworkReply* first = start("/held");
    QNetworkReply* second = start("/held?second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 2; }, GENEROUS_WAIT_MS));
    EXPECT_EQ(server.inFlight(), 2);
    EXPECT_FALSE(first->isFinished());

    EXPECT_EQ(server.releaseHeldRequests(1), 1);
    EXPECT_EQ(finish(first).body, "late");
    EXPECT_FALSE(second->isFinished());
    EXPECT_EQ(server.inFlight(), 1);

    EXPECT_EQ(server.releaseHeldRequests(), 1);
    EXPECT_EQ(finish(second).body, "late");
    EXPECT_EQ(server.inFlight(), 0);
    EXPECT_EQ(server.peakInFlight(), 2);
}

// One line for every answer below its rule: two bodies at once take as long as both
// one after the other, and an answer elsewhere goes at full speed.
TEST_F(HttpTestServerTest, ASteadyLineSharesItsRateAmongItsAnswers)
{
    // Worked numbers: two 20,000-byte bodies share 40,000 bytes a second, so 40,000 bytes take
    // about one second in all. The "/elsewhere" fetch completes meanwhile, in under 500 ms.
    const QByteArray body(20000, 's');
    server.setAnswer("/line/a", THttpAnswer::ok(body));
    server.setAnswer("/line/b", THttpAnswer::ok(body));
    server.setAnswer("/elsewhere", THttpAnswer::ok(body));
    server.setSteadyLine("/line/", 40000);
    QElapsedTimer took;
    took.start();
    QNetworkReply* first = start("/line/a");
    QNetworkReply* second = start("/line/b");
    const TFetched elsewhere = fetch("/elsewhere");
    EXPECT_LT(took.elapsed(), 500) << "not on the line";
    EXPECT_EQ(elsewhere.body, body);

    EXPECT_EQ(finish(first).body, body);
    EXPECT_EQ(finish(second).body, body);
    // 40,000 bytes at 40,000 a second, with room for a loaded machine above.
    EXPECT_GE(took.elapsed(), 900);
    // All three answers, on the line or not, count as answered once written whole.
    EXPECT_EQ(server.answeredTargets().size(), 3);
}

}
