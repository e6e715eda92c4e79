/*
 * Takes an exclusive flock on a lock file without waiting and sorts any failure into an outcome.
 * tryExclusiveFileLock opens the file, falling back to read-only on a permission error, and locks
 * it through lockFileDescriptor. That function calls flock(2), or the function a test stored, and
 * retries on EINTR. A refused lock is classified by errno and by the descriptor's access mode,
 * then closed.
 */
#include "shared/system/filelock.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace shared {

namespace {

// Null means flock(2); atomic, so a test's store and a lock's load from different threads do not
// race.
std::atomic<TFileLockFunction> lockFunction {nullptr};

bool isOpenForWriting(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    // A failing fcntl counts as not open for writing, so EBADF is then classified as Untestable.
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

EFileLockOutcome classifyLockError(int error, int descriptor)
{
    switch (error) {
    case EWOULDBLOCK:
        return EFileLockOutcome::Held;
    case ENOLCK:
    case EOPNOTSUPP:
    case ENOSYS:
        return EFileLockOutcome::Unsupported;
    case EBADF:
        // An exclusive byte-range lock needs a writable descriptor, so EBADF means untestable only
        // on a read-only open.
        return isOpenForWriting(descriptor) ? EFileLockOutcome::Unsupported : EFileLockOutcome::Untestable;
    default:
        return EFileLockOutcome::Failed;
    }
}

}

int lockFileDescriptor(int descriptor, int operation)
{
    // Loaded once, so every retry goes through the same function.
    const TFileLockFunction function = lockFunction.load();
    int result = 0;
    do {
        result = function ? function(descriptor, operation) : ::flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

void setFileLockFunctionForTests(TFileLockFunction function)
{
    lockFunction.store(function);
}

QString describeLockError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

TFileLockAttempt tryExclusiveFileLock(const QString& path, mode_t mode)
{
    TFileLockAttempt attempt;
    const QByteArray name = QFile::encodeName(path);
    int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A file of another owner can still be locked, and its lock tested, read-only;
        // a file that cannot be made fails as it did for writing.
        const int writeError = errno;
        descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // A directory that cannot be written gives ENOENT on the read-only open of a missing file;
        // the earlier EACCES, EPERM or EROFS is reported instead.
        if (descriptor < 0 && errno == ENOENT)
            errno = writeError;
        attempt.readOnly = descriptor >= 0;
    }
    if (descriptor < 0) {
        attempt.error = errno;
        attempt.outcome = EFileLockOutcome::OpenFailed;
        return attempt;
    }
    if (lockFileDescriptor(descriptor, LOCK_EX | LOCK_NB) != 0) {
        attempt.error = errno;
        // Classified before the close, since EBADF is judged by the descriptor's access mode.
        attempt.outcome = classifyLockError(attempt.error, descriptor);
        ::close(descriptor);
        return attempt;
    }
    attempt.descriptor = descriptor;
    attempt.outcome = EFileLockOutcome::Taken;
    return attempt;
}

}
