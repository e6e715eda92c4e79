#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTcpServer;

namespace korva::testing {

// A small HTTP/1.1 server for network tests. It listens on 127.0.0.1 only, on a
// port the system picks, and runs in the thread (and event loop) that creates it,
// so a test drives it simply by waiting, e.g. with QTest::qWaitFor or
// QSignalSpy::wait.
//
//     THttpTestServer server;
//     server.serveDirectory(publishedDirectory);                  // GET /a/b.bin -> <dir>/a/b.bin
//     server.setAnswer("/config.json", THttpAnswer::ok(json));   // a scripted answer
//     server.setAnswers("/flaky", { THttpAnswer::withStatus(500), // fails twice, then succeeds;
//                                   THttpAnswer::withStatus(500), // the last answer repeats
//                                   THttpAnswer::ok("done") });
//     server.setAnswer("/slow", THttpAnswer::ok(body).withFault(EHttpFault::Stall, 100));
//     pool.Submit(server.url("/config.json"));
//     ...
//     EXPECT_LE(server.peakInFlight(), 2);
//     EXPECT_EQ(server.requestTargets(), (QStringList { "/config.json", "/flaky" }));
//
// A request is answered from the script of its target with query, else of its
// decoded path, else from the served directory, else with 404. Connections are kept
// alive as QNetworkAccessManager expects (it opens up to six per host) unless the
// client asks to close. Request bodies are read by their Content-Length.
//
// A request counts as in flight from the moment it has been received until its
// answer has been written whole or its connection has closed; peakInFlight() is the
// most that were in flight at once. A held answer is kept back until the test calls
// releaseHeldRequests(), which makes concurrency checks independent of timing. A
// trickled answer sends its body slowly, piece by piece, for a download that is slow
// but alive; an endless one sends it as fast as the client takes it. A gzipped answer
// is compressed whatever the client asked for, as some servers and proxies do. A
// steady line sends the bodies of every answer whose path starts with its rule at a
// rate of so many bytes a second, shared evenly by the answers that it sends at once,
// as a thin line to a server does:
//
//     server.setSteadyLine("/cdn/", 4096);   // every answer below /cdn/ shares 4 KiB/s
//
// Given a TLS identity it serves https instead, with the same scripts: every connection
// starts with the server's handshake, and a client that refuses the certificate ends
// it before any request arrives (see testcertificate.h for identities made by openssl).

enum class EHttpFault
{
    None,
    // The head and the first faultOffset bytes of the body, then nothing; the
    // connection stays open until the client gives up.
    Stall,
    // The head with the full Content-Length, the first faultOffset bytes of the body
    // (fewer than the body has), then the connection closes.
    CutBody,
    // The whole body with the byte at faultOffset inverted.
    CorruptBody,
    // The connection closes without an answer.
    DropConnection,
    // The head without a Content-Length, then the body over and over for as long as
    // the client reads (a zero byte when the body is empty); when faultOffset is
    // above 0 the connection closes after that many bytes, so that a client that
    // never stops reading still ends.
    EndlessBody,
};

using THttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct THttpAnswer
{
    int status = 200;
    QByteArray body;
    // Sent after the server's own Content-Length (left out when given here).
    THttpHeaders headers;
    int delayMs = 0;
    bool held = false;
    // When set, the body goes out in pieces of this many bytes, one per interval.
    int trickleBytes = 0;
    int trickleIntervalMs = 0;
    EHttpFault fault = EHttpFault::None;
    qint64 faultOffset = 0;
    // The rule of the steady line that sends the body; set by the server.
    QString steadyLine;

    static THttpAnswer ok(const QByteArray& body = {});
    static THttpAnswer withStatus(int status, const QByteArray& body = {});
    static THttpAnswer redirect(const QUrl& location, int status = 302);

    THttpAnswer& withHeader(const QByteArray& name, const QByteArray& value);
    THttpAnswer& delayedBy(int milliseconds);
    THttpAnswer& heldUntilReleased();
    THttpAnswer& trickled(int bytesPerPiece, int intervalMs);
    THttpAnswer& withFault(EHttpFault fault, qint64 offset = 0);
    // The body as gzip with "Content-Encoding: gzip", whatever the request asked for.
    THttpAnswer& gzipped();
};

// The bytes in the gzip format, as a server that compresses sends them.
QByteArray gzipCompressed(const QByteArray& bytes);

struct THttpRequest
{
    QByteArray method;
    // Path with query, as sent.
    QByteArray target;
    THttpHeaders headers;
    QByteArray body;

    // The value of a header, names compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // The percent-decoded path without the query.
    QString path() const;
};

// A server's certificate and its private key, as PEM files.
struct TTlsIdentity
{
    QString certificatePath;
    QString keyPath;
};

class THttpTestServer : public QObject
{
    Q_OBJECT
public:
    // Throws std::runtime_error when it cannot listen.
    explicit THttpTestServer(QObject* parent = nullptr);
    // The https variant; throws std::runtime_error also when the identity cannot be read.
    explicit THttpTestServer(const TTlsIdentity& identity, QObject* parent = nullptr);
    ~THttpTestServer() override;

    quint16 port() const;
    // http://127.0.0.1:<port> (https for the TLS variant) followed by the given path
    // (with query, if any).
    QUrl url(const QString& pathWithQuery) const;

    void serveDirectory(const QString& directory);
    // Every request of the path gets this answer.
    void setAnswer(const QString& path, const THttpAnswer& answer);
    // The requests of the path get these answers in turn; the last one repeats.
    void setAnswers(const QString& path, const QList<THttpAnswer>& answers);
    // The bodies of the answers to every request whose decoded path starts with the rule
    // go out through one line of this many bytes a second (a longer rule wins); zero
    // or less removes the line.
    void setSteadyLine(const QString& rule, qint64 bytesPerSecond);

    // Every request received so far, in the order of arrival.
    QList<THttpRequest> requests() const;
    QStringList requestTargets() const;
    // Requests whose decoded path (query ignored) is the given one.
    int requestCount(const QString& path) const;
    // The targets of the requests whose answer has gone out whole (handed to the
    // connection), in that order.
    QStringList answeredTargets() const;
    int inFlight() const;
    int peakInFlight() const;
    int connectionCount() const;
    int heldCount() const;
    // Answers the oldest held requests, all of them by default; returns how many.
    int releaseHeldRequests(int count = -1);

private:
    class TConnection;
    class TSteadyLine;
    class TTlsServer;
    friend class TConnection;

    struct TScript
    {
        QList<THttpAnswer> answers;
        int next = 0;
    };
    struct THeld
    {
        QPointer<TConnection> connection;
        THttpAnswer answer;
    };

    void listen();
    void onNewConnection();
    void dispatch(TConnection* connection, const THttpRequest& request);
    void requestEnded();
    void answerSent(const QByteArray& target);
    TSteadyLine* steadyLine(const QString& rule) const;
    THttpAnswer answerFor(const THttpRequest& request);
    THttpAnswer answerFromDirectory(const QString& path) const;

    QTcpServer* m_server;
    bool m_tls = false;
    QString m_directory;
    QMap<QString, TScript> m_scripts;
    QMap<QString, TSteadyLine*> m_lines;
    QList<THttpRequest> m_requests;
    QStringList m_answered;
    QList<THeld> m_held;
    int m_inFlight = 0;
    int m_peakInFlight = 0;
    int m_connectionCount = 0;
};

}
