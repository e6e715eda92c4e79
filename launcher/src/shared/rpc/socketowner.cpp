#include "shared/rpc/socketowner.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QtEndian>

#include <unistd.h>

namespace shared {

namespace {

const char* const SOCKET_TABLE = "/proc/net/tcp";
// Columns of a table line: slot, local address, remote address, state, queues,
// timer, retransmits, uid.
constexpr int LOCAL_ADDRESS_COLUMN = 1;
constexpr int REMOTE_ADDRESS_COLUMN = 2;
constexpr int UID_COLUMN = 7;

// An endpoint as the table writes it: the address as the hexadecimal number whose
// bytes in memory are the address in network order, a colon and the port in hex.
QByteArray tableEndpoint(const QHostAddress& address, quint16 port)
{
    const quint32 networkOrder = qToBigEndian(address.toIPv4Address());
    return QByteArray::number(networkOrder, 16).rightJustified(8, '0').toUpper() + ':'
        + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

}

std::optional<uid_t> ownerOfPeerSocket(const QAbstractSocket& socket)
{
    bool isIPv4 = false;
    socket.peerAddress().toIPv4Address(&isIPv4);
    if (!isIPv4)
        return std::nullopt;
    const QByteArray peer = tableEndpoint(socket.peerAddress(), socket.peerPort());
    const QByteArray self = tableEndpoint(socket.localAddress(), socket.localPort());

    QFile table(QString::fromLatin1(SOCKET_TABLE));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    table.readLine();
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() <= UID_COLUMN)
            continue;
        if (columns[LOCAL_ADDRESS_COLUMN] != peer || columns[REMOTE_ADDRESS_COLUMN] != self)
            continue;
        bool valid = false;
        const uint uid = columns[UID_COLUMN].toUInt(&valid);
        if (valid)
            return uid_t(uid);
    }
    return std::nullopt;
}

bool peerBelongsToEffectiveUser(const QAbstractSocket& socket)
{
    const std::optional<uid_t> owner = ownerOfPeerSocket(socket);
    return owner && *owner == geteuid();
}

}
