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
// timer, retransmits, uid, time-outs, inode.
constexpr int LOCAL_ADDRESS_COLUMN = 1;
constexpr int REMOTE_ADDRESS_COLUMN = 2;
constexpr int STATE_COLUMN = 3;
constexpr int UID_COLUMN = 7;
constexpr int INODE_COLUMN = 9;
const QByteArray ESTABLISHED = "01";

// An endpoint as the table writes it: the address as the hexadecimal number whose
// bytes in memory are the address in network order, a colon and the port in hex.
QByteArray tableEndpoint(const QHostAddress& address, quint16 port)
{
    const quint32 networkOrder = qToBigEndian(address.toIPv4Address());
    return QByteArray::number(networkOrder, 16).rightJustified(8, '0').toUpper() + ':'
        + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

}

EPeerOwner ownerOfPeerSocket(const QAbstractSocket& socket)
{
    bool isIPv4 = false;
    socket.peerAddress().toIPv4Address(&isIPv4);
    if (!isIPv4)
        return EPeerOwner::Unknown;
    const QByteArray peer = tableEndpoint(socket.peerAddress(), socket.peerPort());
    const QByteArray self = tableEndpoint(socket.localAddress(), socket.localPort());

    QFile table(QString::fromLatin1(SOCKET_TABLE));
    if (!table.open(QIODevice::ReadOnly))
        return EPeerOwner::Unknown;
    table.readLine();
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() <= INODE_COLUMN)
            continue;
        // Only a live connection names its owner: a closing one has no socket any
        // more, and the table lists it under root.
        if (columns[LOCAL_ADDRESS_COLUMN] != peer || columns[REMOTE_ADDRESS_COLUMN] != self
            || columns[STATE_COLUMN] != ESTABLISHED)
            continue;
        bool validUid = false;
        bool validInode = false;
        const uint uid = columns[UID_COLUMN].toUInt(&validUid);
        const qulonglong inode = columns[INODE_COLUMN].toULongLong(&validInode);
        if (!validUid || !validInode)
            return EPeerOwner::Unknown;
        if (inode == 0)
            return EPeerOwner::NotAccepted;
        return uid_t(uid) == geteuid() ? EPeerOwner::EffectiveUser : EPeerOwner::OtherUser;
    }
    return EPeerOwner::Unknown;
}

}
