/*
 * Lets a save go on where the file system refuses a change of mode, and finds the owner that new
 * files show in a directory by making and removing a probe file.
 */
#include "shared/system/filemode.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared {

namespace {

// Names of new files that another process took first.
constexpr int NEW_NAME_ATTEMPTS = 16;

}

int copyModeWherePossible(int descriptor, mode_t mode)
{
    if (::fchmod(descriptor, mode) == 0)
        return 0;
    const int error = errno;
    // Refusals count as success: fchmod failing with EPERM gives 0, with EIO gives EIO.
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP ? 0 : error;
}

std::optional<uid_t> ownerOfNewFilesIn(const char* directory)
{
    for (int attempt = 0; attempt < NEW_NAME_ATTEMPTS; ++attempt) {
        const QByteArray name = QByteArray(directory) + "/.owner-probe-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A name another process took is retried under a new random one; after 16 taken names,
        // nullopt.
        if (descriptor < 0 && errno == EEXIST)
            continue;
        if (descriptor < 0)
            return std::nullopt;
        struct stat status {};
        const bool known = ::fstat(descriptor, &status) == 0;
        ::close(descriptor);
        ::unlink(name.constData());
        if (!known)
            return std::nullopt;
        return status.st_uid;
    }
    return std::nullopt;
}

}
