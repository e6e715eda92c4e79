#pragma once

#include <QDir>
#include <QString>

#include <functional>

class QObject;

namespace korva::launcher {

// One self-update per bundle: an exclusive flock on a file in the bundle directory.
// The launcher that stages and swaps an update holds it until its process ends; the
// clean-up of what an update leaves takes it for a moment. The kernel lets go of it at
// any death, so nothing needs recovering. The file is opened read and write with mode
// 0644 (NFS locks only a descriptor open for writing), read-only where it is another
// owner's, so that launchers of other users of a bundle shared by a group can still
// take it, and with O_CLOEXEC, so that no process the launcher starts inherits it. The
// file stays, and is never replaced.
class TSelfUpdateLock
{
public:
    static const QString FILE_NAME;
    // The process that restarted this launcher after a self-update holds the lock until
    // it has ended, right after the confirmation.
    static constexpr int RESTART_WAIT_MS = 10000;

    enum class ETake
    {
        Taken,
        // Another open of the file holds it, in this process or another.
        Held,
        // A file of another owner, opened read-only, whose lock cannot be tested (NFS):
        // whether another launcher updates the bundle cannot be told.
        CannotTell,
        // The file system cannot lock at all: nothing keeps another launcher from
        // updating the bundle at the same time.
        Unsupported,
    };

    explicit TSelfUpdateLock(const QDir& bundleDirectory);
    ~TSelfUpdateLock();
    TSelfUpdateLock(const TSelfUpdateLock&) = delete;
    TSelfUpdateLock& operator=(const TSelfUpdateLock&) = delete;

    // Without waiting. CannotTell and Unsupported leave a warning that names the file
    // and the reason. Throws std::runtime_error naming the file when it cannot be made
    // or locked for any other reason (a read-only bundle, a link in its place).
    ETake tryTake();
    bool isTaken() const;
    void release();
    QString path() const;

    // From the event loop of `context`: polls until no other open holds the lock of
    // the bundle, at most waitMs, then calls `then` (also when it is still held, or
    // cannot be locked or made at all). Holds nothing itself.
    static void waitUntilFree(const QDir& bundleDirectory, int waitMs, QObject* context, std::function<void()> then);

private:
    QString m_path;
    int m_descriptor = -1;
};

}
