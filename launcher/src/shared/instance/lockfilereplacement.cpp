/*
 * Moves a lock file aside under a ".replaced" name, has the caller's callback make and lock a new
 * file at the path, and deletes the moved file.
 */
#include "shared/instance/lockfilereplacement.h"

#include "shared/instance/singleinstanceerror.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace shared {

namespace {

QByteArray asidePath(const QString& path)
{
    return QFile::encodeName(path + QStringLiteral(".replaced"));
}

// Renames the file aside; throws with the reason when it cannot.
void renameAside(const QString& path)
{
    // On POSIX, rename replaces a file already at the aside path, so a leftover from an earlier
    // replacement does not block this one.
    if (std::rename(QFile::encodeName(path).constData(), asidePath(path).constData()) != 0) {
        // Saved at once, before building the message can change errno.
        const int error = errno;
        throw TSingleInstanceError(path,
            "the lock file of another user is in the way and cannot be renamed aside: " + describeLockError(error).toStdString());
    }
}

}

TFileLockAttempt replaceLockFileOfAnotherUser(
    const QString& path, int heldDescriptor, const std::function<TFileLockAttempt()>& lockAnew)
{
    TFileLockAttempt attempt;
    try {
        renameAside(path);
        attempt = lockAnew();
    } catch (...) {
        ::close(heldDescriptor);
        throw;
    }
    ::close(heldDescriptor);
    ::unlink(asidePath(path).constData());
    return attempt;
}

TFileLockAttempt replaceUntestableLockFile(const QString& path, const std::function<TFileLockAttempt()>& lockAnew)
{
    // Nothing of the old file is held here, so it is deleted before the new lock is taken.
    renameAside(path);
    ::unlink(asidePath(path).constData());
    return lockAnew();
}

}
