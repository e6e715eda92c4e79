#include "shared/system/filelock.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace shared {

TFileLockAttempt tryExclusiveFileLock(const QString& path, mode_t mode)
{
    TFileLockAttempt attempt;
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor < 0) {
        attempt.error = errno;
        attempt.openFailed = true;
        return attempt;
    }
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        attempt.error = errno;
        ::close(descriptor);
        return attempt;
    }
    attempt.descriptor = descriptor;
    return attempt;
}

}
