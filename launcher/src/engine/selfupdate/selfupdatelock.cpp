#include "engine/selfupdate/selfupdatelock.h"

#include "shared/system/filelock.h"
#include "shared/system/filesystemhelper.h"

#include <QFile>

#include <cerrno>
#include <cstring>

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
    const ::shared::TFileLockAttempt attempt = ::shared::tryExclusiveFileLock(m_path, 0644);
    if (attempt.descriptor >= 0) {
        m_descriptor = attempt.descriptor;
        return true;
    }
    if (!attempt.openFailed && attempt.error == EWOULDBLOCK)
        return false;
    throwLockError(m_path, attempt.error);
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
