/*
 * Tests the trace reader that turns a key=value text, fetched through a shared download pool, into
 * four values and a one-line summary. Some tests feed a body by emitting the pool's success signal
 * by hand, with no network; others fetch from a local THttpTestServer. The state is read through
 * isFinished, isFailed and isInProgress and through diagnosticsTraceReceived, whose first argument
 * is true on failure. A trace reacts to every success for its own address on the pool, whether or
 * not it was started, and to no other address.
 */
#include "app/window/cloudflarecdntrace.h"
#include "engine/configuration/documentbounds.h"
#include "shared/net/downloadpool.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "support/httptestserver.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// Upper bound for each wait on the real server; a wait that runs out fails the test instead of
// hanging it.
constexpr int GENEROUS_WAIT_MS = 30000;
const QString TRACE_PATH = QStringLiteral("/cdn-cgi/trace");

// Builds the pool over a real network access manager, which the server tests need in order to
// reach THttpTestServer.
std::shared_ptr<shared::TDownloadPool> makePool()
{
    return std::make_shared<shared::TDownloadPool>(6,
        std::make_shared<shared::QNetworkAccessManagerWrapper>(std::make_shared<shared::TNetworkAccessManager>()), nullptr, true);
}

struct TFlags {
    bool finished;
    bool failed;
    bool inProgress;
};

// Checks all three flags together, so a state with two of them set at once, such as finished and
// failed, shows up.
void expectFlags(const TCloudflareCdnTrace& trace, TFlags flags)
{
    EXPECT_EQ(trace.isFinished(), flags.finished);
    EXPECT_EQ(trace.isFailed(), flags.failed);
    EXPECT_EQ(trace.isInProgress(), flags.inProgress);
}

TEST(CloudflareCdnTrace, KeepsFourValuesOfTheTraceText)
{
    struct Case {
        const char* name;
        QByteArray body;
        const char* fl;
        const char* ts;
        const char* colo;
        const char* ip;
    };
    // Each line is split at '=' with empty pieces dropped, and only a line of exactly two pieces
    // sets a value. So "colo==ZRH" sets colo to ZRH, while "fl=a=b" (three pieces) and "fl=" (one
    // piece) leave fl empty. An upper-case FL still sets fl, a trailing carriage return is not
    // kept, and reading stops at the NUL, so colo=hidden is never seen.
    const std::vector<Case> cases {
        // The key "ts " keeps its blank and matches nothing; the later ip wins.
        {"trace body", "FL=abc\nts = 17\ncolo=XYZ\r\nip=2\nip=3\n", "abc", "", "XYZ", "3"},
        {"read up to a NUL", QByteArray("fl=one\nts=2\0colo=hidden\n", 24), "one", "2", "", ""},
        {"three pieces skipped", "fl=a=b\ncolo=ok", "", "", "ok", ""},
        {"one piece skipped", "=value\nfl=\nip=1", "", "", "", "1"},
        {"empty pieces dropped", "colo==ZRH\n\n\nts=5", "", "5", "ZRH", ""},
        {"empty", "", "", "", "", ""},
        {"UTF-8", "colo=Z\xc3\xbcrich", "", "", "Z\xc3\xbcrich", ""},
        {"no trace text", "<html>not found</html>", "", "", "", ""},
    };
    auto pool = makePool();
    // Never fetched: the trace is not started, and only the hand-emitted success for this exact
    // address reaches it.
    const QUrl address("http://127.0.0.1:9/cdn-cgi/trace");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TCloudflareCdnTrace trace(address, pool);
        QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        emit pool->success(address, test.body);
        ASSERT_EQ(received.count(), 1);
        EXPECT_FALSE(received.first().first().toBool());
        expectFlags(trace, {true, false, false});
        const TCloudflareCdnTrace::TDiagnosticTraceOutput output = trace.traceOutput();
        EXPECT_EQ(output.fl(), QString::fromUtf8(test.fl));
        EXPECT_EQ(output.ts(), QString::fromUtf8(test.ts));
        EXPECT_EQ(output.colo(), QString::fromUtf8(test.colo));
        EXPECT_EQ(output.ip(), QString::fromUtf8(test.ip));
    }
}

// Fields come in the fixed order FL, TS, COLO, IP, with empty ones included. Values that look like
// placeholders must stay literal. Filling the fields one after another would let an inserted "%2"
// or "%1" be filled again by a later value, which the second expectation rules out.
TEST(CloudflareCdnTrace, SummaryIsFilledInOnePass)
{
    EXPECT_EQ(TCloudflareCdnTrace::TDiagnosticTraceOutput().diagnosticSummary(), "FL: , TS: , COLO: , IP: ");
    EXPECT_EQ(TCloudflareCdnTrace::TDiagnosticTraceOutput("fl=%2\nts=%1\ncolo=FRA\nip=%4").diagnosticSummary(),
        "FL: %2, TS: %1, COLO: FRA, IP: %4");
}

TEST(CloudflareCdnTrace, AnInvalidAddressFailsDuringTheCall)
{
    auto pool = makePool();
    // An empty QUrl and one whose IPv6 host bracket is never closed; QUrl treats both as invalid.
    for (const QUrl& address : {QUrl(), QUrl("http://[::1")}) {
        SCOPED_TRACE(address.toString().toStdString());
        TCloudflareCdnTrace trace(address, pool);
        QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        trace.startReceivingTraceOutput();
        ASSERT_EQ(received.count(), 1) << "before the call returns";
        EXPECT_TRUE(received.first().first().toBool());
        expectFlags(trace, {false, true, false});
        EXPECT_EQ(pool->getNumberOfUnfinishedDownloads(), 0);
    }
}

TEST(CloudflareCdnTrace, FetchesOnceAndIgnoresOtherAddresses)
{
    THttpTestServer server;
    // The request is held until released, so the in-progress state can be seen and the second
    // start lands while the first fetch is still open.
    server.setAnswer(TRACE_PATH, THttpAnswer::ok("fl=7f\nts=1\ncolo=AMS\nip=127.0.0.1\n").heldUntilReleased());
    server.setAnswer("/other", THttpAnswer::ok("fl=other"));
    auto pool = makePool();
    TCloudflareCdnTrace trace(server.url(TRACE_PATH), pool);
    QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);

    trace.startReceivingTraceOutput();
    // A start while in progress asks for nothing more, as the single held request and the single
    // request in total show below.
    trace.startReceivingTraceOutput();
    expectFlags(trace, {false, false, true});

    // Another consumer of the shared pool.
    QSignalSpy poolSuccess(pool.get(), &shared::TDownloadPool::success);
    // A different address on the same pool; its success must neither signal this trace nor change
    // its state.
    pool->Submit(server.url("/other"));
    ASSERT_TRUE(poolSuccess.wait(GENEROUS_WAIT_MS));
    EXPECT_EQ(received.count(), 0);
    expectFlags(trace, {false, false, true});

    // Releases only after the request has reached the server; a held count of one also shows that
    // the second start sent nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, GENEROUS_WAIT_MS));
    server.releaseHeldRequests();
    ASSERT_TRUE(received.wait(GENEROUS_WAIT_MS));
    EXPECT_FALSE(received.first().first().toBool());
    expectFlags(trace, {true, false, false});
    EXPECT_EQ(trace.traceOutput().diagnosticSummary(), "FL: 7f, TS: 1, COLO: AMS, IP: 127.0.0.1");

    trace.startReceivingTraceOutput();
    EXPECT_EQ(pool->getNumberOfUnfinishedDownloads(), 0) << "a finished trace is not fetched again";
    EXPECT_EQ(server.requestCount(TRACE_PATH), 1);
}

TEST(CloudflareCdnTrace, ANewAttemptAfterAFailureAndAnswersToOtherConsumers)
{
    THttpTestServer server;
    // Answers go out in request order: the first start gets 503, the retry gets colo, and the
    // request made by another consumer gets ip.
    server.setAnswers(TRACE_PATH, {THttpAnswer::withStatus(503), THttpAnswer::ok("colo=LHR\n"), THttpAnswer::ok("ip=2\n")});
    auto pool = makePool();
    TCloudflareCdnTrace trace(server.url(TRACE_PATH), pool);
    QSignalSpy received(&trace, &TCloudflareCdnTrace::diagnosticsTraceReceived);

    trace.startReceivingTraceOutput();
    ASSERT_TRUE(received.wait(GENEROUS_WAIT_MS));
    // takeFirst empties the spy, so each later wait looks for a new signal.
    EXPECT_TRUE(received.takeFirst().first().toBool());
    expectFlags(trace, {false, true, false});

    trace.startReceivingTraceOutput();
    expectFlags(trace, {false, false, true});
    ASSERT_TRUE(received.wait(GENEROUS_WAIT_MS));
    EXPECT_FALSE(received.takeFirst().first().toBool());
    EXPECT_EQ(trace.traceOutput().colo(), "LHR");

    // Its own address counts also when another consumer asked for it, and the new
    // output replaces the old one as a whole.
    pool->Submit(server.url(TRACE_PATH));
    ASSERT_TRUE(received.wait(GENEROUS_WAIT_MS));
    EXPECT_FALSE(received.takeFirst().first().toBool());
    EXPECT_EQ(trace.traceOutput().colo(), "");
    EXPECT_EQ(trace.traceOutput().ip(), "2");
    expectFlags(trace, {true, false, false});
    // One failed fetch, one retry and one request from the other consumer.
    EXPECT_EQ(server.requestCount(TRACE_PATH), 3);
}

TEST(CloudflareCdnTrace, AnAnswerOverItsBoundFails)
{
    THttpTestServer server;
    const QByteArray trace = "colo=AMS\n";
    const qint64 bound = korva::launcher::MAXIMUM_CDN_TRACE_BYTES;
    for (const qint64 size : {bound, bound + 1}) {
        SCOPED_TRACE(size);
        // Pads the trace with newlines to the wanted length; empty lines set nothing, so colo is
        // the only value.
        server.setAnswer(TRACE_PATH, THttpAnswer::ok(trace + QByteArray(int(size) - trace.size(), '\n')));
        auto pool = makePool();
        TCloudflareCdnTrace cdnTrace(server.url(TRACE_PATH), pool);
        QSignalSpy received(&cdnTrace, &TCloudflareCdnTrace::diagnosticsTraceReceived);
        cdnTrace.startReceivingTraceOutput();
        ASSERT_TRUE(received.wait(GENEROUS_WAIT_MS));
        // A body one byte over the bound fails and keeps no values, even though it starts with the
        // same line.
        EXPECT_EQ(received.first().first().toBool(), size > bound) << "failed";
        EXPECT_EQ(cdnTrace.traceOutput().colo(), size > bound ? "" : "AMS");
    }
}

}
