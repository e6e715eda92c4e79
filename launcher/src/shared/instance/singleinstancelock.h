#pragma once

#include <QString>

#include <boost/noncopyable.hpp>

namespace shared {

// The flock by which the first launcher on a data directory keeps every other one
// out: an exclusive lock on a lock file there (mode 0644, opened read and write, since
// NFS needs a descriptor open for writing for it), held for as long as this object
// lives. The kernel lets go of it whenever the process ends, so a killed launcher never
// blocks the next start. A lock file of another user gives way to one of this user
// (see lockfilereplacement.h).
class TSingleInstanceLock : private boost::noncopyable
{
public:
    enum class EState
    {
        Taken,
        // A live launcher holds it.
        Held,
        // The file system cannot lock at all: the segment of earlier builds decides alone.
        Unsupported,
    };

    // Takes the lock, or finds it held; a file system that cannot lock leaves a warning
    // that names the file and the reason. Throws TSingleInstanceError naming the file
    // for every other failure (a link in the way, a directory that cannot be written, a
    // lock file of another user that cannot be replaced, any other error of the lock).
    explicit TSingleInstanceLock(const QString& path);
    ~TSingleInstanceLock();

    EState state() const;

private:
    int m_descriptor = -1;
    EState m_state = EState::Held;
};

}
