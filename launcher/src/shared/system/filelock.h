#pragma once

#include <QString>

#include <sys/types.h>

namespace shared {

// What an attempt at an exclusive flock on a lock file came to.
enum class EFileLockOutcome
{
    // The descriptor holds the lock.
    Taken,
    // Another open of the file holds it (EWOULDBLOCK).
    Held,
    // The file system cannot lock at all: ENOLCK (NFS without a reachable lock
    // manager), EOPNOTSUPP, ENOSYS, or EBADF on a descriptor open for writing.
    Unsupported,
    // The file could only be opened read-only (one of another owner) and its lock
    // answers EBADF: NFS emulates flock as a byte-range lock over the whole file, and
    // an exclusive one needs a descriptor open for writing. Whether anybody holds it
    // cannot be told.
    Untestable,
    // The file could not be opened or made (a link in its place, a directory that
    // cannot be written).
    OpenFailed,
    // Any other failure of the lock.
    Failed,
};

// An attempt at an exclusive flock on a lock file: the open and locked descriptor, or
// why there is none.
struct TFileLockAttempt
{
    EFileLockOutcome outcome = EFileLockOutcome::Failed;
    // Open and locked when taken, otherwise -1.
    int descriptor = -1;
    // errno of the failure.
    int error = 0;
    // The file was opened read-only, since it cannot be opened for writing (a file of
    // another owner).
    bool readOnly = false;
};

// Opens the file read and write, made with the mode when it is missing, never through
// a link and never inherited by a child process; read-only when it cannot be opened
// for writing (EACCES, EPERM, or EROFS for a file that exists). Then takes an
// exclusive flock on it without waiting. The kernel lets go of the lock when the last
// descriptor of this open closes, or the process ends however it ends.
TFileLockAttempt tryExclusiveFileLock(const QString& path, mode_t mode);

// flock(2) through the call that tests may replace, tried again after a signal.
int lockFileDescriptor(int descriptor, int operation);

// The call that takes every lock of the launcher's lock files, flock(2) unless a test
// gives one that answers as another file system would; null gives flock(2) back. It
// is given the descriptor, so that it can tell how the file was opened.
using TFileLockFunction = int (*)(int descriptor, int operation);
void setFileLockFunctionForTests(TFileLockFunction function);

// The system's text for errno, for the lines and boxes that name a lock's failure.
QString describeLockError(int error);

}
