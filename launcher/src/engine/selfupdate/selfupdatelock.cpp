#include "engine/selfupdate/selfupdatelock.h"

#include "shared/system/filesystemhelper.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace korva::launcher {

const QString TSelfUpdateLock::FILE_NAME = QStringLiteral(".selfupdate.lock");

namespace {

[[noreturn]] void throwLockError(const QString& path, int error)
{
    QFile file(path);
    ::shared::throwRuntimeError(file, QString::fromLocal8Bit(std::strerror(error)));
}

}

TSelfUpdateLock::TSelfUpdateLock(const QDir& bundleDirectory)
    : m_path(bundleDirectory.absoluteFilePath(FILE_NAME))
{
}

TSelfUpdateLock::~TSelfUpdateLock()
{
    release();
}

bool TSelfUpdateLock::tryTake()
{
    if (m_descriptor >= 0)
        return true;
    const int descriptor = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0)
        throwLockError(m_path, errno);
    int result = 0;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        m_descriptor = descriptor;
        return true;
    }
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK)
        return false;
    throwLockError(m_path, error);
}

bool TSelfUpdateLock::isTaken() const
{
    return m_descriptor >= 0;
}

void TSelfUpdateLock::release()
{
    if (m_descriptor < 0)
        return;
    // Closing the only descriptor of this open lets go of the lock.
    ::close(m_descriptor);
    m_descriptor = -1;
}

QString TSelfUpdateLock::path() const
{
    return m_path;
}

}
