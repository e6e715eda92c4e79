/*
 * Drives TCrashReportSender against a local HTTP test server and checks what arrives there and
 * what gets logged: the form parts and their order, one critical line for each failed upload,
 * uploads that run side by side, a limit on the answer's size, and the release of finished
 * replies. Uploads run asynchronously, so each test spins the event loop with QTest::qWaitFor
 * until the server or the TMessageCapture reaches the expected state. formPartsOf splits a
 * received body back into TFormPart values, which are compared with the ones built by octetPart
 * and textPart. Where a test counts what remains afterwards, it first delivers pending deferred
 * deletes by hand.
 */
#include "shared/crash/crashreportdata.h"
#include "shared/crash/crashreportsender.h"

#include "support/httptestserver.h"
#include "support/messagecapture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using korva::testing::THttpAnswer;
using korva::testing::THttpRequest;
using korva::testing::THttpTestServer;
using korva::testing::TMessageCapture;
using shared::TCrashReportData;
using shared::TCrashReportSender;

namespace {

// Upper bound for each wait. qWaitFor returns as soon as its condition holds, so the bound only
// matters when a test is failing.
constexpr int GENEROUS_WAIT_MS = 30000;

// One part of a multipart body: its Content-Type value, its Content-Disposition value and its raw
// bytes. Equality covers all three.
struct TFormPart
{
    QByteArray contentType;
    QByteArray disposition;
    QByteArray body;

    bool operator==(const TFormPart& other) const
    {
        return contentType == other.contentType && disposition == other.disposition && body == other.body;
    }
};

// gtest calls this PrintTo when it shows a part in a failure message, so parts are printed as
// readable text rather than as raw bytes.
void PrintTo(const TFormPart& part, std::ostream* out)
{
    *out << "{" << part.contentType.toStdString() << " | " << part.disposition.toStdString() << " | "
         << part.body.toStdString() << "}";
}

// Expected shape of a file part: octet-stream, with both a name and a filename in the disposition.
TFormPart octetPart(const QByteArray& name, const QByteArray& filename, const QByteArray& body)
{
    return {"application/octet-stream", "form-data; name=\"" + name + "\"; filename=\"" + filename + "\"", body};
}

// Expected shape of a parameter part: UTF-8 text, with only a name in the disposition.
TFormPart textPart(const QByteArray& name, const QByteArray& body)
{
    return {"text/plain; charset=utf-8", "form-data; name=\"" + name + "\"", body};
}

// The parts of a multipart body, split at the boundary that its Content-Type names.
std::vector<TFormPart> formPartsOf(const THttpRequest& request)
{
    const QByteArray contentType = request.header("Content-Type");
    EXPECT_TRUE(contentType.startsWith("multipart/form-data")) << contentType.toStdString();
    // The 9 skips the length of "boundary=". A quoted boundary is unquoted on the next line.
    QByteArray boundary = contentType.mid(contentType.indexOf("boundary=") + 9);
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    const QByteArray& body = request.body;

    std::vector<TFormPart> parts;
    int position = body.indexOf(delimiter);
    // The body must start with the first delimiter, with no preamble before it.
    EXPECT_EQ(position, 0);
    while (position >= 0) {
        position += delimiter.size();
        // A delimiter followed directly by "--" is the closing one, and it ends the loop.
        if (body.mid(position, 2) == "--")
            break;
        // Skips the CRLF that ends the delimiter line.
        position += 2;
        // A part ends at the CRLF before the next delimiter. That CRLF belongs to the delimiter,
        // so it is not part of the body.
        const int next = body.indexOf("\r\n" + delimiter, position);
        if (next < 0) {
            ADD_FAILURE() << "a part without an end";
            break;
        }
        const QByteArray part = body.mid(position, next - position);
        const int headerEnd = part.indexOf("\r\n\r\n");
        TFormPart formPart;
        // Header lines are split on '\n' and trimmed, which removes the trailing '\r'. Names are
        // lowercased, so the case of a header name does not matter. Headers other than the two
        // kept ones are ignored.
        for (const QByteArray& line : part.left(headerEnd).split('\n')) {
            const QByteArray header = line.trimmed();
            const int colon = header.indexOf(':');
            const QByteArray name = header.left(colon).toLower();
            const QByteArray value = header.mid(colon + 1).trimmed();
            if (name == "content-type")
                formPart.contentType = value;
            else if (name == "content-disposition")
                formPart.disposition = value;
        }
        // The 4 skips the blank line (CRLF CRLF) between the headers and the body.
        formPart.body = part.mid(headerEnd + 4);
        parts.push_back(formPart);
        // next points at the CRLF, so adding 2 lands on the delimiter, which the top of the loop
        // then skips.
        position = next + 2;
    }
    return parts;
}

// Sets the parameters in the given order, so the tests can check that the sender orders them
// itself.
std::shared_ptr<TCrashReportData> dataOf(const std::vector<std::pair<QString, QString>>& parameters)
{
    auto data = std::make_shared<TCrashReportData>();
    for (const auto& [key, value] : parameters)
        data->setParameter(key, value);
    return data;
}

}

// Each case posts to its own path, so requestCount on that path sees only that case's request.
TEST(CrashReportSenderTest, FormPartsAndTheirOrder)
{
    THttpTestServer server;
    struct TFormCase
    {
        std::string name;
        QString dumpPath;
        QString sessionPath;
        std::vector<std::pair<QString, QString>> parameters;
        QByteArray dump;
        QByteArray session;
        bool includeDumps;
        std::vector<TFormPart> parts;
    };
    // Expected order: minidump, then sessiondump, then parameters sorted by key, so b,a as set is
    // sent as a,b. An empty session drops its part, but an empty dump is still sent. Without
    // includeDumps only the parameters go. Parameter names are percent-encoded (the UTF-8 bytes of
    // ä) while values stay raw UTF-8. A filename is the last component of its path,
    // percent-encoded.
    const std::vector<TFormCase> cases = {
        {"without dumps", "d.dmp", "d.dmp.session", {{"Version", "1"}}, "DUMP", "SESSION", false,
         {textPart("Version", "1")}},
        {"dump, session and parameters", "d.dmp", "d.dmp.session", {{"b", "2"}, {"a", "1"}}, "DUMP", "SESSION", true,
         {octetPart("minidump", "d.dmp", "DUMP"), octetPart("sessiondump", "d.dmp.session", "SESSION"),
          textPart("a", "1"), textPart("b", "2")}},
        {"an empty session", "d.dmp", "d.dmp.session", {{"a", "1"}}, "DUMP", "", true,
         {octetPart("minidump", "d.dmp", "DUMP"), textPart("a", "1")}},
        {"an empty dump", "d.dmp", "d.dmp.session", {}, "", "SESSION", true,
         {octetPart("minidump", "d.dmp", ""), octetPart("sessiondump", "d.dmp.session", "SESSION")}},
        {"no parameters and no dumps", "d.dmp", "d.dmp.session", {}, "DUMP", "SESSION", false, {}},
        {"names that need encoding", "d.dmp", "d.dmp.session", {{"a b", "x y"}, {"ä", "wert ü"}}, "", "", false,
         {textPart("a%20b", "x y"), textPart("%C3%A4", QString("wert ü").toUtf8())}},
        {"paths with directories", "/var/crash/sub dir/x y.dmp", "/var/crash/s/x y.dmp.session", {}, "D", "S", true,
         {octetPart("minidump", "x%20y.dmp", "D"), octetPart("sessiondump", "x%20y.dmp.session", "S")}},
    };
    int index = 0;
    for (const TFormCase& form : cases) {
        SCOPED_TRACE(form.name);
        const QString path = QStringLiteral("/upload/%1").arg(index++);
        server.setAnswer(path, THttpAnswer::ok());
        TCrashReportSender sender(form.dumpPath, form.sessionPath, dataOf(form.parameters));
        sender.sendCrashReport(form.dump, form.session, server.url(path), form.includeDumps);
        // The ASSERT stops the loop on a timeout, so a later case never reads a request that
        // belongs to an earlier one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount(path) == 1; }, GENEROUS_WAIT_MS));
        // The server keeps every request it has received. After the wait, the last one is this
        // case's.
        const THttpRequest request = server.requests().constLast();
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(formPartsOf(request), form.parts);
    }
}

TEST(CrashReportSenderTest, FailedUploadIsLoggedAndSuccessIsNot)
{
    THttpTestServer server;
    server.setAnswer("/fails", THttpAnswer::withStatus(500));
    server.setAnswer("/works", THttpAnswer::ok());
    TMessageCapture capture;
    TCrashReportSender sender("d.dmp", "d.dmp.session", dataOf({{"a", "1"}}));

    // The upload that succeeds is sent first, so its answer is not simply still on its way when
    // the single log line is counted.
    sender.sendCrashReport("DUMP", "", server.url("/works"), true);
    sender.sendCrashReport("DUMP", "", server.url("/fails"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.messages(QtCriticalMsg).isEmpty(); }, GENEROUS_WAIT_MS));
    // A successful upload logs nothing; the failure is the only line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QStringList lines = capture.messages(QtCriticalMsg);
    ASSERT_EQ(lines.size(), 1);
    // The logged text puts the reply's error string in quotes, and the server's 500 answer ends in
    // "Internal Server Error".
    EXPECT_TRUE(lines.first().startsWith("Uploading crash report failed: \"")) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().endsWith("Internal Server Error\"")) << lines.first().toStdString();
}

// Both uploads go to a path that holds its answers. Seeing two held requests at once shows that
// the second upload did not wait for the first one to finish.
TEST(CrashReportSenderTest, SecondUploadRunsBesideTheFirst)
{
    THttpTestServer server;
    server.setAnswer("/held", THttpAnswer::withStatus(500).heldUntilReleased());
    TMessageCapture capture;
    TCrashReportSender sender("d.dmp", "d.dmp.session", dataOf({{"a", "1"}}));
    // Different fill bytes let each received body be matched to the call that sent it.
    const QByteArray firstDump(100000, 'x');
    const QByteArray secondDump(100000, 'y');

    sender.sendCrashReport(firstDump, "first session", server.url("/held"), true);
    sender.sendCrashReport(secondDump, "second session", server.url("/held"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 2; }, GENEROUS_WAIT_MS));

    std::vector<std::vector<TFormPart>> bodies;
    for (const THttpRequest& request : server.requests())
        bodies.push_back(formPartsOf(request));
    const std::vector<TFormPart> first = {octetPart("minidump", "d.dmp", firstDump),
                                          octetPart("sessiondump", "d.dmp.session", "first session"),
                                          textPart("a", "1")};
    const std::vector<TFormPart> second = {octetPart("minidump", "d.dmp", secondDump),
                                           octetPart("sessiondump", "d.dmp.session", "second session"),
                                           textPart("a", "1")};
    ASSERT_EQ(bodies.size(), 2u);
    // The order of arrival is not fixed, so either order passes.
    EXPECT_TRUE((bodies[0] == first && bodies[1] == second) || (bodies[0] == second && bodies[1] == first));

    // Each failed upload logs once when its reply finishes; both forms are released
    // only after their own replies.
    server.releaseHeldRequests(1);
    // Exactly one line after releasing one request: each reply logs on its own finish and not on
    // the other's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.messages(QtCriticalMsg).size() == 1; }, GENEROUS_WAIT_MS));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    server.releaseHeldRequests();
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.messages(QtCriticalMsg).size() == 2; }, GENEROUS_WAIT_MS));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace {

// The resident memory of this process now, in KiB; -1 when unknown.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match = QRegularExpression(R"(VmRSS:\s*(\d+) kB)").match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The server streams an answer with no end, up to GUARD bytes. The sender must stop reading at its
// own limit, drop the request and log it.
TEST(CrashReportSenderTest, AnEndlessAnswerIsCutAtItsBound)
{
    THttpTestServer server;
    // The guard ends the answer only should the sender read on.
    constexpr qint64 GUARD = 128 * 1024 * 1024;
    server.setAnswer("/endless", THttpAnswer::ok("answer ").withFault(korva::testing::EHttpFault::EndlessBody, GUARD));
    TMessageCapture capture;
    const qint64 before = residentKiB();
    TCrashReportSender sender("d.dmp", "", dataOf({{"a", "1"}}));

    sender.sendCrashReport("DUMP", "", server.url("/endless"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.messages(QtCriticalMsg).isEmpty(); }, GENEROUS_WAIT_MS));
    // Memory is measured before the sender exists and again after the failure, so the difference
    // covers the whole upload.
    const qint64 grown = residentKiB() - before;
    EXPECT_EQ(capture.messages(QtCriticalMsg), QStringList {"Uploading crash report failed: \"The answer is larger than 65536 bytes\""});
    // The memory bound means something only if the first reading worked.
    EXPECT_GE(before, 0);
    // 32 * 1024 KiB is 32 MiB, well below the 128 MiB guard, so the sender did not buffer the
    // streamed answer.
    EXPECT_LT(grown, 32 * 1024) << "KiB";
    // The server stops counting the request as in flight once its connection is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.inFlight() == 0; }, GENEROUS_WAIT_MS)) << "the sender ended the request";
}

// Replies are created as children of the sender. Each one must be gone once it has finished,
// whether it succeeded or failed.
TEST(CrashReportSenderTest, EachReplyGoesWhenItEnds)
{
    THttpTestServer server;
    server.setAnswer("/fails", THttpAnswer::withStatus(500));
    server.setAnswer("/works", THttpAnswer::ok("{}"));
    TMessageCapture capture;
    TCrashReportSender sender("d.dmp", "", dataOf({{"a", "1"}}));

    sender.sendCrashReport("DUMP", "", server.url("/works"), true);
    sender.sendCrashReport("DUMP", "", server.url("/fails"), true);
    // Both replies exist right after the calls return, so sendCrashReport creates them before it
    // returns.
    ASSERT_EQ(sender.findChildren<QNetworkReply*>().size(), 2);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Deferred deletes are delivered on each check, so replies released with deleteLater
            // are gone by the time the children are counted.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return server.requests().size() == 2 && sender.findChildren<QNetworkReply*>().isEmpty();
        },
        GENEROUS_WAIT_MS));
    // Only the upload to "/fails" logs a line.
    EXPECT_EQ(capture.messages(QtCriticalMsg).size(), 1);
}

}
