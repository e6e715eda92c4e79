#pragma once

#include <optional>

#include <sys/types.h>

class QAbstractSocket;

namespace shared {

// The user that owns the socket at the far end of an IPv4 connection on this machine:
// the entry of the kernel's socket table (/proc/net/tcp) whose local address is the
// socket's peer and whose remote address is the socket itself. None when no entry
// matches, for instance when the peer has gone or is not local.
std::optional<uid_t> ownerOfPeerSocket(const QAbstractSocket& socket);

// Whether the far end runs under this process's effective user.
bool peerBelongsToEffectiveUser(const QAbstractSocket& socket);

}
