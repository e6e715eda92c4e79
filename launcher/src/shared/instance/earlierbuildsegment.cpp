#include "shared/instance/earlierbuildsegment.h"

#include "shared/system/filelock.h"
#include "shared/instance/singleinstanceerror.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared {

namespace {

// The first byte of the segments that this build makes. Earlier builds leave theirs as
// the kernel made it (zero), and only theirs still decide where the lock works: two
// launchers of this build already exclude one another by the lock, and a segment of
// this build under the same key belongs to another data directory whose key file
// shares this one's 16 inode bits.
const char LOCKING_BUILD_MARK = 'L';

// Serialises the create-inspect-recover sequence of the segment with earlier builds,
// which take the same lock around theirs. Never through a link: the file is made here.
// Where the file system cannot lock, the sequence goes on unserialised.
class TKeyFileLock
{
public:
    explicit TKeyFileLock(const QString& path)
        : m_descriptor(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (m_descriptor >= 0)
            lockFileDescriptor(m_descriptor, LOCK_EX);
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

QString keyFileLockPath(const QSharedMemory& sharedMemory)
{
    return sharedMemory.nativeKey() + QStringLiteral(".lock");
}

// The segment under the key file's System V key; -1 when there is none.
int segmentUnderKey(const QSharedMemory& sharedMemory)
{
    const key_t key = ::ftok(QFile::encodeName(sharedMemory.nativeKey()).constData(), 'Q');
    return key == -1 ? -1 : ::shmget(key, 0, 0);
}

}

TEarlierBuildSegment::TEarlierBuildSegment(const QString& keyFilePath)
{
    m_sharedMemory.setNativeKey(keyFilePath);
}

TEarlierBuildSegment::~TEarlierBuildSegment()
{
    // Under the key file's lock, so that an earlier build starting now does not find
    // the key file gone halfway through its test.
    if (m_owns) {
        TKeyFileLock lock(keyFileLockPath(m_sharedMemory));
        m_sharedMemory.detach();
    }
}

bool TEarlierBuildSegment::create(bool decidesAlone)
{
    TKeyFileLock lock(keyFileLockPath(m_sharedMemory));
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
    bool ofAnEarlierBuild = false;
    if (keyFileWasThere && liveSegmentOfThisUser(ofAnEarlierBuild) && (ofAnEarlierBuild || decidesAlone))
        return false;
    if (m_sharedMemory.create(1, QSharedMemory::ReadWrite)) {
        m_owns = true;
        *static_cast<char*>(m_sharedMemory.data()) = LOCKING_BUILD_MARK;
        return true;
    }
    if (m_sharedMemory.error() == QSharedMemory::AlreadyExists) {
        // Another user's segment, or one of another directory's key file: not this test's
        // business, unless nothing can lock. Then a segment of this user that stands there
        // now may be one that a launcher starting at the same moment has just made, not
        // serialised by the key file's lock and not yet attached to it.
        if (!decidesAlone)
            return true;
        shmid_ds status {};
        const int id = segmentUnderKey(m_sharedMemory);
        return id == -1 || ::shmctl(id, IPC_STAT, &status) == -1 || status.shm_perm.uid != ::geteuid();
    }
    throw TSingleInstanceError(m_sharedMemory.nativeKey(),
        "QSharedMemory::SharedMemoryError(" + std::to_string(static_cast<int>(m_sharedMemory.error())) + ")");
}

// A System V segment outlives a launcher that crashed or was killed. The holder of a
// live segment is attached to it from its creation on (both happen under the key file's
// lock), so a segment of this user without attached processes was left behind and is
// removed; a live one is never touched, nor one of another user.
void TEarlierBuildSegment::removeAbandonedSegment()
{
    const int id = segmentUnderKey(m_sharedMemory);
    if (id == -1)
        return;
    shmid_ds status {};
    if (::shmctl(id, IPC_STAT, &status) == -1 || status.shm_perm.uid != ::geteuid() || status.shm_nattch != 0)
        return;
    if (::shmctl(id, IPC_RMID, nullptr) == 0)
        qWarning() << "removed the single-instance segment of a launcher that ended without releasing it";
}

bool TEarlierBuildSegment::liveSegmentOfThisUser(bool& ofAnEarlierBuild) const
{
    const int id = segmentUnderKey(m_sharedMemory);
    if (id == -1)
        return false;
    // A segment that this user cannot even inspect is another user's.
    shmid_ds status {};
    if (::shmctl(id, IPC_STAT, &status) == -1 || status.shm_perm.uid != ::geteuid() || status.shm_nattch == 0)
        return false;
    const void* address = ::shmat(id, nullptr, SHM_RDONLY);
    ofAnEarlierBuild = address == reinterpret_cast<void*>(-1) || *static_cast<const char*>(address) != LOCKING_BUILD_MARK;
    if (address != reinterpret_cast<void*>(-1))
        ::shmdt(address);
    return true;
}

}
