#pragma once

#include <QString>

#include <sys/types.h>

namespace shared {

// An attempt at an exclusive flock on a lock file: the open and locked descriptor, or
// why there is none.
struct TFileLockAttempt
{
    int descriptor = -1;
    // errno of the failure: EWOULDBLOCK while another open of the file holds the lock.
    int error = 0;
    // The file could not be opened or made (a link in its place, a directory that
    // cannot be written); otherwise the lock failed.
    bool openFailed = false;
};

// Opens the file read-only, made with the mode when it is missing, never through a link
// and never inherited by a child process, and takes an exclusive flock on it without
// waiting. The kernel lets go of the lock when the last descriptor of this open closes,
// or the process ends however it ends.
TFileLockAttempt tryExclusiveFileLock(const QString& path, mode_t mode);

}
