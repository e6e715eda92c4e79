#include "shared/system/firstinstancetester.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace shared {

const char* const FirstInstanceTester::UNIQUE_KEY = "5d0c8a1e-3f47-4b6a-9e2d-7c18b4f0a963";
const char* const TWindowsApplicationIsRunningIndicator::UNIQUE_KEY_LAUNCHER = "Quillon-0b7e4d2a-91c3-4f58-a6e0-2d9b73c15f84";
const char* const TWindowsApplicationIsRunningIndicator::UNIQUE_KEY_CLIENT = "Quillon-e62f19b7-5a0d-43c8-8b4e-f17a0c6d2935";

namespace {

// Serialises the create-inspect-recover sequence between launchers that start at
// the same moment, so that one of them cannot remove a segment another just created.
class TKeyFileLock
{
public:
    explicit TKeyFileLock(const QString& path)
        : m_descriptor(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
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
    // A key of Qt's own would be a file in the temporary directory, which differs between
    // a terminal, sudo -E and a sandbox; a missing directory makes the key file fail below.
    QDir().mkpath(directory);
    m_sharedMemory.setNativeKey(keyFilePath(key, directory));
    TKeyFileLock lock(m_sharedMemory.nativeKey() + ".lock");
    // Before the one attempt: Qt refuses a second create() on a native key.
    removeAbandonedSegment();
    m_isFirstInstance = createSegment();
    if (!m_isFirstInstance && m_sharedMemory.error() != QSharedMemory::AlreadyExists)
        throw std::runtime_error("QSharedMemory::SharedMemoryError(" + std::to_string(static_cast<int>(m_sharedMemory.error())) + ")");
}

FirstInstanceTester::~FirstInstanceTester()
{
    // Detaching removes the segment and its key file; under the lock, so that a launcher
    // starting now does not find the key file gone halfway through its test.
    if (m_isFirstInstance) {
        TKeyFileLock lock(m_sharedMemory.nativeKey() + ".lock");
        m_sharedMemory.detach();
    }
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

bool FirstInstanceTester::createSegment()
{
    return m_sharedMemory.create(1, QSharedMemory::ReadWrite);
}

// A System V segment outlives a launcher that crashed or was killed. The holder of a
// live segment is attached to it from its creation on (both happen under the key file's
// lock), so a segment without attached processes was left behind and is removed; a
// live first instance is never touched.
void FirstInstanceTester::removeAbandonedSegment()
{
    const key_t key = ::ftok(QFile::encodeName(m_sharedMemory.nativeKey()).constData(), 'Q');
    if (key == -1)
        return;
    const int id = ::shmget(key, 0, 0);
    if (id == -1)
        return;
    shmid_ds status {};
    if (::shmctl(id, IPC_STAT, &status) == -1 || status.shm_nattch != 0)
        return;
    if (::shmctl(id, IPC_RMID, nullptr) == 0)
        qWarning() << "removed the single-instance segment of a launcher that ended without releasing it";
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
