#pragma once

#include <QProcess>
#include <QString>

#include <memory>

#include <sys/types.h>

namespace korva::testing {

class TLauncherBundle;

// A games partition as players have them: a file system of its own, made anew on a loop
// device and mounted through FUSE over a directory, without uid=. The mount lives in a
// private mount namespace of a holder process (see gamespartition.sh), so that no other
// process of the machine sees it and it goes when the test ends, however it ends. While
// this object lives, the calling thread (and every process it starts) is in that
// namespace: the test and the launchers it runs see the partition at the directory.
class TGamesPartition
{
public:
    enum class EFileSystem
    {
        // exfat-fuse with umask=000: every file shows root and 0777, and the driver
        // refuses a change of mode by anyone else.
        ExFat,
        // ntfs-3g with its defaults: root's, 0777, and every chmod answered with success.
        Ntfs,
        // ntfs-3g with umask=000: as exFAT.
        NtfsWithUmask,
        // fusefat, an experimental writer: root's 0700 files that anyone may write, and
        // chmod answered with ENOSYS.
        Vfat,
    };

    // The thread that makes it must be the one that uses it; mountPoint must be an empty
    // directory. `options` are flags of the mount besides the file system's own ("noexec").
    TGamesPartition(EFileSystem fileSystem, const QString& mountPoint, int mebibytes = 96, const QString& options = {});
    // Back into the thread's own namespace; then the holder unmounts and ends the daemon.
    ~TGamesPartition();
    TGamesPartition(const TGamesPartition&) = delete;
    TGamesPartition& operator=(const TGamesPartition&) = delete;

    // Why there is no partition here (not root, no /dev/fuse, no loop device, a tool
    // missing); empty when it is mounted.
    QString whyUnavailable() const;

    static const char* name(EFileSystem fileSystem);

private:
    void fail(const QString& reason);

    QString m_mountPoint;
    QProcess m_holder;
    pid_t m_daemon = 0;
    int m_ownNamespace = -1;
    QString m_why;
};

// The launcher's data folder on a games partition, as a player has it: hands the test
// home to the other user (see otheruser.h), mounts the file system over the data folder
// into `partition` and has the bundle run its launchers as that user from then on. Why
// it cannot, or empty; a test home that root cannot hand over is a failure of the test.
QString mountTheDataFolderForTheOtherUser(TLauncherBundle& bundle, std::unique_ptr<TGamesPartition>& partition,
    TGamesPartition::EFileSystem fileSystem = TGamesPartition::EFileSystem::ExFat, const QString& options = {});

}
