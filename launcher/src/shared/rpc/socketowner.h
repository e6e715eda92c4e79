#pragma once

class QAbstractSocket;

namespace shared {

// Who owns the far end of an IPv4 connection on this machine, by the kernel's socket
// table (/proc/net/tcp): the entry whose local address is the socket's peer and whose
// remote address is the socket itself.
enum class EPeerOwner {
    // A live connection (established, with a socket of its own) of this process's
    // effective user.
    EffectiveUser,
    // A live connection of another user.
    OtherUser,
    // Established, but a listening server has not accepted it yet: its socket, and so
    // its owner, does not exist yet.
    NotAccepted,
    // No live entry: the peer has closed or gone (a closing entry lists its owner as
    // root), or is not local.
    Unknown,
};

EPeerOwner ownerOfPeerSocket(const QAbstractSocket& socket);

}
