/*
 * Tests the RPC service's framing over local TCP: each message is a 4-byte big-endian length
 * followed by a compact JSON body. `TRecordingServer` and `TRecordingClient` record what
 * `onMessageReceived` delivers. `TPlainPeer` drives a raw `QTcpSocket` to check how frames are cut
 * and how bad frames are handled. Root-only tests fork a child that runs as user 65534 and check
 * that server and client both refuse a peer of another user. All waiting runs the Qt event loop,
 * because server and client do their reading there.
 */
#include "shared/rpc/rpcservice.h"

#include "support/messagecapture.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using korva::testing::TMessageCapture;
using shared::TRPCServiceClient;
using shared::TRPCServiceConnection;
using shared::TRPCServiceError;
using shared::TRPCServiceServer;

namespace {

constexpr int GENEROUS_WAIT_MS = 30000;
// Used as both the user id and the group id of the child process.
constexpr uid_t NOBODY = 65534;

// Runs the event loop until the condition holds or 30 s pass, and returns whether it held.
template <typename Condition>
bool waitUntil(Condition condition)
{
    return QTest::qWaitFor(condition, GENEROUS_WAIT_MS);
}

// `fromJson` gives a null document for text that does not parse, which tests compare against.
QJsonDocument json(const char* text)
{
    return QJsonDocument::fromJson(text);
}

// Writes the low 32 bits of length most significant byte first, e.g. 7 gives 00 00 00 07 and -2
// gives ff ff ff fe.
QByteArray lengthBytes(qint64 length)
{
    QByteArray bytes(4, '\0');
    for (int index = 0; index < 4; ++index)
        bytes[index] = char(quint32(length) >> (8 * (3 - index)));
    return bytes;
}

// Prefixes the body with its size, so the 7-byte body {"a":1} gets the length 00 00 00 07.
QByteArray frame(const QByteArray& body)
{
    return lengthBytes(body.size()) + body;
}

class TRecordingServer : public TRPCServiceServer
{
public:
    // The server is constructed with 0 as its port; tests read the port to connect to from
    // `port()`.
    TRecordingServer()
        : TRPCServiceServer(0, nullptr)
    {
    }
    std::vector<QJsonDocument> messages;

protected:
    // Appends every delivered document, so the vector keeps arrival order.
    void onMessageReceived(TRPCServiceConnection*, const QJsonDocument& message) override
    {
        messages.push_back(message);
    }
};

class TRecordingClient : public TRPCServiceClient
{
public:
    TRecordingClient()
        : TRPCServiceClient(nullptr)
    {
    }
    using TRPCServiceClient::onConnectionTimerTimeout;
    std::vector<QJsonDocument> messages;

protected:
    void onMessageReceived(TRPCServiceConnection*, const QJsonDocument& message) override
    {
        messages.push_back(message);
    }
};

// A plain socket connected to the server, with the server's side of it.
struct TPlainPeer
{
    // Waits both for the socket to connect and for the server to report its side of the
    // connection. The server's side is kept in a QPointer, which turns null once that connection
    // object is destroyed.
    explicit TPlainPeer(TRPCServiceServer& server)
    {
        QSignalSpy established(&server, &TRPCServiceServer::connectionEstablished);
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        EXPECT_TRUE(socket.waitForConnected(GENEROUS_WAIT_MS));
        EXPECT_TRUE(waitUntil([&] { return established.count() == 1; }));
        if (!established.isEmpty())
            connection = established.first().first().value<TRPCServiceConnection*>();
    }

    // What the kernel does not take at once goes out from the event loop, which the
    // server needs as well.
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    QTcpSocket socket;
    QPointer<TRPCServiceConnection> connection;
};

uint16_t closedPort()
{
    // Listening on port 0 gets a free port from the system. Closing the probe leaves nothing
    // listening there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

// Runs body in a child process under the nobody user and returns the child's id. The
// parent has threads, so the child makes system calls only.
pid_t runAsNobody(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        // Never outlives a test that went wrong.
        alarm(60);
        // Groups go first and the user id last, because once the user is no longer root the group
        // changes are refused. Exit code 90 marks a failed drop.
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, NOBODY) != 0
            || syscall(SYS_setuid, NOBODY) != 0)
            _exit(90);
        // The body's return value becomes the exit code. `_exit` ends the child without running
        // the parent's exit handlers.
        _exit(body());
    }
    return child;
}

// The child's exit code; 100 and more for a signal or a child that does not end.
int exitCodeOf(pid_t child)
{
    int status = 0;
    // Polls with WNOHANG while the event loop keeps running, for up to 60 s. A child still running
    // then is killed, reaped and reported as 200.
    if (!QTest::qWaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 2 * GENEROUS_WAIT_MS)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return 200;
    }
    // A child ended by a signal gives 100 plus its number, e.g. SIGALRM from the alarm gives 114.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Port and address must be in network byte order.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Reads until the other end closes; true when nothing came before that.
bool closedWithoutData(int descriptor)
{
    char buffer[64];
    // One blocking read suffices: it returns 0 at end of stream and a positive count as soon as
    // any byte arrives.
    return read(descriptor, buffer, sizeof buffer) <= 0;
}

}

// Both frames arrive in one buffer, so the server must split it after the first body and keep the
// rest for the second message.
TEST(RPCServiceTest, TwoFramesInOneWriteGiveTwoMessagesInOrder)
{
    TRecordingServer server;
    TPlainPeer peer(server);
    peer.send(frame(R"({"n":1})") + frame(R"({"n":2})"));
    ASSERT_TRUE(waitUntil([&] { return server.messages.size() == 2; }));
    EXPECT_EQ(server.messages[0], json(R"({"n":1})"));
    EXPECT_EQ(server.messages[1], json(R"({"n":2})"));
}

TEST(RPCServiceTest, FrameSentByteByByteGivesOneMessage)
{
    TRecordingServer server;
    TPlainPeer peer(server);
    ASSERT_TRUE(peer.connection);
    // More than one data signal shows the bytes really arrived in separate reads rather than all
    // at once.
    QSignalSpy data(peer.connection.data(), &TRPCServiceConnection::newDataReceived);
    const QByteArray bytes = frame(R"({"text":"byte by byte"})");
    for (int index = 0; index < bytes.size(); ++index) {
        peer.send(bytes.mid(index, 1));
        // Give the server a chance to read each byte on its own.
        QTest::qWait(5);
        // Until the last byte is in, a partial frame must not produce a message.
        if (index + 1 < bytes.size()) {
            EXPECT_TRUE(server.messages.empty()) << index;
        }
    }
    ASSERT_TRUE(waitUntil([&] { return server.messages.size() == 1; }));
    EXPECT_EQ(server.messages[0], json(R"({"text":"byte by byte"})"));
    EXPECT_GT(data.count(), 1);
}

TEST(RPCServiceTest, WireBytesOfASmallMessage)
{
    TRecordingServer server;
    TPlainPeer peer(server);
    ASSERT_TRUE(peer.connection);
    // A null document has no frame and sends nothing.
    peer.connection->sendMessage(QJsonDocument());
    peer.connection->sendMessage(json(R"({"a":1})"));
    // The explicit size of 11 (4 length bytes and 7 of body) keeps the NUL bytes, which would
    // otherwise end the literal.
    const QByteArray expected("\x00\x00\x00\x07{\"a\":1}", 11);
    ASSERT_TRUE(waitUntil([&] { return peer.socket.bytesAvailable() >= expected.size(); }));
    EXPECT_EQ(peer.socket.readAll(), expected);
}

TEST(RPCServiceTest, SecondServerOnTheSamePortThrows)
{
    TRPCServiceServer first(0, nullptr);
    try {
        TRPCServiceServer second(first.port(), nullptr);
        FAIL() << "the second server listens";
    } catch (const TRPCServiceError& error) {
        // The error text names the port that could not be bound.
        EXPECT_EQ(std::string(error.what()), "Cannot bind to port " + std::to_string(first.port()));
    }
}

TEST(RPCServiceTest, ClientAndServerExchangeMessages)
{
    TRecordingServer server;
    QSignalSpy serverSide(&server, &TRPCServiceServer::connectionEstablished);
    TRecordingClient client;
    QSignalSpy established(&client, &TRPCServiceClient::connectionEstablished);
    QSignalSpy disconnected(&client, &TRPCServiceClient::connectionDisconnected);
    client.connectToServer(server.port(), GENEROUS_WAIT_MS);
    // Waiting for both sides ensures the server's connection exists before it is used below.
    ASSERT_TRUE(waitUntil([&] { return established.count() == 1 && serverSide.count() == 1; }));

    client.sendMessage(json(R"({"question":"?"})"));
    ASSERT_TRUE(waitUntil([&] { return server.messages.size() == 1; }));
    EXPECT_EQ(server.messages[0], json(R"({"question":"?"})"));
    // A QPointer, so the close check below can see the server's connection being destroyed.
    QPointer<TRPCServiceConnection> serverConnection = serverSide.first().first().value<TRPCServiceConnection*>();
    serverConnection->sendMessage(json(R"({"answer":42})"));
    ASSERT_TRUE(waitUntil([&] { return client.messages.size() == 1; }));
    EXPECT_EQ(client.messages[0], json(R"({"answer":42})"));

    // Closing one end releases the server's connection and tells the client.
    client.close();
    ASSERT_TRUE(waitUntil([&] { return serverConnection.isNull() && disconnected.count() == 1; }));
}

TEST(RPCServiceTest, ClientReportsRefusalAndTimeOut)
{
    TRecordingClient refused;
    QSignalSpy refusedErrors(&refused, &TRPCServiceClient::connectionError);
    // Nothing listens on that port, so the error must be a refusal.
    refused.connectToServer(closedPort(), GENEROUS_WAIT_MS);
    ASSERT_TRUE(waitUntil([&] { return refusedErrors.count() == 1; }));
    EXPECT_EQ(refusedErrors.first().at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::ConnectionRefusedError);

    // The time limit runs out while the client is still connecting.
    TRecordingServer server;
    TRecordingClient late;
    QSignalSpy lateErrors(&late, &TRPCServiceClient::connectionError);
    QSignalSpy lateEstablished(&late, &TRPCServiceClient::connectionEstablished);
    late.connectToServer(server.port(), GENEROUS_WAIT_MS);
    // Fired directly, right after connecting starts, so the time limit ends while the client is
    // still connecting.
    late.onConnectionTimerTimeout();
    ASSERT_EQ(lateErrors.count(), 1);
    EXPECT_EQ(lateErrors.first().at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::SocketTimeoutError);
    EXPECT_EQ(lateErrors.first().at(1).toString(), QString("Connection timed out"));
    // After 200 ms there is still no established connection and no second error, so the abandoned
    // attempt does not finish later.
    QTest::qWait(200);
    EXPECT_EQ(lateEstablished.count(), 0);
    EXPECT_EQ(lateErrors.count(), 1);
}

TEST(RPCServiceTest, ProtocolErrorsCloseThatConnectionOnly)
{
    struct TBadFrame
    {
        std::string name;
        QByteArray bytes;
        QString logLine;
    };
    // The prefixes ff ff ff fe and ff ff ff ff read as the signed lengths -2 and -1, while 7f ff
    // ff ff is the largest positive length.
    const std::vector<TBadFrame> cases = {
        {"a negative length", QByteArray("\xff\xff\xff\xfe", 4) + "more bytes that never make a frame",
         "Message length was negative, could not extract message"},
        {"the length of a null array", QByteArray("\xff\xff\xff\xff", 4),
         "Message length was negative, could not extract message"},
        {"a body that is not JSON", frame("not json"), "Json document was malformed, could not extract message"},
        // Bytes keep coming after a length that is too long: nothing of them is kept.
        {"the largest length", QByteArray("\x7f\xff\xff\xff", 4) + QByteArray(1 << 20, ' '),
         "Message length exceeded the maximum, could not extract message"},
        {"one byte beyond the maximum", lengthBytes(TRPCServiceConnection::MAXIMUM_MESSAGE_LENGTH + 1) + QByteArray(1 << 20, ' '),
         "Message length exceeded the maximum, could not extract message"},
    };
    // One server serves all cases, so each bad frame must close only its own connection and leave
    // the server accepting new peers.
    TRecordingServer server;
    for (const TBadFrame& bad : cases) {
        SCOPED_TRACE(bad.name);
        TMessageCapture capture;
        TPlainPeer peer(server);
        ASSERT_TRUE(peer.connection);
        QSignalSpy closed(&peer.socket, &QTcpSocket::disconnected);
        peer.send(bad.bytes);
        ASSERT_TRUE(waitUntil([&] { return closed.count() == 1 && peer.connection.isNull(); }));
        EXPECT_TRUE(server.messages.empty());
        // Exactly one critical log line, naming what was wrong with the frame.
        EXPECT_EQ(capture.messages(QtCriticalMsg), QStringList {bad.logLine});

        TPlainPeer next(server);
        next.send(frame(R"({"still":"serving"})"));
        ASSERT_TRUE(waitUntil([&] { return server.messages.size() == 1; }));
        EXPECT_EQ(server.messages[0], json(R"({"still":"serving"})"));
        // Cleared so the next case starts counting from zero.
        server.messages.clear();
    }
}

TEST(RPCServiceTest, FrameOfTheMaximumLengthIsDelivered)
{
    TRecordingServer server;
    TPlainPeer peer(server);
    const int length = TRPCServiceConnection::MAXIMUM_MESSAGE_LENGTH;
    // An array of one string whose text fills the body up to the maximum.
    peer.send(frame("[\"" + QByteArray(length - 4, 'x') + "\"]"));
    ASSERT_TRUE(waitUntil([&] { return server.messages.size() == 1; }));
    EXPECT_EQ(server.messages[0].array().at(0).toString().size(), length - 4);
}

// Server, client and plain socket all write before any side has waited for anything. Peers of the
// same user must still be accepted, and each message must arrive once.
TEST(RPCServiceTest, PeersOfTheSameUserThatSendAtOnceAreServed)
{
    TRecordingServer server;
    // The server speaks first, before the client could look at it.
    QObject::connect(&server, &TRPCServiceServer::connectionEstablished,
                     [](TRPCServiceConnection* connection) { connection->sendMessage(json(R"({"welcome":1})")); });
    TRecordingClient client;
    QSignalSpy established(&client, &TRPCServiceClient::connectionEstablished);
    client.connectToServer(server.port(), GENEROUS_WAIT_MS);
    // Sent before the connection is established; it must still arrive exactly once.
    client.sendMessage(json(R"({"from":"client"})"));
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, server.port());
    plain.write(frame(R"({"from":"plain"})"));

    ASSERT_TRUE(waitUntil([&] { return server.messages.size() == 2 && client.messages.size() == 1; }));
    EXPECT_EQ(established.count(), 1);
    EXPECT_EQ(client.messages[0], json(R"({"welcome":1})"));
    // The two connections race, so messages are counted rather than expected in a fixed order.
    EXPECT_EQ(std::count(server.messages.begin(), server.messages.end(), json(R"({"from":"client"})")), 1);
    EXPECT_EQ(std::count(server.messages.begin(), server.messages.end(), json(R"({"from":"plain"})")), 1);
}

TEST(RPCServiceTest, ServerRefusesPeersOfAnotherUser)
{
    // Running a peer under another user needs the privilege to change user.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer under another user";
    struct TPeerCase
    {
        std::string name;
        int connections;
        bool closesAtOnce;
    };
    const std::vector<TPeerCase> cases = {
        // The peer sees its connection closed without an answer.
        {"waits for an answer", 1, false},
        // Gone before the server looks: the kernel then lists the peer as a closing
        // socket, which may read as root's.
        {"sends and closes at once", 300, true},
    };
    const QByteArray message = frame(R"({"from":"nobody"})");
    for (const TPeerCase& peerCase : cases) {
        SCOPED_TRACE(peerCase.name);
        TRecordingServer server;
        QSignalSpy established(&server, &TRPCServiceServer::connectionEstablished);
        TMessageCapture capture;
        const uint16_t port = server.port();
        // The child returns 91 when connecting fails, 92 on a short write and 93 when the waiting
        // peer gets any answer.
        const pid_t child = runAsNobody([port, &message, &peerCase] {
            for (int index = 0; index < peerCase.connections; ++index) {
                const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
                const sockaddr_in address = loopback(port);
                if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                    return 91;
                if (write(descriptor, message.constData(), size_t(message.size())) != message.size())
                    return 92;
                if (peerCase.closesAtOnce)
                    close(descriptor);
                else if (!closedWithoutData(descriptor))
                    return 93;
            }
            return 0;
        });
        // Exit code 0 means every connection and write succeeded and the waiting peer saw its
        // connection closed without data.
        EXPECT_EQ(exitCodeOf(child), 0);
        // Every connection is either refused or served.
        EXPECT_TRUE(waitUntil([&] {
            return capture.matching("Refused a local connection").size() + established.count() == peerCase.connections;
        }));
        EXPECT_EQ(established.count(), 0);
        EXPECT_TRUE(server.messages.empty());
        // Only the waiting peer can be identified for sure; the closing peers only have to produce
        // some "Refused a local connection" line.
        if (!peerCase.closesAtOnce) {
            EXPECT_EQ(capture.matching("Refused a local connection of another user").size(), 1);
        }
    }
}

TEST(RPCServiceTest, ClientRefusesAServerOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a server under another user";
    struct TServerCase
    {
        std::string name;
        bool closesAtOnce;
        QString error;
    };
    const std::vector<TServerCase> cases = {
        {"waits for the client", false, "Peer belongs to another user"},
        // Closed before the client looks, so that no user owns its end any more.
        {"sends and closes at once", true, "Peer could not be identified"},
    };
    const QByteArray message = frame(R"({"from":"nobody"})");
    for (const TServerCase& serverCase : cases) {
        SCOPED_TRACE(serverCase.name);
        // `portPipe` carries the child's listening port to the parent, and `donePipe` tells the
        // parent that the child has closed its connection.
        int portPipe[2];
        int donePipe[2];
        ASSERT_EQ(pipe(portPipe), 0);
        ASSERT_EQ(pipe(donePipe), 0);
        const bool closesAtOnce = serverCase.closesAtOnce;
        const pid_t child = runAsNobody([&portPipe, &donePipe, &message, closesAtOnce] {
            // Each side closes the pipe ends it does not use. A child that dies early then gives
            // the parent end of file instead of a read that never returns.
            close(portPipe[0]);
            close(donePipe[0]);
            const int listener = socket(AF_INET, SOCK_STREAM, 0);
            // Port 0 lets the kernel pick a port, which `getsockname` then reads back.
            sockaddr_in address = loopback(0);
            socklen_t length = sizeof address;
            if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                || listen(listener, 1) != 0
                || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                return 91;
            const uint16_t port = ntohs(address.sin_port);
            if (write(portPipe[1], &port, sizeof port) != sizeof port)
                return 92;
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0)
                return 93;
            // The server sends a frame unasked. The client must never deliver it, as the empty
            // message list at the end shows.
            write(connection, message.constData(), size_t(message.size()));
            if (closesAtOnce) {
                close(connection);
                return write(donePipe[1], "x", 1) == 1 ? 0 : 95;
            }
            // The client drops the connection without sending anything.
            return closedWithoutData(connection) ? 0 : 94;
        });
        close(portPipe[1]);
        close(donePipe[1]);
        uint16_t port = 0;
        // Blocks until the child has its listener ready and has written the port.
        ASSERT_EQ(read(portPipe[0], &port, sizeof port), ssize_t(sizeof port));
        close(portPipe[0]);

        TRecordingClient client;
        QSignalSpy errors(&client, &TRPCServiceClient::connectionError);
        QSignalSpy established(&client, &TRPCServiceClient::connectionEstablished);
        client.connectToServer(port, GENEROUS_WAIT_MS);
        // Waits for the check: nothing goes to a server that is not ours.
        client.sendMessage(json(R"({"secret":"of root"})"));
        if (closesAtOnce) {
            // The event loop stands still until the server has gone, so the client
            // looks only then.
            char done = 0;
            EXPECT_EQ(read(donePipe[0], &done, 1), 1);
            // Time for the kernel to finish the close: the server's end then lists
            // under no user.
            usleep(200 * 1000);
        }
        close(donePipe[0]);
        ASSERT_TRUE(waitUntil([&] { return errors.count() == 1; }));
        // Both cases give an access error; only the text tells a peer of another user from one
        // that could not be identified.
        EXPECT_EQ(errors.first().at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::SocketAccessError);
        EXPECT_EQ(errors.first().at(1).toString(), serverCase.error);
        // In the waiting case exit code 0 means the client dropped the connection without sending
        // the message it was given.
        EXPECT_EQ(exitCodeOf(child), 0);
        // Gives a late second error or a late established signal 100 ms to show up before the
        // counts are checked.
        QTest::qWait(100);
        EXPECT_EQ(established.count(), 0);
        EXPECT_EQ(errors.count(), 1);
        EXPECT_TRUE(client.messages.empty());
    }
}
