/*
 * Tests two pieces that work together: the HTTP sender that posts a JSON document and reports the
 * network error and raw body, and the uploader that uses it and reads the server's JSON answer.
 * Each test starts a local test server, posts `sampleDocument`, waits on a QSignalSpy for
 * `finished`, and then checks the signal's arguments. For the uploader it also checks the error
 * code and message it keeps. Those stay set until the next post replaces them.
 */
#include "shared/net/jsondocumentuploaderbase.h"

#include "shared/net/jsondocumenthttppostsender.h"
#include "support/httptestserver.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using korva::testing::EHttpFault;
using korva::testing::THttpAnswer;
using korva::testing::THttpTestServer;
using shared::TJsonDocumentHttpPostSender;
using shared::TJsonDocumentUploaderBase;

namespace {

// `GENEROUS_WAIT_MS` bounds each spy wait in the test, while `ANSWER_DEADLINE` is what the sender
// itself is given for an answer.
constexpr int GENEROUS_WAIT_MS = 30000;
constexpr std::chrono::milliseconds ANSWER_DEADLINE {30000};

// QSignalSpy can only record signal arguments whose type the meta-type system knows, so the
// `NetworkError` argument of `finished` is registered during static initialization, before any
// test runs.
const bool typesRegistered = (qRegisterMetaType<QNetworkReply::NetworkError>(), true);

// The keys are inserted out of order. QJsonObject keeps them sorted, so the posted body lists
// "list", "name", "nested".
QJsonDocument sampleDocument()
{
    QJsonObject object;
    object.insert("name", "Debian GNU/Linux 12 (bookworm)");
    object.insert("list", QJsonArray {1, 2, 3});
    object.insert("nested", QJsonObject {{"a", true}, {"b", 2.5}});
    return QJsonDocument(object);
}

TEST(TJsonDocumentHttpPostSender, PostsTheCompactDocumentAsJsonFormField)
{
    THttpTestServer server;
    server.setAnswer("/upload", THttpAnswer::ok("raw answer"));
    TJsonDocumentHttpPostSender sender(nullptr, ANSWER_DEADLINE);
    QSignalSpy finished(&sender, &TJsonDocumentHttpPostSender::finished);

    // The query "?x=1" must reach the server unchanged as part of the request target.
    sender.post(server.url("/upload?x=1"), sampleDocument());
    ASSERT_TRUE(finished.wait(GENEROUS_WAIT_MS));
    // Argument 0 of the sender's `finished` is the network error and argument 2 the raw answer
    // body; argument 1 is not checked here.
    EXPECT_EQ(finished.at(0).at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::NoError);
    EXPECT_EQ(finished.at(0).at(2).toByteArray(), QByteArray("raw answer"));

    ASSERT_EQ(server.requests().size(), 1);
    const korva::testing::THttpRequest request = server.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.target, QByteArray("/upload?x=1"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("Content-Disposition"), QByteArray("form-data; name=\"metadata\""));
    // The size pins the header exactly: 10 bytes for "form-data;", one space, 5 for "name=" and 10
    // for the quoted name give 26.
    EXPECT_EQ(request.header("Content-Disposition").size(), 26);
    // The body is the compact form: no whitespace, keys in sorted order.
    EXPECT_EQ(request.body, QByteArray(R"json({"list":[1,2,3],"name":"Debian GNU/Linux 12 (bookworm)","nested":{"a":true,"b":2.5}})json"));
}

// One server answer (or none) together with what the uploader must report for it.
struct TAnswerCase
{
    const char* name;
    std::optional<THttpAnswer> answer; // none: nothing listens
    bool successful;
    int errorCode;
    QString errorMessage; // "*": any non-empty text
    std::optional<QJsonDocument> document;
};

TEST(TJsonDocumentUploaderBase, ReadsTheServersAnswer)
{
    // Read from the table: any parsable JSON with no nonzero integer "errorCode" succeeds, arrays
    // included, and 1.5 counts as 0. A non-string "errorMessage" gives an empty message.
    // Unparsable or empty bodies give -100 with some text. An HTTP 500, a refused connection or a
    // cut-off answer keep code 0 with a message and a null document.
    const std::vector<TAnswerCase> cases {
        {"accepted", THttpAnswer::ok(R"({"errorCode":0})"), true, 0, "", QJsonDocument(QJsonObject {{"errorCode", 0}})},
        {"refused", THttpAnswer::ok(R"({"errorCode":7,"errorMessage":"T"})"), false, 7, "T",
            QJsonDocument(QJsonObject {{"errorCode", 7}, {"errorMessage", "T"}})},
        {"refusedWithoutMessage", THttpAnswer::ok(R"({"errorCode":3,"errorMessage":5})"), false, 3, "",
            QJsonDocument(QJsonObject {{"errorCode", 3}, {"errorMessage", 5}})},
        {"noErrorCode", THttpAnswer::ok("{}"), true, 0, "", QJsonDocument(QJsonObject())},
        {"fractionalCodeCountsAsZero", THttpAnswer::ok(R"({"errorCode":1.5})"), true, 0, "", QJsonDocument(QJsonObject {{"errorCode", 1.5}})},
        {"arrayIsAccepted", THttpAnswer::ok("[1,2]"), true, 0, "", QJsonDocument(QJsonArray {1, 2})},
        {"notJson", THttpAnswer::ok("not json"), false, -100, "*", QJsonDocument()},
        {"emptyBody", THttpAnswer::ok(""), false, -100, "*", QJsonDocument()},
        {"serverError", THttpAnswer::withStatus(500, R"({"errorCode":0})"), false, 0, "*", QJsonDocument()},
        {"closedPort", std::nullopt, false, 0, "*", QJsonDocument()},
        // Cut off at the sender's bound: a network failure, not an unparsable answer.
        {"endlessAnswerIsCut", THttpAnswer::ok().withFault(EHttpFault::EndlessBody, 64 * 1024 * 1024), false, 0, "*", QJsonDocument()},
    };
    // Each case gets its own server and uploader, so no answer or error carries over from the case
    // before.
    for (const TAnswerCase& c : cases) {
        THttpTestServer server;
        QUrl url = server.url("/upload");
        std::unique_ptr<THttpTestServer> closed;
        if (c.answer) {
            server.setAnswer("/upload", *c.answer);
        } else {
            // A second server is started only to obtain a port, then destroyed, so the URL points
            // at a port where nothing listens.
            closed = std::make_unique<THttpTestServer>();
            url = closed->url("/upload");
            closed.reset(); // connection refused from now on
        }
        // The uploader takes shared ownership of the sender it posts through.
        TJsonDocumentUploaderBase uploader(std::make_shared<TJsonDocumentHttpPostSender>(nullptr, ANSWER_DEADLINE), nullptr);
        QSignalSpy finished(&uploader, &TJsonDocumentUploaderBase::finished);

        uploader.post(url, sampleDocument());
        // The loop runs inside one test, so each assertion carries the case name to tell the
        // failing case apart.
        ASSERT_TRUE(finished.wait(GENEROUS_WAIT_MS)) << c.name;
        ASSERT_EQ(finished.size(), 1) << c.name;
        EXPECT_EQ(finished.at(0).at(0).toBool(), c.successful) << c.name;
        // Every case sets `document`, so dereferencing it here never reads an empty optional.
        EXPECT_EQ(finished.at(0).at(1).value<QJsonDocument>(), *c.document) << c.name;
        EXPECT_EQ(uploader.getErrorCode(), c.errorCode) << c.name;
        // "*" asks only for a non-empty message, since that text comes from the network layer or
        // the JSON parser rather than from the answer.
        if (c.errorMessage == "*")
            EXPECT_FALSE(uploader.getErrorMessage().isEmpty()) << c.name;
        else
            EXPECT_EQ(uploader.getErrorMessage(), c.errorMessage) << c.name;
    }
}

// The server hands out the two answers in turn. The second, successful post must clear the code 7
// and the text "T" left by the first.
TEST(TJsonDocumentUploaderBase, NewAnswerReplacesTheLastOne)
{
    THttpTestServer server;
    server.setAnswers("/upload", {THttpAnswer::ok(R"({"errorCode":7,"errorMessage":"T"})"), THttpAnswer::ok("{}")});
    TJsonDocumentUploaderBase uploader(std::make_shared<TJsonDocumentHttpPostSender>(nullptr, ANSWER_DEADLINE), nullptr);
    QSignalSpy finished(&uploader, &TJsonDocumentUploaderBase::finished);

    uploader.post(server.url("/upload"), sampleDocument());
    ASSERT_TRUE(finished.wait(GENEROUS_WAIT_MS));
    EXPECT_EQ(uploader.getErrorCode(), 7);
    uploader.post(server.url("/upload"), sampleDocument());
    ASSERT_TRUE(finished.wait(GENEROUS_WAIT_MS));
    // The spy now holds two emissions, and the second post's result is at index 1.
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    EXPECT_EQ(uploader.getErrorCode(), 0);
    EXPECT_TRUE(uploader.getErrorMessage().isEmpty());
}

// Without a sender the uploader emits nothing. The count is read at once, without running the
// event loop, so nothing is sent to port 1.
TEST(TJsonDocumentUploaderBase, WithoutASenderNothingIsSent)
{
    TJsonDocumentUploaderBase uploader(nullptr, nullptr);
    QSignalSpy finished(&uploader, &TJsonDocumentUploaderBase::finished);
    uploader.post(QUrl("http://127.0.0.1:1/upload"), sampleDocument());
    EXPECT_EQ(finished.size(), 0);
}

}
