/*
 * Serves scripted HTTP/1.1 answers on localhost for tests, plain or over TLS. Each accepted socket
 * becomes a TConnection that parses requests one at a time and passes them to dispatch, which logs
 * them, counts them in flight and picks an answer from the path's script or the served directory.
 * Held answers wait in m_held until releaseHeldRequests. Delivery applies the answer's delay,
 * fault, steady-line rate or trickle, and finish reports back to the server so the next pipelined
 * request can be read. THttpAnswer's builders return references, so options chain.
 */
#include "support/httptestserver.h"

#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

namespace korva::testing {

namespace {

// Only the phrase after the status code; codes not listed get the generic "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool hasHeader(const THttpHeaders& headers, const QByteArray& name)
{
    // Header names compare case-insensitively, as HTTP defines them.
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

}

THttpAnswer THttpAnswer::ok(const QByteArray& body)
{
    return withStatus(200, body);
}

THttpAnswer THttpAnswer::withStatus(int status, const QByteArray& body)
{
    THttpAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

THttpAnswer THttpAnswer::redirect(const QUrl& location, int status)
{
    // An empty answer with the address in Location; toEncoded keeps it percent-encoded.
    return withStatus(status).withHeader("Location", location.toEncoded());
}

THttpAnswer& THttpAnswer::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({ name, value });
    return *this;
}

THttpAnswer& THttpAnswer::delayedBy(int milliseconds)
{
    delayMs = milliseconds;
    return *this;
}

THttpAnswer& THttpAnswer::heldUntilReleased()
{
    held = true;
    return *this;
}

THttpAnswer& THttpAnswer::trickled(int bytesPerPiece, int intervalMs)
{
    trickleBytes = bytesPerPiece;
    trickleIntervalMs = intervalMs;
    return *this;
}

THttpAnswer& THttpAnswer::withFault(EHttpFault newFault, qint64 offset)
{
    fault = newFault;
    faultOffset = offset;
    return *this;
}

THttpAnswer& THttpAnswer::gzipped()
{
    // Compresses the body set so far, so gzipped must come after the body is chosen; the
    // Content-Length that deliver adds then counts the compressed bytes.
    body = gzipCompressed(body);
    return withHeader("Content-Encoding", "gzip");
}

QByteArray gzipCompressed(const QByteArray& bytes)
{
    z_stream stream {};
    // 16 above the window bits asks for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the largest possible output for this input, so one deflate call with
    // Z_FINISH can complete the stream.
    QByteArray compressed(static_cast<int>(deflateBound(&stream, static_cast<uLong>(bytes.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is what was actually written; the rest of the bound is cut off.
    compressed.truncate(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    // Checked after deflateEnd, so the stream is freed on this path too.
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return compressed;
}

QByteArray THttpRequest::header(const QByteArray& name) const
{
    // The first header of that name wins; an absent one gives an empty array, which toInt reads as
    // 0 for Content-Length.
    for (const auto& entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return {};
}

QString THttpRequest::path() const
{
    // The query is dropped and percent-encoding decoded, so "/a%20b.png?x=1" gives "/a b.png";
    // scripts and requestCount match on this form.
    const int query = target.indexOf('?');
    return QUrl::fromPercentEncoding(query < 0 ? target : target.left(query));
}

// A line of so many bytes a second: every few milliseconds it hands out what the rate
// allows since the last time, in even shares to the bodies that it sends. Time in which
// it sends nothing is not saved up.
class THttpTestServer::TSteadyLine : public QObject
{
public:
    // Writes a piece of the body; false once the connection is gone.
    using TWrite = std::function<bool(const QByteArray&)>;

    TSteadyLine(qint64 bytesPerSecond, QObject* parent)
        : QObject(parent)
        , m_bytesPerSecond(bytesPerSecond)
    {
        connect(&m_timer, &QTimer::timeout, this, &TSteadyLine::tick);
        m_timer.setTimerType(Qt::PreciseTimer);
    }

    void setRate(qint64 bytesPerSecond) { m_bytesPerSecond = bytesPerSecond; }

    void send(const QByteArray& body, TWrite write, std::function<void()> done)
    {
        // A sender that joins an idle line resets the budget and the clock, and the 10 ms timer
        // then runs until the last sender finishes.
        if (m_senders.empty()) {
            m_budget = 0;
            m_sinceTick.start();
            m_timer.start(TICK_MS);
        }
        m_senders.push_back(TSender {body, 0, std::move(write), std::move(done)});
    }

private:
    struct TSender
    {
        QByteArray body;
        int sent;
        TWrite write;
        std::function<void()> done;
    };

    void tick()
    {
        // The budget grows by rate times elapsed time: at 100000 bytes/s, 10 ms add 1000 bytes.
        m_budget += static_cast<double>(m_bytesPerSecond) * static_cast<double>(m_sinceTick.restart()) / 1000.0;
        // Handed out first, then written: a connection that ends within a write must
        // not change the list that is walked.
        std::vector<TSender> senders = std::move(m_senders);
        m_senders.clear();
        // Each sender gets the same whole-byte share: with 1000 bytes and three senders each may
        // write 333, and whatever goes unwritten stays in the budget.
        const double share = std::floor(m_budget / static_cast<double>(std::max<std::size_t>(senders.size(), 1)));
        std::vector<TSender> finished;
        for (TSender& sender : senders) {
            // A sender near its end takes only what it has left, and the rest of its share stays
            // in the budget.
            const int piece = static_cast<int>(std::min<double>(share, sender.body.size() - sender.sent));
            // A failed write drops the sender: it is neither kept nor finished, so its done
            // callback is not called.
            if (piece > 0 && !sender.write(sender.body.mid(sender.sent, piece)))
                continue;
            sender.sent += piece;
            m_budget -= piece;
            if (sender.sent >= sender.body.size())
                finished.push_back(std::move(sender));
            else
                m_senders.push_back(std::move(sender));
        }
        // Stops once no body is left, so the next send starts a new tick cycle.
        if (m_senders.empty())
            m_timer.stop();
        // done runs last, after the list is rebuilt, because finish can start the next request and
        // with it a new send on this line.
        for (TSender& sender : finished)
            sender.done();
    }

    static constexpr int TICK_MS = 10;

    qint64 m_bytesPerSecond;
    double m_budget = 0;
    QElapsedTimer m_sinceTick;
    QTimer m_timer;
    std::vector<TSender> m_senders;
};

// One client connection: reads requests one after the other and writes their
// answers; a request waits until the answer of the one before it is written.
class THttpTestServer::TConnection : public QObject
{
public:
    TConnection(THttpTestServer* server, QTcpSocket* socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        // Reparented, so the socket is deleted with its connection.
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &TConnection::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, &TConnection::onDisconnected);
    }

    // Answers the request that made the connection busy; called by dispatch at once, or later by
    // releaseHeldRequests.
    void deliver(const THttpAnswer& answer)
    {
        // A delayed answer is rescheduled as a copy without the delay, so the second call goes on
        // to send it.
        if (answer.delayMs > 0) {
            THttpAnswer now = answer;
            now.delayMs = 0;
            QTimer::singleShot(answer.delayMs, this, [this, now] { deliver(now); });
            return;
        }
        // The connection closed, or the request ended, while the answer waited, so there is
        // nothing to answer.
        if (!m_busy || m_closed)
            return;
        if (answer.fault == EHttpFault::DropConnection) {
            close();
            return;
        }

        QByteArray body = answer.body;
        if (answer.fault == EHttpFault::CorruptBody && !body.isEmpty()) {
            // Inverts the bits of one byte at an offset clamped into the body: an offset of 1000
            // in a 10-byte body hits byte 9.
            const int at = static_cast<int>(std::clamp<qint64>(answer.faultOffset, 0, body.size() - 1));
            body[at] = static_cast<char>(~body[at]);
        }
        // Stall and CutBody send only the first faultOffset bytes, clamped to the body's size.
        const bool partial = answer.fault == EHttpFault::Stall || answer.fault == EHttpFault::CutBody;
        if (partial)
            body.truncate(static_cast<int>(std::clamp<qint64>(answer.faultOffset, 0, body.size())));

        const bool endless = answer.fault == EHttpFault::EndlessBody;
        if (endless)
            m_closeAfterAnswer = true;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
        // The announced length is that of the full body even when a fault sends less, so the
        // client sees a short body; an endless body announces no length and ends only with the
        // connection.
        if (!hasHeader(answer.headers, "Content-Length") && !endless)
            head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        for (const auto& header : answer.headers)
            head += header.first + ": " + header.second + "\r\n";
        head += m_closeAfterAnswer ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        head += "\r\n";
        m_socket->write(head);
        // HEAD gets the same head, Content-Length included, but no body.
        if (m_headOnly)
            body.clear();
        if (endless && !m_headOnly) {
            // An empty body is repeated as a single zero byte.
            sendEndlessly(body.isEmpty() ? QByteArray(1, '\0') : body, answer.faultOffset);
            return;
        }
        // A steady line takes over the writing; the QPointer lets its callbacks notice that the
        // connection was deleted in the meantime.
        if (TSteadyLine* line = m_server->steadyLine(answer.steadyLine); line && !body.isEmpty()) {
            const QPointer<TConnection> self(this);
            const EHttpFault fault = answer.fault;
            line->send(
                body,
                [self](const QByteArray& piece) {
                    if (!self || self->m_closed)
                        return false;
                    self->m_socket->write(piece);
                    return true;
                },
                [self, fault] {
                    if (self && !self->m_closed)
                        self->finish(fault);
                });
            return;
        }
        if (answer.trickleBytes > 0 && !body.isEmpty()) {
            trickle(body, answer);
            return;
        }
        m_socket->write(body);
        finish(answer.fault);
    }

private:
    void trickle(const QByteArray& body, const THttpAnswer& answer)
    {
        auto* timer = new QTimer(this);
        // sent is a counter carried from one tick to the next by the mutable lambda.
        connect(timer, &QTimer::timeout, this, [this, timer, body, answer, sent = 0]() mutable {
            if (m_closed) {
                timer->stop();
                return;
            }
            m_socket->write(body.mid(sent, answer.trickleBytes));
            sent += answer.trickleBytes;
            // With 10 bytes a piece, a 25-byte body goes out over three ticks as 10, 10 and 5
            // bytes.
            if (sent < body.size())
                return;
            timer->stop();
            timer->deleteLater();
            finish(answer.fault);
        });
        timer->start(answer.trickleIntervalMs);
    }

    // Keeps a little ahead of the client: more goes out whenever the socket has
    // handed most of what it holds to the system.
    void sendEndlessly(const QByteArray& body, qint64 limit)
    {
        QByteArray piece;
        // Repeats the body until the piece reaches 256 KiB, so each write is large however short
        // the body is.
        while (piece.size() < ENDLESS_PIECE_SIZE)
            piece += body;
        // Shared, so the count lives on between bytesWritten signals.
        auto sent = std::make_shared<qint64>(0);
        const auto refill = [this, piece, limit, sent] {
            while (!m_closed && m_socket->bytesToWrite() < ENDLESS_PIECE_SIZE) {
                // A positive limit closes the connection after that many bytes; 0 or less sends
                // until the client goes away.
                if (limit > 0 && *sent >= limit) {
                    close();
                    return;
                }
                // The last piece is cut to what the limit leaves.
                const QByteArray next = limit > 0 ? piece.left(static_cast<int>(std::min<qint64>(piece.size(), limit - *sent))) : piece;
                m_socket->write(next);
                *sent += next.size();
            }
        };
        connect(m_socket, &QTcpSocket::bytesWritten, this, refill);
        refill();
    }

    static constexpr int ENDLESS_PIECE_SIZE = 256 * 1024;

    // What follows once the body (or its part) is out.
    void finish(EHttpFault fault)
    {
        // Only complete answers count as answered; a corrupted body still went out in full.
        if (fault == EHttpFault::None || fault == EHttpFault::CorruptBody)
            m_server->answerSent(m_target);
        // A stalled answer leaves the connection busy and open, so nothing more is read from it.
        if (fault == EHttpFault::Stall)
            return;
        if (fault == EHttpFault::CutBody || m_closeAfterAnswer) {
            close();
            return;
        }
        // Frees the connection and reads any request already buffered behind this one.
        m_busy = false;
        m_server->requestEnded();
        readRequests();
    }

    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        readRequests();
    }

    void onDisconnected()
    {
        // close() and the socket's own signal can both arrive here; only the first counts.
        if (m_closed)
            return;
        m_closed = true;
        // A request ended by disconnection still leaves the in-flight count.
        if (m_busy) {
            m_busy = false;
            m_server->requestEnded();
        }
        // deleteLater, since this can run inside a socket signal or under a close() called from
        // the connection's own methods.
        deleteLater();
    }

    void close()
    {
        m_socket->disconnectFromHost();
        // An unconnected socket reports no disconnection.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected();
    }

    void readRequests()
    {
        // One request at a time: the loop stops while an answer is pending and resumes from
        // finish.
        while (!m_busy && !m_closed) {
            const int headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            THttpRequest request;
            // Lines are split at '\n' and trimmed, so "\r\n" endings work.
            const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            // A request line that is not exactly method, target and version gets 400, and the
            // connection is closed.
            if (requestLine.size() != 3) {
                m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                close();
                return;
            }
            request.method = requestLine[0];
            request.target = requestLine[1];
            for (int i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const int colon = line.indexOf(':');
                // Lines without a colon, or starting with one, are ignored.
                if (colon > 0)
                    request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
            }
            const int bodyLength = request.header("Content-Length").toInt();
            // Waits for the whole body; 4 is the length of the blank line that ends the head.
            if (m_buffer.size() < headEnd + 4 + bodyLength)
                return;
            request.body = m_buffer.mid(headEnd + 4, bodyLength);
            m_buffer.remove(0, headEnd + 4 + bodyLength);

            const QByteArray connection = request.header("Connection").toLower();
            // The connection closes after the answer when the client asks for it, or for HTTP/1.0
            // unless the client asks for keep-alive.
            m_closeAfterAnswer = connection == "close" || (requestLine[2] == "HTTP/1.0" && connection != "keep-alive");
            m_headOnly = request.method == "HEAD";
            m_target = request.target;
            m_busy = true;
            // dispatch can answer synchronously, in which case finish has already read the
            // following requests before this call returns.
            m_server->dispatch(this, request);
        }
    }

    THttpTestServer* m_server;
    QTcpSocket* m_socket;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_closed = false;
    bool m_closeAfterAnswer = false;
    bool m_headOnly = false;
    QByteArray m_target;
};

// Hands out each connection as a socket whose server handshake has begun; what it reads
// and writes is the plain text, so a connection serves it as any other.
class THttpTestServer::TTlsServer : public QTcpServer
{
public:
    TTlsServer(const TTlsIdentity& identity, QObject* parent)
        : QTcpServer(parent)
        , m_certificate(readFile(identity.certificatePath))
    {
        const QByteArray key = readFile(identity.keyPath);
        // openssl makes EC or RSA keys, as asked.
        m_key = QSslKey(key, QSsl::Ec);
        // A key that is not EC reads as null, so RSA is tried next.
        if (m_key.isNull())
            m_key = QSslKey(key, QSsl::Rsa);
        if (m_certificate.isNull() || m_key.isNull())
            throw std::runtime_error("the test server cannot read its TLS identity " + identity.certificatePath.toStdString());
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        // A descriptor the socket cannot take is dropped.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // Clients present no certificate to check.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
        // Queued before the handshake ends; nextPendingConnection hands it out as a QTcpSocket.
        addPendingConnection(socket);
    }

private:
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the test server cannot read " + path.toStdString());
        return file.readAll();
    }

    QSslCertificate m_certificate;
    QSslKey m_key;
};

THttpTestServer::THttpTestServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    listen();
}

THttpTestServer::THttpTestServer(const TTlsIdentity& identity, QObject* parent)
    : QObject(parent)
    , m_server(new TTlsServer(identity, this))
    , m_tls(true)
{
    listen();
}

void THttpTestServer::listen()
{
    connect(m_server, &QTcpServer::newConnection, this, &THttpTestServer::onNewConnection);
    // Port 0 asks the system for a free port; port() and url() report the one it chose.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the test server cannot listen: " + m_server->errorString().toStdString());
}

THttpTestServer::~THttpTestServer() = default;

quint16 THttpTestServer::port() const
{
    return m_server->serverPort();
}

QUrl THttpTestServer::url(const QString& pathWithQuery) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(port()).arg(pathWithQuery));
}

void THttpTestServer::serveDirectory(const QString& directory)
{
    m_directory = directory;
}

void THttpTestServer::setAnswer(const QString& path, const THttpAnswer& answer)
{
    setAnswers(path, { answer });
}

void THttpTestServer::setAnswers(const QString& path, const QList<THttpAnswer>& answers)
{
    // Replaces any earlier script for the path and starts again at its first answer.
    m_scripts[path] = TScript { answers, 0 };
}

void THttpTestServer::setSteadyLine(const QString& rule, qint64 bytesPerSecond)
{
    TSteadyLine* line = m_lines.value(rule);
    if (bytesPerSecond <= 0) {
        // Bodies under way go on at the rate they had.
        m_lines.remove(rule);
        return;
    }
    // A new rate takes effect from the next tick, for bodies already under way as well.
    if (line)
        line->setRate(bytesPerSecond);
    else
        m_lines.insert(rule, new TSteadyLine(bytesPerSecond, this));
}

THttpTestServer::TSteadyLine* THttpTestServer::steadyLine(const QString& rule) const
{
    // A null rule means the answer uses no line.
    return rule.isNull() ? nullptr : m_lines.value(rule);
}

QList<THttpRequest> THttpTestServer::requests() const
{
    return m_requests;
}

QStringList THttpTestServer::requestTargets() const
{
    QStringList targets;
    for (const auto& request : m_requests)
        targets.append(QString::fromUtf8(request.target));
    return targets;
}

int THttpTestServer::requestCount(const QString& path) const
{
    // Counts by decoded path without the query, so "/a.png?x=1" counts for "/a.png".
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [&](const THttpRequest& request) { return request.path() == path; }));
}

QStringList THttpTestServer::answeredTargets() const
{
    return m_answered;
}

void THttpTestServer::answerSent(const QByteArray& target)
{
    m_answered.append(QString::fromUtf8(target));
}

int THttpTestServer::inFlight() const
{
    return m_inFlight;
}

int THttpTestServer::peakInFlight() const
{
    return m_peakInFlight;
}

int THttpTestServer::connectionCount() const
{
    return m_connectionCount;
}

int THttpTestServer::heldCount() const
{
    // Entries whose connection is gone stay in m_held but no longer count.
    return static_cast<int>(std::count_if(m_held.begin(), m_held.end(), [](const THeld& held) { return !held.connection.isNull(); }));
}

int THttpTestServer::releaseHeldRequests(int count)
{
    int released = 0;
    // A negative count releases all; entries with a dead connection are dropped without counting.
    while (!m_held.isEmpty() && (count < 0 || released < count)) {
        const THeld held = m_held.takeFirst();
        if (!held.connection)
            continue;
        ++released;
        held.connection->deliver(held.answer);
    }
    return released;
}

void THttpTestServer::onNewConnection()
{
    // Takes every pending socket; each TConnection is owned by the server as its QObject parent.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        new TConnection(this, socket);
    }
}

void THttpTestServer::dispatch(TConnection* connection, const THttpRequest& request)
{
    m_requests.append(request);
    // Counted before the answer is chosen; requestEnded lowers it when the answer finishes or the
    // connection drops, and the peak keeps the highest value.
    m_peakInFlight = std::max(m_peakInFlight, ++m_inFlight);
    const THttpAnswer answer = answerFor(request);
    if (answer.held) {
        m_held.append({ connection, answer });
        return;
    }
    connection->deliver(answer);
}

void THttpTestServer::requestEnded()
{
    --m_inFlight;
}

THttpAnswer THttpTestServer::answerFor(const THttpRequest& request)
{
    THttpAnswer answer;
    // The raw target with its query is tried first, then the decoded path; a script for
    // "/a.png?v=2" matches only that query.
    auto script = m_scripts.find(QString::fromUtf8(request.target));
    if (script == m_scripts.end())
        script = m_scripts.find(request.path());
    if (script != m_scripts.end() && !script->answers.isEmpty()) {
        // Answers are used in order and the last one repeats: with two answers, the third request
        // gets the second.
        const int index = std::min(script->next, static_cast<int>(script->answers.size()) - 1);
        ++script->next;
        answer = script->answers[index];
    } else {
        answer = answerFromDirectory(request.path());
    }
    const QString path = request.path();
    // The longest rule that prefixes the path wins: with "/" and "/big" both set, "/big/file" uses
    // "/big".
    for (auto line = m_lines.constBegin(); line != m_lines.constEnd(); ++line) {
        if (path.startsWith(line.key()) && (answer.steadyLine.isNull() || line.key().size() > answer.steadyLine.size()))
            answer.steadyLine = line.key();
    }
    return answer;
}

THttpAnswer THttpTestServer::answerFromDirectory(const QString& path) const
{
    const THttpAnswer notFound = THttpAnswer::withStatus(404, "Not Found");
    // Without a served directory, or for a path with a ".." segment, the answer is 404.
    if (m_directory.isEmpty() || path.split('/').contains(QStringLiteral("..")))
        return notFound;
    QFile file(m_directory + '/' + path);
    // Only regular files are served; directories and missing files give 404.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return notFound;
    return THttpAnswer::ok(file.readAll());
}

}
