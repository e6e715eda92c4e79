#include "shared/instance/singleinstancelock.h"

#include "shared/system/filelock.h"
#include "shared/instance/lockfilereplacement.h"
#include "shared/instance/singleinstanceerror.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

#include <cerrno>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace shared {

namespace {

// Readable by everyone, so that a launcher of another user on the same directory (an
// earlier build's root under sudo -E) still sees a running one.
const mode_t LOCK_FILE_MODE = 0644;

// A launcher that replaces the lock file of another user holds the old file until it
// holds the new one, so whoever locked a file that has been replaced since tries again.
const int LOCK_ATTEMPTS = 100;

std::string describeOpenFailure(int error)
{
    if (error == ELOOP)
        return "a symbolic link stands where the file belongs";
    return describeLockError(error).toStdString();
}

// The attempt at the file that stands at the path: a file locked after it was renamed
// away is let go, and the one that stands there now tried.
TFileLockAttempt lockFileAtPath(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    for (int round = 0; round < LOCK_ATTEMPTS; ++round) {
        const TFileLockAttempt attempt = tryExclusiveFileLock(path, LOCK_FILE_MODE);
        if (attempt.outcome != EFileLockOutcome::Taken)
            return attempt;
        struct stat locked {};
        struct stat named {};
        if (::fstat(attempt.descriptor, &locked) == 0 && ::lstat(name.constData(), &named) == 0 && locked.st_dev == named.st_dev
            && locked.st_ino == named.st_ino)
            return attempt;
        ::close(attempt.descriptor);
    }
    throw TSingleInstanceError(path, "the file is replaced again and again");
}

bool isOfAnotherUser(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && status.st_uid != ::geteuid();
}

}

TSingleInstanceLock::TSingleInstanceLock(const QString& path)
{
    const auto lockAnew = [&path] { return lockFileAtPath(path); };
    TFileLockAttempt attempt = lockFileAtPath(path);
    // At most one replacement: the file made anew is this user's.
    bool replaced = false;
    for (;;) {
        switch (attempt.outcome) {
        case EFileLockOutcome::Taken:
            if (!replaced && isOfAnotherUser(attempt.descriptor)) {
                replaced = true;
                attempt = replaceLockFileOfAnotherUser(path, attempt.descriptor, lockAnew);
                continue;
            }
            m_descriptor = attempt.descriptor;
            m_state = EState::Taken;
            // Whatever the umask made of it.
            {
                struct stat status {};
                if (::fstat(m_descriptor, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & 07777) != LOCK_FILE_MODE)
                    ::fchmod(m_descriptor, LOCK_FILE_MODE);
            }
            return;
        case EFileLockOutcome::Held:
            m_state = EState::Held;
            return;
        case EFileLockOutcome::Unsupported:
            qWarning().noquote() << "single instance: the lock file" << path << "cannot be locked:" << describeLockError(attempt.error)
                                 << "- only the shared-memory segment tells whether a launcher runs";
            m_state = EState::Unsupported;
            return;
        case EFileLockOutcome::Untestable:
            if (!replaced) {
                qWarning().noquote() << "single instance: the lock file" << path << "opens only for reading and its lock cannot be tested:"
                                     << describeLockError(attempt.error) << "- the file is made anew";
                replaced = true;
                attempt = replaceUntestableLockFile(path, lockAnew);
                continue;
            }
            throw TSingleInstanceError(path, describeLockError(attempt.error).toStdString());
        case EFileLockOutcome::OpenFailed:
            throw TSingleInstanceError(path, describeOpenFailure(attempt.error));
        case EFileLockOutcome::Failed:
            throw TSingleInstanceError(path, describeLockError(attempt.error).toStdString());
        }
    }
}

TSingleInstanceLock::~TSingleInstanceLock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

TSingleInstanceLock::EState TSingleInstanceLock::state() const
{
    return m_state;
}

}
