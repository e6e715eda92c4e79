#pragma once

#include "shared/system/filelock.h"

#include <QString>

#include <functional>

namespace shared {

// A single-instance lock file of another user in the data directory (left by an earlier
// build's run as root, as under sudo -E) gives way to one of this user: the directory
// lets this user write it, so the file can be renamed aside, and `lockAnew` makes and
// locks the new one at the path. Both throw TSingleInstanceError naming the file when
// it cannot be renamed aside. Never for the self-update's lock: a bundle shared by a
// group keeps its file.

// For a file that this process holds, so that nobody else does: it stays locked until
// the new one is, so that no launcher that opened it meanwhile takes it. Closes the
// held descriptor.
TFileLockAttempt replaceLockFileOfAnotherUser(
    const QString& path, int heldDescriptor, const std::function<TFileLockAttempt()>& lockAnew);

// For a file whose lock cannot be tested (opened read-only on NFS): no launcher of this
// user holds a file it could open only for reading. One of another user would have to
// share this data directory and be able to write it, and a home that several users
// share is trusted as it is.
TFileLockAttempt replaceUntestableLockFile(const QString& path, const std::function<TFileLockAttempt()>& lockAnew);

}
