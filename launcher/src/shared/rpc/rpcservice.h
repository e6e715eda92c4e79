#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <set>
#include <stdexcept>

class QTcpSocket;

namespace shared {

enum class EPeerOwner;

// JSON messages between two processes of the same user on this machine, over TCP on
// 127.0.0.1. Each message goes as one frame: the body's length as a signed 32-bit
// big-endian integer, then the body, a compact JSON document in UTF-8.
//
// Both ends check that the process at the other end runs under the same effective
// user (in the kernel's socket table) before a byte is read or sent; a peer of
// another user, or one that cannot be told (it closed before the check), is refused.
// A body longer than MAXIMUM_MESSAGE_LENGTH ends the connection.

class TRPCServiceError : public std::runtime_error
{
public:
    explicit TRPCServiceError(const QString& message);
};

// Turns the byte stream of one socket into whole messages and back.
class TRPCServiceConnection : public QObject
{
    Q_OBJECT
public:
    // The longest body taken from a peer, in bytes; a longer one ends the connection.
    static constexpr qint32 MAXIMUM_MESSAGE_LENGTH = 16 * 1024 * 1024;

    // Takes the socket as its child.
    TRPCServiceConnection(QTcpSocket* socket, QObject* parent);
    ~TRPCServiceConnection() override;

    // Sends nothing for a null document, which has no frame.
    void sendMessage(const QJsonDocument& message);
    // Releases the socket: it is deleted later, and nothing more is read.
    void close();
    // 0 waiting for a length, 1 reading a body, 2 body complete.
    qint32 connectionState() const;

signals:
    void receivedMessage(TRPCServiceConnection* pConnection, const QJsonDocument& Message);
    void disconnected(TRPCServiceConnection* pConnection);
    void connectionError(TRPCServiceConnection* pConnection, QAbstractSocket::SocketError SocketError,
                         const QString& ErrorMessage);
    void newDataReceived();

private:
    // The client holds its connection until it knows the server: nothing is read, and
    // what is sent waits.
    friend class TRPCServiceClient;
    void hold();
    void release();
    EPeerOwner peerOwner() const;

    void onReadyRead();
    void onSocketDisconnected();
    void onSocketStateChanged(QAbstractSocket::SocketState state);

    QTcpSocket* m_socket;
    qint32 m_state = 0;
    qint32 m_length = 0;
    QByteArray m_body;
    bool m_held = false;
    QByteArray m_heldFrames;
};

// Listens on 127.0.0.1 and keeps every connection of the same user until it closes.
class TRPCServiceServer : public QObject
{
    Q_OBJECT
public:
    // Port 0 lets the system choose. Throws TRPCServiceError "Cannot bind to port N".
    TRPCServiceServer(unsigned short port, QObject* parent);
    ~TRPCServiceServer() override;

    // The port listened on.
    quint16 port() const;

signals:
    void connectionEstablished(TRPCServiceConnection* pConnection);

protected:
    virtual void onMessageReceived(TRPCServiceConnection* pConnection, const QJsonDocument& message);

private:
    void onNewConnection();
    void onConnectionClosed(TRPCServiceConnection* pConnection);

    QTcpServer m_server;
    std::set<TRPCServiceConnection*> m_connections;
};

// Connects to a server on 127.0.0.1 within a time limit.
class TRPCServiceClient : public QObject
{
    Q_OBJECT
public:
    explicit TRPCServiceClient(QObject* parent);
    ~TRPCServiceClient() override;

    void connectToServer(unsigned short port, unsigned int timeoutMilliseconds);
    // Sends through the current connection; nothing without one.
    void sendMessage(const QJsonDocument& message);
    // Releases the current connection's socket; the connection object stays.
    void close();

signals:
    void connectionError(QAbstractSocket::SocketError SocketError, const QString& ErrorDescription);
    void connectionEstablished(TRPCServiceConnection* pConnection);
    void connectionDisconnected();

protected:
    virtual void onMessageReceived(TRPCServiceConnection* pConnection, const QJsonDocument& message);
    virtual void onConnected();
    virtual void onConnectionDisconnected(TRPCServiceConnection* pConnection);
    virtual void onConnectionError(TRPCServiceConnection* pConnection, QAbstractSocket::SocketError socketError,
                                   const QString& errorText);
    virtual void onConnectionTimerTimeout();

private:
    // Decides on the server once it has accepted, within the time limit.
    void checkServer();

    TRPCServiceConnection* m_connection = nullptr;
    QTimer m_timer;
};

}
