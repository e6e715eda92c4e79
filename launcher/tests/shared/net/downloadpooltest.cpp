/*
 * Tests TDownloadPool end to end against a local HTTP test server, in two modes. In free-at-once
 * mode a reported download gives up its slot by itself; in keep-slot mode the slot stays taken
 * until MarkDownloadAsFinished. Each test builds a pool over the fixture's shared network access
 * manager and submits URLs whose answers the server scripts as held, delayed, trickled, faulty or
 * redirected. It then spins the event loop until the spies have seen the outcomes. A spy on the
 * manager's finished signal counts replies that really ended, which exposes requests that end
 * without any report from the pool.
 */
#include "shared/net/downloadpool.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "shared/net/replylimits.h"
#include "support/httptestserver.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using korva::testing::EHttpFault;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using korva::testing::TTestHome;
using shared::QNetworkAccessManagerWrapper;
using shared::TDownloadPool;

namespace {

// Only a last-resort bound: qWaitFor runs the event loop, so server and pool progress while the
// condition is polled, and it returns as soon as the condition holds.
constexpr int GENEROUS_WAIT_MS = 30000;

template <typename Condition>
bool waitUntil(Condition condition)
{
    return QTest::qWaitFor(condition, GENEROUS_WAIT_MS);
}

// The spies record emissions for every URL; the first argument of success, failed and progress is
// the URL, so this counts the emissions for one URL.
int countFor(const QSignalSpy& spy, const QUrl& url)
{
    int count = 0;
    for (const auto& arguments : spy)
        count += arguments.at(0).toUrl() == url ? 1 : 0;
    return count;
}

// A pool with spies on its outcomes. In the keep-slot mode the consumer marks each
// outcome finished at once, as the chunk downloader does, unless told otherwise.
class TObservedPool
{
public:
    // The spies are declared after pool, so they attach to a fully built pool. Handlers that mark
    // outcomes finished are connected only in keep-slot mode with consumerMarksFinished set;
    // otherwise the pool, or the test by hand, frees the slots.
    TObservedPool(int limit, std::shared_ptr<QNetworkAccessManagerWrapper> network, bool autoMarkFinished, bool consumerMarksFinished = true)
        : pool(limit, std::move(network), nullptr, autoMarkFinished)
        , successes(&pool, &TDownloadPool::success)
        , failures(&pool, &TDownloadPool::failed)
    {
        if (autoMarkFinished || !consumerMarksFinished)
            return;
        // With the pool as context, the handlers disappear with it. Marking finished inside the
        // outcome signal frees the slot, so the next queued URL can start.
        QObject::connect(&pool, &TDownloadPool::success, &pool, [this](const QUrl& url) { pool.MarkDownloadAsFinished(url); });
        QObject::connect(&pool, &TDownloadPool::failed, &pool, [this](const QUrl& url) { pool.MarkDownloadAsFinished(url); });
    }

    // A URL that ends without a report adds nothing to either count.
    int outcomes(const QUrl& url) const { return countFor(successes, url) + countFor(failures, url); }
    int outcomes() const { return successes.count() + failures.count(); }

    TDownloadPool pool;
    QSignalSpy successes;
    QSignalSpy failures;
};

class DownloadPoolTest : public ::testing::Test
{
protected:
    // Builds the URL only; the test sets the answer itself.
    QUrl at(const QString& path) const { return server.url(path); }
    // A URL that the server answers with 200 and its path as the body.
    QUrl served(const QString& path)
    {
        server.setAnswer(path, THttpAnswer::ok(path.toUtf8()));
        return server.url(path);
    }

    // Initialised before the spy below, so the reply pointer and error types are registered when
    // QSignalSpy records them and when an error argument is read back with value<>.
    const bool typesRegistered = (qRegisterMetaType<QNetworkReply*>(), qRegisterMetaType<QNetworkReply::NetworkError>(), true);
    THttpTestServer server;
    std::shared_ptr<shared::TNetworkAccessManager> manager = std::make_shared<shared::TNetworkAccessManager>();
    std::shared_ptr<QNetworkAccessManagerWrapper> network = std::make_shared<QNetworkAccessManagerWrapper>(manager);
    // Counts replies the manager finished, whether or not the pool reported them.
    QSignalSpy repliesFinished { manager.get(), &QNetworkAccessManager::finished };
};

// Parameter: autoMarkFinished.
class DownloadPoolModeTest : public DownloadPoolTest, public ::testing::WithParamInterface<bool>
{
};

// Each mode test runs twice, named after how slots are freed.
INSTANTIATE_TEST_SUITE_P(BothModes, DownloadPoolModeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FreeAtOnce" : "KeepSlot"; });

TEST_P(DownloadPoolModeTest, NeverRunsMoreThanTheLimitAndStartsTheNextWhenOneEnds)
{
    // Limit 2, with five answers held by the server, so only two requests can reach it.
    TObservedPool observed(2, network, GetParam());
    for (int i = 0; i < 5; ++i) {
        server.setAnswer(QStringLiteral("/%1").arg(i), THttpAnswer::ok(QByteArray::number(i)).heldUntilReleased());
        observed.pool.Submit(at(QStringLiteral("/%1").arg(i)));
    }
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 2; }));
    EXPECT_EQ(observed.pool.GetActiveDownloads(), 2);
    // Queued and running downloads both count: 2 running plus 3 waiting gives 5.
    EXPECT_EQ(observed.pool.getNumberOfUnfinishedDownloads(), 5);
    EXPECT_EQ(server.requests().size(), 2);

    // One released answer ends one download; its slot goes to /2, the oldest queued URL, which the
    // server then holds too.
    server.releaseHeldRequests(1);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 3 && server.heldCount() == 2; }));
    EXPECT_EQ(server.requestTargets().last(), "/2");

    // Releasing inside the condition frees each later request as soon as it arrives.
    ASSERT_TRUE(waitUntil([&] {
        server.releaseHeldRequests();
        return observed.successes.count() == 5;
    }));
    // In both modes the server never saw more than two requests at once.
    EXPECT_EQ(server.peakInFlight(), 2);
    EXPECT_EQ(observed.failures.count(), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(countFor(observed.successes, at(QStringLiteral("/%1").arg(i))), 1) << i;
    EXPECT_EQ(observed.pool.getNumberOfUnfinishedDownloads(), 0);
}

TEST_F(DownloadPoolTest, KeepSlotModeHoldsTheSlotUntilMarkedFinished)
{
    // Keep-slot mode without the consumer's handlers, so the test decides when each slot frees.
    TObservedPool observed(2, network, false, false);
    server.setAnswer("/held", THttpAnswer::ok("late").heldUntilReleased());
    const QUrl first = served("/a"), second = served("/b"), third = served("/c"), held = at("/held");
    observed.pool.Submit(first);
    observed.pool.Submit(second);
    observed.pool.Submit(third);
    // Two downloads report, but both still hold their slots, so /c stays queued.
    ASSERT_TRUE(waitUntil([&] { return observed.successes.count() == 2; }));
    EXPECT_EQ(observed.pool.GetActiveDownloads(), 2);
    EXPECT_TRUE(observed.pool.IsInQueue(third));

    // Marking a URL that is still queued neither removes it nor frees a slot.
    observed.pool.MarkDownloadAsFinished(third);
    EXPECT_TRUE(observed.pool.IsInQueue(third));
    EXPECT_EQ(observed.pool.GetActiveDownloads(), 2);

    // Freeing the first slot starts /c at once, before the event loop runs again.
    observed.pool.MarkDownloadAsFinished(first);
    EXPECT_TRUE(observed.pool.IsInActiveDownloads(third));
    ASSERT_TRUE(waitUntil([&] { return observed.outcomes(third) == 1; }));

    // Marked finished while it still runs: its reply ends without a report.
    observed.pool.MarkDownloadAsFinished(second);
    // The held download takes the slot that /b gave up.
    observed.pool.Submit(held);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    observed.pool.MarkDownloadAsFinished(held);
    server.releaseHeldRequests();
    // Four replies end: /a, /b, /c and /held, the last with no outcome because it was marked
    // first.
    ASSERT_TRUE(waitUntil([&] { return repliesFinished.count() == 4; }));
    EXPECT_EQ(observed.outcomes(held), 0);
    // /c reported but was never marked finished, so it alone still holds a slot.
    EXPECT_EQ(observed.pool.GetActiveDownloads(), 1);
}

// A URL sent again in its own slot goes out before anything queued behind it, and only
// a URL that holds a slot and has reported can be sent again so.
TEST_F(DownloadPoolTest, AUrlSentAgainInItsSlotIsNotOvertaken)
{
    TObservedPool observed(1, network, false, false);
    const QUrl flaky = at("/flaky"), queued = served("/queued");
    // The server answers the first request with 500 and the second with the body "second".
    server.setAnswers(flaky.path(), {THttpAnswer::withStatus(500), THttpAnswer::ok("second")});
    EXPECT_FALSE(observed.pool.ResendInSlot(flaky)) << "it holds no slot";
    observed.pool.Submit(flaky);
    observed.pool.Submit(queued);
    ASSERT_TRUE(waitUntil([&] { return observed.failures.count() == 1; }));
    // In keep-slot mode the failed download keeps its slot, so /queued waits.
    EXPECT_TRUE(observed.pool.IsInQueue(queued));

    // Resending works only for a URL that holds a slot and has reported; once its new request
    // runs, another call fails.
    EXPECT_TRUE(observed.pool.ResendInSlot(flaky));
    EXPECT_FALSE(observed.pool.ResendInSlot(flaky)) << "its request runs";
    ASSERT_TRUE(waitUntil([&] { return observed.successes.count() == 1; }));
    EXPECT_EQ(observed.successes.at(0).at(1).toByteArray(), "second");
    // Both requests went to /flaky; /queued was not sent in between.
    EXPECT_EQ(server.requestTargets(), (QStringList {"/flaky", "/flaky"}));
    EXPECT_TRUE(observed.pool.IsInQueue(queued));

    // Only marking /flaky finished lets /queued start.
    observed.pool.MarkDownloadAsFinished(flaky);
    ASSERT_TRUE(waitUntil([&] { return observed.outcomes(queued) == 1; }));
    EXPECT_EQ(server.requestTargets(), (QStringList {"/flaky", "/flaky", "/queued"}));
    observed.pool.MarkDownloadAsFinished(queued);
    EXPECT_EQ(observed.pool.getNumberOfUnfinishedDownloads(), 0);
}

TEST_F(DownloadPoolTest, StartsInSubmissionOrder)
{
    enum class EOperation { Submit, SubmitPrioritized };
    struct TStep
    {
        EOperation operation;
        QString path;
    };
    struct TCase
    {
        const char* name;
        std::vector<TStep> steps;
        QStringList expectedOrder;
    };
    const auto submit = [](const QString& path) { return TStep { EOperation::Submit, path }; };
    const auto prioritize = [](const QString& path) { return TStep { EOperation::SubmitPrioritized, path }; };
    // With one slot the first submission starts at once, so only later ones are reordered. A
    // queued URL submitted again moves to the back, and a running one is ignored.
    // SubmitPrioritized puts a URL ahead of every queued one, moving it there if it was already
    // queued.
    const std::vector<TCase> cases {
        { "first in, first out", { submit("/a"), submit("/b"), submit("/c") }, { "/a", "/b", "/c" } },
        { "a queued URL submitted again moves to the back", { submit("/a"), submit("/b"), submit("/c"), submit("/b") }, { "/a", "/c", "/b" } },
        { "the running URL submitted again is neither queued nor restarted", { submit("/a"), submit("/b"), submit("/a") }, { "/a", "/b" } },
        { "a prioritized URL goes before all queued ones", { submit("/a"), submit("/b"), submit("/c"), prioritize("/d") }, { "/a", "/d", "/b", "/c" } },
        { "a queued URL prioritized moves to the front", { submit("/a"), submit("/b"), submit("/c"), prioritize("/c") }, { "/a", "/c", "/b" } },
    };
    for (const TCase& c : cases) {
        // Each row gets its own server, so the request list holds only that row's targets, while
        // the pool still uses the fixture's manager.
        THttpTestServer caseServer;
        TObservedPool observed(1, network, true);
        for (const TStep& step : c.steps) {
            // The answer is set before Submit, since a submission into a free slot is sent right
            // away.
            caseServer.setAnswer(step.path, THttpAnswer::ok());
            const QUrl url = caseServer.url(step.path);
            if (step.operation == EOperation::Submit)
                observed.pool.Submit(url);
            else
                observed.pool.SubmitPrioritized(url);
        }
        ASSERT_TRUE(waitUntil([&] { return observed.successes.count() == c.expectedOrder.size(); })) << c.name;
        // The order in which the server received requests is the order in which the pool started
        // them.
        EXPECT_EQ(caseServer.requestTargets(), c.expectedOrder) << c.name;
    }
}

TEST_P(DownloadPoolModeTest, EachFailedRequestReportsOnceAndFreesItsSlot)
{
    // 4096 bytes, so the faults at byte 1000 fall inside the body.
    const QByteArray body(4096, 'x');
    struct TCase
    {
        const char* name;
        THttpAnswer answer;
        QNetworkReply::NetworkError error;
    };
    // HTTP errors map to their QNetworkReply errors. A connection closed before or during the body
    // gives RemoteHostClosedError. Each case in which no more data flows ends after the 300 ms
    // transfer timeout as OperationCanceledError.
    const std::vector<TCase> cases {
        { "not found", THttpAnswer::withStatus(404, "gone"), QNetworkReply::ContentNotFoundError },
        { "server error", THttpAnswer::withStatus(500), QNetworkReply::InternalServerError },
        { "dropped connection", THttpAnswer::ok(body).withFault(EHttpFault::DropConnection), QNetworkReply::RemoteHostClosedError },
        { "cut body", THttpAnswer::ok(body).withFault(EHttpFault::CutBody, 1000), QNetworkReply::RemoteHostClosedError },
        { "no answer at all", THttpAnswer::ok(body).heldUntilReleased(), QNetworkReply::OperationCanceledError },
        { "stall after the head", THttpAnswer::ok(body).withFault(EHttpFault::Stall, 0), QNetworkReply::OperationCanceledError },
        { "stall inside the body", THttpAnswer::ok(body).withFault(EHttpFault::Stall, 1000), QNetworkReply::OperationCanceledError },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QUrl faulty = at(QStringLiteral("/faulty%1").arg(i));
        const QUrl next = served(QStringLiteral("/next%1").arg(i));
        server.setAnswer(faulty.path(), cases[i].answer);
        // Cleared per row so the wait counts only this row's two replies; waiting for both ensures
        // the faulty reply ended, not just that it was reported.
        repliesFinished.clear();
        TObservedPool observed(1, network, GetParam());
        observed.pool.SetTransferTimeout(std::chrono::milliseconds(300));
        observed.pool.Submit(faulty);
        // Queued behind the faulty URL in the single slot, so its success shows that the failure
        // freed the slot.
        observed.pool.Submit(next);

        ASSERT_TRUE(waitUntil([&] { return observed.outcomes(next) == 1 && repliesFinished.count() == 2; })) << cases[i].name;
        ASSERT_EQ(observed.failures.count(), 1) << cases[i].name;
        EXPECT_EQ(observed.failures.at(0).at(0).toUrl(), faulty) << cases[i].name;
        EXPECT_EQ(observed.failures.at(0).at(1).value<QNetworkReply::NetworkError>(), cases[i].error) << cases[i].name;
        EXPECT_EQ(countFor(observed.successes, next), 1) << cases[i].name;
        EXPECT_EQ(observed.pool.getNumberOfUnfinishedDownloads(), 0) << cases[i].name;
    }
}

// Answers are held in memory whole: beyond the bound, or where the consumer ends a
// request, the request fails at once, with the reason as its text.
TEST_P(DownloadPoolModeTest, AnswersBeyondTheBoundAndAbortedRequestsFail)
{
    constexpr qint64 BOUND = 64 * 1024;
    const QUrl endless = at("/endless");
    const QUrl atTheBound = at("/at-the-bound");
    const QUrl stalled = at("/stalled");
    // The guard ends the body only should the pool never stop reading.
    server.setAnswer(endless.path(), THttpAnswer::ok("endless").withFault(EHttpFault::EndlessBody, 512 * 1024 * 1024));
    // Exactly the bound, 65536 bytes, is still accepted.
    server.setAnswer(atTheBound.path(), THttpAnswer::ok(QByteArray(BOUND, 'b')));
    // The stall after 10 bytes leaves room for a progress signal, on which the consumer aborts the
    // download.
    server.setAnswer(stalled.path(), THttpAnswer::ok(QByteArray(1000, 's')).withFault(EHttpFault::Stall, 10));
    TObservedPool observed(3, network, GetParam());
    EXPECT_EQ(observed.pool.GetMaximumReplySize(), TDownloadPool::DEFAULT_MAXIMUM_REPLY_SIZE);
    observed.pool.SetMaximumReplySize(BOUND);
    // The text given to AbortDownload becomes the failure's reason.
    QObject::connect(&observed.pool, &TDownloadPool::progress, &observed.pool, [&](const QUrl& url) {
        if (url == stalled)
            observed.pool.AbortDownload(url, "not wanted");
    });
    for (const QUrl& url : {endless, atTheBound, stalled})
        observed.pool.Submit(url);

    // Three outcomes and three finished replies: both failed requests also end their replies.
    ASSERT_TRUE(waitUntil([&] { return observed.outcomes() == 3 && repliesFinished.count() == 3; }));
    ASSERT_EQ(countFor(observed.successes, atTheBound), 1);
    ASSERT_EQ(countFor(observed.failures, endless), 1);
    ASSERT_EQ(countFor(observed.failures, stalled), 1);
    for (const auto& failure : observed.failures) {
        const bool isEndless = failure.at(0).toUrl() == endless;
        EXPECT_EQ(failure.at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
        // 65536 is BOUND, 64 * 1024.
        EXPECT_EQ(failure.at(2).toString(), isEndless ? "The answer is larger than 65536 bytes" : "not wanted");
    }
    EXPECT_EQ(observed.pool.getNumberOfUnfinishedDownloads(), 0);
}

// The consumer names the bound and the deadline or the floor of an answer with its URL.
// The deadline counts from the submission, so that time in the queue counts, the floor
// from the request; a URL submitted again while it waits keeps the tighter of each.
TEST_P(DownloadPoolModeTest, TheLimitsNamedWithAUrlHoldForItsRequest)
{
    using namespace std::chrono_literals;
    struct TCase
    {
        const char* name;
        std::vector<shared::TReplyLimits> submissions;
        QString failure; // empty: the answer arrives; else how its text begins
        bool trickled = false; // 1000 bytes a second
    };
    const QByteArray body(2000, 'b');
    using shared::TRateFloor;
    const QString belowTheFloor = QStringLiteral("The answer kept ");
    // The request ahead keeps this one queued for over a second, so a 500 ms deadline always
    // passes in the queue. A TRateFloor holds a grace period, then a rate in bytes a second. Where
    // two submissions differ, the bound of 1000 bytes wins in either order, and so does the
    // earlier deadline.
    const std::vector<TCase> cases {
        {"within its limits", {shared::TReplyLimits(2000, 60000ms)}, ""},
        {"beyond its bound", {shared::TReplyLimits(1999)}, "The answer is larger than 1999 bytes"},
        {"a tighter bound submitted while it waits", {shared::TReplyLimits(1 << 20), shared::TReplyLimits(1000)},
            "The answer is larger than 1000 bytes"},
        {"a wider bound submitted while it waits", {shared::TReplyLimits(1000), shared::TReplyLimits(1 << 20)},
            "The answer is larger than 1000 bytes"},
        // Sent only once the request ahead of it has ended, past its deadline.
        {"a deadline that passes in the queue", {shared::TReplyLimits(1 << 20, 500ms)}, "The answer did not come within the deadline of 500 ms"},
        {"an earlier deadline submitted while it waits", {shared::TReplyLimits(1 << 20), shared::TReplyLimits(1 << 20, 500ms)},
            "The answer did not come within the deadline of 500 ms"},
        {"a later deadline submitted while it waits", {shared::TReplyLimits(1 << 20, 500ms), shared::TReplyLimits(1 << 20, 60000ms)},
            "The answer did not come within the deadline of 500 ms"},
        // The floor counts from the request, not from the time in the queue.
        {"a floor whose grace passes in the queue", {shared::TReplyLimits(1 << 20, TRateFloor {500ms, 1 << 30})}, ""},
        {"an answer below its floor", {shared::TReplyLimits(1 << 20, TRateFloor {500ms, 64 * 1024})}, belowTheFloor, true},
        {"an answer above its floor", {shared::TReplyLimits(1 << 20, TRateFloor {500ms, 100})}, "", true},
        {"a higher floor submitted while it waits",
            {shared::TReplyLimits(1 << 20, TRateFloor {500ms, 100}), shared::TReplyLimits(1 << 20, TRateFloor {60000ms, 64 * 1024})},
            belowTheFloor, true},
        {"a floor submitted while it waits", {shared::TReplyLimits(1 << 20), shared::TReplyLimits(1 << 20, TRateFloor {500ms, 64 * 1024})},
            belowTheFloor, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QUrl ahead = at(QStringLiteral("/ahead%1").arg(i));
        const QUrl limited = at(QStringLiteral("/limited%1").arg(i));
        server.setAnswer(ahead.path(), THttpAnswer::ok("ahead").heldUntilReleased());
        THttpAnswer answer = THttpAnswer::ok(body);
        // 100 bytes every 100 ms, so the 2000-byte body takes about two seconds: below a 64 KiB
        // floor, above a 100-byte one.
        if (cases[i].trickled)
            answer.trickled(100, 100);
        server.setAnswer(limited.path(), answer);
        TObservedPool observed(1, network, GetParam());
        observed.pool.Submit(ahead);
        for (const shared::TReplyLimits& limits : cases[i].submissions)
            observed.pool.Submit(limited, limits);
        ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
        // Holding the request ahead for a full second puts the limited URL past any 500 ms
        // deadline before it is sent.
        QTest::qWait(1000);
        EXPECT_EQ(server.requestCount(limited.path()), 0) << "it waits behind the one ahead";
        server.releaseHeldRequests();

        ASSERT_TRUE(waitUntil([&] { return observed.outcomes() == 2; }));
        // A request whose deadline passed in the queue is abandoned as soon as it is
        // made, so whether the server sees it first depends on the scheduler.
        const bool pastItsDeadlineWhenMade = cases[i].failure.contains("deadline");
        // No case sends the limited URL twice.
        EXPECT_LE(server.requestCount(limited.path()), 1);
        if (!pastItsDeadlineWhenMade) {
            EXPECT_EQ(server.requestCount(limited.path()), 1);
        }
        if (cases[i].failure.isEmpty()) {
            ASSERT_EQ(countFor(observed.successes, limited), 1);
        } else {
            ASSERT_EQ(countFor(observed.failures, limited), 1);
            // The request ahead always succeeds, so the failures checked are only the limited
            // URL's.
            for (const auto& failure : observed.failures) {
                EXPECT_EQ(failure.at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
                EXPECT_TRUE(failure.at(2).toString().startsWith(cases[i].failure)) << failure.at(2).toString().toStdString();
            }
        }
    }
}

// A followed redirect starts neither the floor's clock nor its count again: the time that
// the first hop took counts for the answer that the chain brings.
TEST_P(DownloadPoolModeTest, TheFloorHoldsOverTheWholeRedirectChain)
{
    using namespace std::chrono_literals;
    struct TCase
    {
        const char* name;
        int redirectDelayMs;
        bool belowTheFloor;
    };
    // The target brings 2000 bytes a second for two seconds; the floor asks for 1500 a
    // second after one.
    const std::vector<TCase> cases {
        {"a quick redirect", 0, false},
        {"a slow redirect", 800, true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        const QString hop = QStringLiteral("/hop-%1").arg(test.redirectDelayMs);
        const QUrl target = at(hop + "/target");
        server.setAnswer(hop, THttpAnswer::redirect(target).delayedBy(test.redirectDelayMs));
        // 200 bytes every 100 ms over 4000 bytes: 2000 bytes a second for two seconds.
        server.setAnswer(target.path(), THttpAnswer::ok(QByteArray(4000, 't')).trickled(200, 100));
        TObservedPool observed(1, network, GetParam());
        // The floor asks for 1500 bytes a second once 1000 ms have passed since the request. With
        // the 800 ms redirect, only about 200 ms of the target's body, some 400 bytes, has come
        // when the grace ends.
        observed.pool.Submit(at(hop), shared::TReplyLimits(1 << 20, shared::TRateFloor {1000ms, 1500}));

        ASSERT_TRUE(waitUntil([&] { return observed.outcomes() == 1; }));
        // The redirect is followed once, and the target is not requested again.
        EXPECT_EQ(server.requestCount(target.path()), 1);
        if (test.belowTheFloor) {
            ASSERT_EQ(observed.failures.count(), 1);
            EXPECT_TRUE(observed.failures.at(0).at(2).toString().startsWith("The answer kept "));
        } else {
            EXPECT_EQ(observed.successes.count(), 1);
        }
    }
}

// The chunk downloader submits a failed URL again from its failed slot; the old
// reply must not report into the new request.
TEST_P(DownloadPoolModeTest, UrlSubmittedAgainAfterAFailureGetsOnlyItsOwnOutcome)
{
    TObservedPool observed(2, network, GetParam());
    const QUrl url = at("/flaky");
    server.setAnswers(url.path(), { THttpAnswer::withStatus(500), THttpAnswer::ok("second") });
    // Up to three resubmissions from the failure handler, though only one is needed because the
    // second answer succeeds.
    int retries = 3;
    QObject::connect(&observed.pool, &TDownloadPool::failed, &observed.pool, [&](const QUrl& failedUrl) {
        if (retries-- > 0)
            observed.pool.Submit(failedUrl);
    });
    observed.pool.Submit(url);

    // Waiting for two finished replies ensures the first, failed reply has ended, so any stray
    // report from it would have been seen.
    ASSERT_TRUE(waitUntil([&] { return observed.successes.count() == 1 && repliesFinished.count() == 2; }));
    EXPECT_EQ(observed.failures.count(), 1);
    EXPECT_EQ(observed.successes.at(0).at(1).toByteArray(), "second");
    EXPECT_EQ(server.requestCount(url.path()), 2);
    EXPECT_EQ(observed.pool.getNumberOfUnfinishedDownloads(), 0);
}

// The manager runs six requests per host and queues the others; a queued request
// must not run out of time while the six ahead of it are slow but alive.
TEST_P(DownloadPoolModeTest, RequestsBeyondSixPerHostDoNotTimeOutWhileWaiting)
{
    // Limit 8 lets the pool start all eight, more than the manager runs for one host at once.
    TObservedPool observed(8, network, GetParam());
    observed.pool.SetTransferTimeout(std::chrono::milliseconds(1500));
    for (int i = 0; i < 6; ++i) {
        // One byte every 150 ms over 20 bytes: each slow answer lasts about three seconds, twice
        // the 1500 ms timeout, yet it sends far more often than that.
        server.setAnswer(QStringLiteral("/slow%1").arg(i), THttpAnswer::ok(QByteArray(20, 's')).trickled(1, 150));
        observed.pool.Submit(at(QStringLiteral("/slow%1").arg(i)));
    }
    observed.pool.Submit(served("/fast1"));
    observed.pool.Submit(served("/fast2"));

    // The two fast requests wait about three seconds behind the slow six, yet none fails.
    ASSERT_TRUE(waitUntil([&] { return observed.outcomes() == 8; }));
    EXPECT_EQ(observed.failures.count(), 0);
    EXPECT_EQ(observed.pool.GetActiveDownloads(), 0);
}

TEST_F(DownloadPoolTest, RejectsInvalidAndRelativeUrlsAtOnce)
{
    TObservedPool observed(2, network, true);
    // Relative paths, a path with no scheme or host, a scheme-less host, an empty URL and an
    // unparsable one.
    const std::vector<QUrl> rejected { QUrl("chunks/0a1b2c.bin"), QUrl("/absolute/path/only.json"), QUrl("//cdn.example/scheme-less"),
                                       QUrl(), QUrl("http://[::1/broken") };
    for (const QUrl& url : rejected) {
        observed.failures.clear();
        // The failure is reported inside Submit itself, before the event loop turns, and nothing
        // stays queued.
        observed.pool.Submit(url);
        ASSERT_EQ(observed.failures.count(), 1) << url.toString().toStdString();
        const auto arguments = observed.failures.at(0);
        EXPECT_EQ(arguments.at(0).toUrl(), url);
        EXPECT_EQ(arguments.at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::ProtocolInvalidOperationError);
        EXPECT_EQ(arguments.at(2).toString(), "Invalid URL");
        EXPECT_EQ(observed.pool.getNumberOfUnfinishedDownloads(), 0);
    }
}

// The offline start reads installed configurations below the application-data
// directory, whose path holds spaces.
TEST_F(DownloadPoolTest, ReadsFileUrls)
{
    const QString directory = TTestHome::applicationDataDirectory() + "/installed packages/client.app";
    ASSERT_TRUE(QDir().mkpath(directory));
    QFile file(directory + "/package.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"version\":\"1.2\"}");
    file.close();
    const QUrl present = QUrl::fromLocalFile(file.fileName());
    const QUrl missing = QUrl::fromLocalFile(directory + "/assets.json");

    // File URLs go through the same pool; a missing file fails with ContentNotFoundError.
    TObservedPool observed(6, network, true);
    observed.pool.Submit(present);
    observed.pool.Submit(missing);
    ASSERT_TRUE(waitUntil([&] { return observed.outcomes() == 2; }));
    ASSERT_EQ(countFor(observed.successes, present), 1);
    EXPECT_EQ(observed.successes.at(0).at(1).toByteArray(), "{\"version\":\"1.2\"}");
    ASSERT_EQ(countFor(observed.failures, missing), 1);
    EXPECT_EQ(observed.failures.at(0).at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::ContentNotFoundError);
}

TEST_F(DownloadPoolTest, RedirectedRequestReportsUnderTheSubmittedUrl)
{
    // 200000 bytes, enough for progress to fire during the transfer.
    const QByteArray body(200000, 'r');
    server.setAnswer("/moved", THttpAnswer::redirect(at("/target")));
    server.setAnswer("/target", THttpAnswer::ok(body));
    TObservedPool observed(1, network, true);
    QSignalSpy progress(&observed.pool, &TDownloadPool::progress);
    const QUrl submitted = at("/moved");
    observed.pool.Submit(submitted);

    ASSERT_TRUE(waitUntil([&] { return observed.outcomes() == 1; }));
    ASSERT_EQ(countFor(observed.successes, submitted), 1);
    EXPECT_EQ(observed.successes.at(0).at(1).toByteArray(), body);
    ASSERT_FALSE(progress.isEmpty());
    // Every progress signal names the submitted URL, not /target.
    EXPECT_EQ(countFor(progress, submitted), progress.count());
    // The last progress signal reports the whole body size.
    EXPECT_EQ(progress.last().at(1).toLongLong(), body.size());
}

TEST_F(DownloadPoolTest, ZeroLimitStopsStartsUntilRaised)
{
    // A limit of 0 queues every submission and starts none.
    TObservedPool observed(0, network, true);
    observed.pool.Submit(served("/a"));
    observed.pool.Submit(served("/b"));
    observed.pool.Submit(served("/c"));
    EXPECT_EQ(observed.pool.GetActiveDownloads(), 0);
    EXPECT_EQ(observed.pool.getNumberOfUnfinishedDownloads(), 3);

    observed.pool.SetMaxConcurrentDownloads(2);
    // Raising the limit starts queued downloads at once.
    EXPECT_EQ(observed.pool.GetActiveDownloads(), 2);
    observed.pool.SetMaxConcurrentDownloads(1);
    // Lowering it stops nothing already running; both stay active.
    EXPECT_EQ(observed.pool.GetActiveDownloads(), 2);

    ASSERT_TRUE(waitUntil([&] { return observed.successes.count() == 3; }));
    // The server never saw more than the two started by the raise.
    EXPECT_LE(server.peakInFlight(), 2);
}

}
