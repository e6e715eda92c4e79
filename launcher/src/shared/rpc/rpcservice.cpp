#include "shared/rpc/rpcservice.h"

#include "shared/rpc/socketowner.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonParseError>
#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <climits>

namespace shared {

namespace {

constexpr int LENGTH_SIZE = 4;
// How often the client looks again for a server that has not accepted yet.
constexpr int SERVER_CHECK_INTERVAL_MS = 5;

}

TRPCServiceError::TRPCServiceError(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString())
{
}

TRPCServiceConnection::TRPCServiceConnection(QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    // Parenting the socket here makes it go with the connection, unless close() has detached it
    // first.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &TRPCServiceConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &TRPCServiceConnection::onSocketDisconnected);
    // Captures the socket itself rather than m_socket, because close() sets m_socket to null.
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError socketError) {
        emit connectionError(this, socketError, socket->errorString());
    });
    connect(m_socket, &QTcpSocket::stateChanged, this, &TRPCServiceConnection::onSocketStateChanged);
}

TRPCServiceConnection::~TRPCServiceConnection()
{
    // The socket goes with its parent and reports nothing more to it.
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
}

void TRPCServiceConnection::sendMessage(const QJsonDocument& message)
{
    // A null document would go out as the length -1, which no receiver completes.
    if (!m_socket || message.isNull())
        return;
    const QByteArray body = message.toJson(QJsonDocument::Compact);
    // For example, the body {"a":1} is 7 bytes long, so the frame is 00 00 00 07 followed by those
    // 7 bytes.
    QByteArray frame(LENGTH_SIZE, Qt::Uninitialized);
    qToBigEndian<qint32>(body.size(), frame.data());
    frame.append(body);
    // While the connection is held, frames collect in send order, and release() writes them all at
    // once.
    if (m_held)
        m_heldFrames.append(frame);
    else
        m_socket->write(frame);
}

void TRPCServiceConnection::close()
{
    if (!m_socket)
        return;
    // Clearing m_socket first stops the read loop and any later send at once. Detaching the parent
    // leaves deleteLater() as the only thing that ends the socket.
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    // Frames still held at this point are dropped and never sent.
    m_heldFrames.clear();
    socket->setParent(nullptr);
    socket->deleteLater();
}

qint32 TRPCServiceConnection::connectionState() const
{
    return m_state;
}

void TRPCServiceConnection::hold()
{
    m_held = true;
}

void TRPCServiceConnection::release()
{
    m_held = false;
    if (!m_socket)
        return;
    if (!m_heldFrames.isEmpty())
        m_socket->write(m_heldFrames);
    m_heldFrames.clear();
    // What came meanwhile was announced while the connection was held.
    onReadyRead();
}

EPeerOwner TRPCServiceConnection::peerOwner() const
{
    return m_socket ? ownerOfPeerSocket(*m_socket) : EPeerOwner::Unknown;
}

void TRPCServiceConnection::onReadyRead()
{
    if (m_held)
        return;
    // A receiver of receivedMessage may destroy this connection; the guard notices this and
    // returns before any member is touched.
    QPointer<TRPCServiceConnection> alive(this);
    bool tookBytes = false;
    while (m_socket && m_socket->bytesAvailable() > 0) {
        // State 0 reads the 4-byte length, state 1 gathers the body, and state 2 parses it. One
        // call can finish several frames, and a partial frame waits for the next readyRead.
        if (m_state == 0) {
            // A partial header stays in the socket buffer until all four bytes have arrived.
            if (m_socket->bytesAvailable() < LENGTH_SIZE)
                break;
            char length[LENGTH_SIZE];
            m_socket->read(length, LENGTH_SIZE);
            tookBytes = true;
            m_length = qFromBigEndian<qint32>(length);
            if (m_length < 0) {
                // Such a frame never completes; the buffer would grow without bound.
                qCritical() << "Message length was negative, could not extract message";
                close();
                break;
            }
            // For example, the header 01 00 00 01 is 16777217, one more than the limit of
            // 16777216, so the connection closes.
            if (m_length > MAXIMUM_MESSAGE_LENGTH) {
                qCritical() << "Message length exceeded the maximum, could not extract message";
                close();
                break;
            }
            m_state = 1;
        }
        if (m_state == 1) {
            const qint64 available = m_socket->bytesAvailable();
            if (available == 0)
                break;
            // Reads at most what the body still lacks, so bytes of the next frame stay in the
            // socket. For example, with a length of 10 and 4 bytes already held, 20 available
            // bytes yield a read of 6.
            m_body.append(m_socket->read(std::min<qint64>(m_length - m_body.size(), available)));
            tookBytes = true;
            if (m_body.size() != m_length)
                break;
            m_state = 2;
        }
        if (m_state == 2) {
            QJsonParseError error;
            const QJsonDocument message = QJsonDocument::fromJson(m_body, &error);
            if (error.error != QJsonParseError::NoError) {
                qCritical() << "Json document was malformed, could not extract message";
                close();
                break;
            }
            emit receivedMessage(this, message);
            if (!alive)
                return;
            m_state = 0;
            m_length = 0;
            m_body.clear();
        }
    }
    // Fires once per call whenever any bytes were consumed, even if no message was completed.
    if (tookBytes)
        emit newDataReceived();
}

void TRPCServiceConnection::onSocketDisconnected()
{
    emit disconnected(this);
}

void TRPCServiceConnection::onSocketStateChanged(QAbstractSocket::SocketState)
{
}

TRPCServiceServer::TRPCServiceServer(unsigned short port, QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TRPCServiceServer::onNewConnection);
    if (!m_server.listen(QHostAddress::LocalHost, port))
        throw TRPCServiceError(QStringLiteral("Cannot bind to port %1").arg(port));
}

TRPCServiceServer::~TRPCServiceServer() = default;

quint16 TRPCServiceServer::port() const
{
    return m_server.serverPort();
}

void TRPCServiceServer::onMessageReceived(TRPCServiceConnection*, const QJsonDocument&)
{
}

void TRPCServiceServer::onNewConnection()
{
    // One newConnection signal can stand for several pending sockets, so all of them are drained.
    while (m_server.hasPendingConnections()) {
        QTcpSocket* socket = m_server.nextPendingConnection();
        const EPeerOwner owner = ownerOfPeerSocket(*socket);
        // Every owner other than the effective user is refused, including NotAccepted and Unknown.
        if (owner != EPeerOwner::EffectiveUser) {
            if (owner == EPeerOwner::OtherUser)
                qWarning() << "Refused a local connection of another user from port" << socket->peerPort();
            else
                qWarning() << "Refused a local connection that could not be identified from port" << socket->peerPort();
            // abort() drops the link without flushing it, and deleteLater() frees the socket after
            // the current event.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new TRPCServiceConnection(socket, this);
        connect(connection, &TRPCServiceConnection::disconnected, this, &TRPCServiceServer::onConnectionClosed);
        connect(connection, &TRPCServiceConnection::receivedMessage, this, &TRPCServiceServer::onMessageReceived);
        m_connections.insert(connection);
        emit connectionEstablished(connection);
    }
}

void TRPCServiceServer::onConnectionClosed(TRPCServiceConnection* pConnection)
{
    m_connections.erase(pConnection);
    // close() schedules the socket for deletion before the connection itself is scheduled.
    pConnection->close();
    pConnection->deleteLater();
}

TRPCServiceClient::TRPCServiceClient(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TRPCServiceClient::onConnectionTimerTimeout);
}

TRPCServiceClient::~TRPCServiceClient() = default;

void TRPCServiceClient::connectToServer(unsigned short port, unsigned int timeoutMilliseconds)
{
    auto* socket = new QTcpSocket();
    connect(socket, &QTcpSocket::connected, this, &TRPCServiceClient::onConnected);
    m_connection = new TRPCServiceConnection(socket, this);
    // Held from the start, so nothing is read or written until checkServer() has approved the
    // peer.
    m_connection->hold();
    connect(m_connection, &TRPCServiceConnection::disconnected, this, &TRPCServiceClient::onConnectionDisconnected);
    connect(m_connection, &TRPCServiceConnection::connectionError, this, &TRPCServiceClient::onConnectionError);
    connect(m_connection, &TRPCServiceConnection::receivedMessage, this, &TRPCServiceClient::onMessageReceived);
    // The server listens on 127.0.0.1 only; a name could lead to another address, where
    // another process may listen.
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // Clamps the limit to the int range that QTimer takes; for example, 4000000000 becomes
    // 2147483647.
    m_timer.start(int(std::min<unsigned int>(timeoutMilliseconds, INT_MAX)));
}

void TRPCServiceClient::sendMessage(const QJsonDocument& message)
{
    if (m_connection)
        m_connection->sendMessage(message);
}

void TRPCServiceClient::close()
{
    if (m_connection)
        m_connection->close();
}

void TRPCServiceClient::onMessageReceived(TRPCServiceConnection*, const QJsonDocument&)
{
}

void TRPCServiceClient::onConnected()
{
    // The time limit runs on until the server is known.
    if (m_connection)
        checkServer();
}

void TRPCServiceClient::checkServer()
{
    TRPCServiceConnection* connection = m_connection;
    const EPeerOwner owner = connection->peerOwner();
    // The client can be connected before the server accepts. Until then the table entry has inode
    // 0, so the check runs again every 5 ms while the time limit keeps running.
    if (owner == EPeerOwner::NotAccepted) {
        // Dropped with the connection, or once it is no longer the current one.
        QTimer::singleShot(SERVER_CHECK_INTERVAL_MS, connection, [this, connection] {
            if (m_connection == connection)
                checkServer();
        });
        return;
    }
    if (owner != EPeerOwner::EffectiveUser) {
        // Nothing more from this link: it is dropped before a byte is read or sent.
        disconnect(connection, nullptr, this, nullptr);
        connection->close();
        onConnectionError(connection, QAbstractSocket::SocketAccessError,
                          owner == EPeerOwner::OtherUser ? QStringLiteral("Peer belongs to another user")
                                                         : QStringLiteral("Peer could not be identified"));
        return;
    }
    m_timer.stop();
    // A receiver of connectionEstablished may destroy the connection, so release() runs only if
    // the connection still exists.
    QPointer<TRPCServiceConnection> alive(connection);
    emit connectionEstablished(connection);
    // Writes the frames queued in the meantime and reads whatever arrived while the connection was
    // held.
    if (alive)
        connection->release();
}

void TRPCServiceClient::onConnectionDisconnected(TRPCServiceConnection*)
{
    m_timer.stop();
    emit connectionDisconnected();
    if (m_connection) {
        // Deleted later because this slot runs inside the connection's own signal.
        m_connection->deleteLater();
        m_connection = nullptr;
    }
}

void TRPCServiceClient::onConnectionError(TRPCServiceConnection*, QAbstractSocket::SocketError socketError,
                                          const QString& errorText)
{
    m_timer.stop();
    emit connectionError(socketError, errorText);
    if (m_connection) {
        m_connection->deleteLater();
        m_connection = nullptr;
    }
}

void TRPCServiceClient::onConnectionTimerTimeout()
{
    // The timer is stopped once the server is approved or the link ends, so only a pending
    // connection can time out here.
    if (m_connection)
        onConnectionError(m_connection, QAbstractSocket::SocketTimeoutError, QStringLiteral("Connection timed out"));
}

}
