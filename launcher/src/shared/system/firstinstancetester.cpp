#include "shared/system/firstinstancetester.h"

#include "shared/system/filelock.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared {

const char* const FirstInstanceTester::UNIQUE_KEY = "5d0c8a1e-3f47-4b6a-9e2d-7c18b4f0a963";
const char* const TWindowsApplicationIsRunningIndicator::UNIQUE_KEY_LAUNCHER = "Quillon-0b7e4d2a-91c3-4f58-a6e0-2d9b73c15f84";
const char* const TWindowsApplicationIsRunningIndicator::UNIQUE_KEY_CLIENT = "Quillon-e62f19b7-5a0d-43c8-8b4e-f17a0c6d2935";

namespace {

// Readable by everyone, so that a launcher of another user on the same directory (root
// under sudo -E) still sees a running one.
const mode_t LOCK_FILE_MODE = 0644;

// The first byte of the segments that this build makes. Earlier builds leave theirs as
// the kernel made it (zero), and only theirs still decide: two launchers of this build
// already exclude one another by the lock, and a segment of this build under the same
// key belongs to another data directory whose key file shares this one's 16 inode bits.
const char LOCKING_BUILD_MARK = 'L';

// A launcher that replaces the lock file of another user holds the old file until it
// holds the new one, so whoever locked a file that has been replaced since tries again.
const int LOCK_ATTEMPTS = 100;

std::string describeOpenFailure(int error)
{
    if (error == ELOOP)
        return "a symbolic link stands where the file belongs";
    return qt_error_string(error).toStdString();
}

// Serialises the create-inspect-recover sequence of the segment with earlier builds,
// which take the same lock around theirs. Never through a link: the file is made here.
class TKeyFileLock
{
public:
    explicit TKeyFileLock(const QString& path)
        : m_descriptor(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (m_descriptor >= 0)
            ::flock(m_descriptor, LOCK_EX);
    }
    ~TKeyFileLock()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    TKeyFileLock(const TKeyFileLock&) = delete;
    TKeyFileLock& operator=(const TKeyFileLock&) = delete;

private:
    int m_descriptor;
};

// The lock file, opened and locked; -1 when a live launcher holds it.
int openLockedFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    for (int round = 0; round < LOCK_ATTEMPTS; ++round) {
        const TFileLockAttempt attempt = tryExclusiveFileLock(path, LOCK_FILE_MODE);
        if (attempt.openFailed)
            throw TSingleInstanceError(path, describeOpenFailure(attempt.error));
        if (attempt.error == EWOULDBLOCK)
            return -1;
        if (attempt.descriptor < 0)
            throw TSingleInstanceError(path, qt_error_string(attempt.error).toStdString());
        const int descriptor = attempt.descriptor;
        struct stat locked {};
        struct stat named {};
        if (::fstat(descriptor, &locked) == 0 && ::lstat(name.constData(), &named) == 0 && locked.st_dev == named.st_dev
            && locked.st_ino == named.st_ino)
            return descriptor;
        ::close(descriptor);
    }
    throw TSingleInstanceError(path, "the file is replaced again and again");
}

}

TSingleInstanceError::TSingleInstanceError(const QString& filePath, const std::string& reason)
    : std::runtime_error(reason)
    , m_filePath(filePath)
{
}

const QString& TSingleInstanceError::filePath() const
{
    return m_filePath;
}

FirstInstanceTester::FirstInstanceTester(QObject* parent)
    : FirstInstanceTester(UNIQUE_KEY, parent)
{
}

FirstInstanceTester::FirstInstanceTester(const char* key, QObject* parent)
    : FirstInstanceTester(key, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation), parent)
{
}

FirstInstanceTester::FirstInstanceTester(const char* key, const QString& directory, QObject* parent)
    : QObject(parent)
{
    // A missing directory that cannot be made shows as a lock file that cannot be made.
    QDir().mkpath(directory);
    if (!takeLock(lockFilePath(key, directory)))
        return;
    m_sharedMemory.setNativeKey(keyFilePath(key, directory));
    try {
        m_isFirstInstance = createSegment();
    } catch (...) {
        releaseLock();
        throw;
    }
    if (!m_isFirstInstance)
        releaseLock();
}

FirstInstanceTester::~FirstInstanceTester()
{
    // Detaching removes the segment and its key file; under the key file's lock, so that
    // an earlier build starting now does not find the key file gone halfway through its
    // test. The flock goes last, so that the next launcher finds the segment gone.
    if (m_ownsSegment) {
        TKeyFileLock lock(m_sharedMemory.nativeKey() + ".lock");
        m_sharedMemory.detach();
    }
    releaseLock();
}

QString FirstInstanceTester::lockFilePath(const char* key, const QString& directory)
{
    return keyFilePath(key, directory) + QStringLiteral(".flock");
}

QString FirstInstanceTester::keyFilePath(const char* key, const QString& directory)
{
    QString name = QString::fromLatin1(key);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(directory).filePath(QStringLiteral(".single-instance-") + name);
}

bool FirstInstanceTester::isFirstInstance() const
{
    return m_isFirstInstance;
}

bool FirstInstanceTester::takeLock(const QString& path)
{
    m_lockDescriptor = openLockedFile(path);
    if (m_lockDescriptor < 0)
        return false;
    struct stat status {};
    if (::fstat(m_lockDescriptor, &status) == 0 && status.st_uid != ::geteuid()) {
        if (!replaceLockFileOfAnotherUser(path))
            return false;
        ::fstat(m_lockDescriptor, &status);
    }
    // Whatever the umask made of it.
    if (status.st_uid == ::geteuid() && (status.st_mode & 07777) != LOCK_FILE_MODE)
        ::fchmod(m_lockDescriptor, LOCK_FILE_MODE);
    return true;
}

// Nobody else holds it, since this process does. The directory is the user's, so the
// file can be renamed aside and made anew; the old one stays locked until the new one
// is, so that no launcher that opened the old one meanwhile takes it.
bool FirstInstanceTester::replaceLockFileOfAnotherUser(const QString& path)
{
    const QString aside = path + QStringLiteral(".replaced");
    const QByteArray asideName = QFile::encodeName(aside);
    if (::rename(QFile::encodeName(path).constData(), asideName.constData()) != 0) {
        const int error = errno;
        releaseLock();
        throw TSingleInstanceError(
            path, "the lock file of another user is in the way and cannot be renamed aside: " + qt_error_string(error).toStdString());
    }
    const int previous = m_lockDescriptor;
    m_lockDescriptor = -1;
    try {
        m_lockDescriptor = openLockedFile(path);
    } catch (...) {
        ::close(previous);
        throw;
    }
    ::close(previous);
    ::unlink(asideName.constData());
    return m_lockDescriptor >= 0;
}

bool FirstInstanceTester::createSegment()
{
    TKeyFileLock lock(m_sharedMemory.nativeKey() + ".lock");
    // An earlier build running on this directory has made the key file before its segment.
    // Without one, a segment under the key that the new file gets belongs to a key file
    // elsewhere that shares its 16 inode bits (or had its inode before).
    const QByteArray keyFile = QFile::encodeName(m_sharedMemory.nativeKey());
    struct stat keyFileStatus {};
    const bool keyFileWasThere = ::lstat(keyFile.constData(), &keyFileStatus) == 0;
    if (!keyFileWasThere) {
        // Made here rather than by Qt, so that a segment left under its key can be seen
        // and removed first; a failure shows as Qt's.
        const int descriptor = ::open(keyFile.constData(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (descriptor >= 0)
            ::close(descriptor);
    }
    // Before the one attempt: Qt refuses a second create() on a native key.
    removeAbandonedSegment();
    if (keyFileWasThere && earlierBuildHoldsSegment())
        return false;
    if (m_sharedMemory.create(1, QSharedMemory::ReadWrite)) {
        m_ownsSegment = true;
        *static_cast<char*>(m_sharedMemory.data()) = LOCKING_BUILD_MARK;
        return true;
    }
    // Another user's segment, or one of another directory's key file: not this test's business.
    if (m_sharedMemory.error() == QSharedMemory::AlreadyExists)
        return true;
    throw TSingleInstanceError(m_sharedMemory.nativeKey(),
        "QSharedMemory::SharedMemoryError(" + std::to_string(static_cast<int>(m_sharedMemory.error())) + ")");
}

// A System V segment outlives a launcher that crashed or was killed. The holder of a
// live segment is attached to it from its creation on (both happen under the key file's
// lock), so a segment of this user without attached processes was left behind and is
// removed; a live one is never touched, nor one of another user.
void FirstInstanceTester::removeAbandonedSegment()
{
    const key_t key = ::ftok(QFile::encodeName(m_sharedMemory.nativeKey()).constData(), 'Q');
    if (key == -1)
        return;
    const int id = ::shmget(key, 0, 0);
    if (id == -1)
        return;
    shmid_ds status {};
    if (::shmctl(id, IPC_STAT, &status) == -1 || status.shm_perm.uid != ::geteuid() || status.shm_nattch != 0)
        return;
    if (::shmctl(id, IPC_RMID, nullptr) == 0)
        qWarning() << "removed the single-instance segment of a launcher that ended without releasing it";
}

bool FirstInstanceTester::earlierBuildHoldsSegment() const
{
    const key_t key = ::ftok(QFile::encodeName(m_sharedMemory.nativeKey()).constData(), 'Q');
    if (key == -1)
        return false;
    const int id = ::shmget(key, 0, 0);
    if (id == -1)
        return false;
    // A segment that this user cannot even inspect is another user's.
    shmid_ds status {};
    if (::shmctl(id, IPC_STAT, &status) == -1 || status.shm_perm.uid != ::geteuid() || status.shm_nattch == 0)
        return false;
    const void* address = ::shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1))
        return true;
    const bool marked = *static_cast<const char*>(address) == LOCKING_BUILD_MARK;
    ::shmdt(address);
    return !marked;
}

void FirstInstanceTester::releaseLock()
{
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
    m_lockDescriptor = -1;
}

TWindowsApplicationIsRunningIndicator::TWindowsApplicationIsRunningIndicator(const char*, bool)
{
}

void TWindowsApplicationIsRunningIndicator::lockHandle()
{
}

bool TWindowsApplicationIsRunningIndicator::checkIfHandleIsLocked() const
{
    return true;
}

}
