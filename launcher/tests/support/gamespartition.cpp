/*
 * Mounts a new file system in a private mount namespace kept by an unshare'd bash script, then
 * moves the calling thread into that namespace so that the test sees the mount. The constructor
 * reads the script's output line by line for "daemon <pid>", "mounted" or "unavailable: <reason>".
 * Every failure goes through fail(), which records the reason for whyUnavailable. The destructor
 * returns the thread to its own namespace, closes the holder's input and waits for it to end, and
 * kills the daemon itself if it outlives the holder.
 */
#include "support/gamespartition.h"

#include "support/launcherbundle.h"
#include "support/otheruser.h"
#include "support/testhome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace korva::testing {

namespace {

// Two minutes to start and mount, counted as one deadline across all the reads.
constexpr int MOUNT_TIMEOUT_MS = 120000;
constexpr int UNMOUNT_TIMEOUT_MS = 60000;

// The pid is still the daemon of this mount, not a process that got its number since.
bool isDaemonOf(pid_t pid, const QString& mountPoint)
{
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // cmdline holds the arguments separated by NUL bytes, and the daemon is recognised by the
    // mount point among them.
    return commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().split('\0').contains(QFile::encodeName(mountPoint));
}

}

const char* TGamesPartition::name(EFileSystem fileSystem)
{
    switch (fileSystem) {
    case EFileSystem::ExFat:
        return "exfat";
    case EFileSystem::Ntfs:
        return "ntfs";
    case EFileSystem::NtfsWithUmask:
        return "ntfs-umask";
    case EFileSystem::Vfat:
        return "vfat";
    }
    return "";
}

TGamesPartition::TGamesPartition(EFileSystem fileSystem, const QString& mountPoint, int mebibytes, const QString& options)
    : m_mountPoint(QFileInfo(mountPoint).absoluteFilePath())
{
    if (!QFileInfo(m_mountPoint).isDir()) {
        fail(QStringLiteral("the mount point %1 is no directory").arg(m_mountPoint));
        return;
    }
    // One image file per file system under the test root, for example exfat-partition.img.
    const QString image = QStringLiteral("%1/%2-partition.img").arg(TTestHome::root(), QString::fromLatin1(name(fileSystem)));
    // unshare --mount --propagation private runs the script in a new mount namespace whose mounts
    // do not reach the rest of the machine; the script gets the file system name, image, size,
    // mount point and options.
    m_holder.start(QStringLiteral("unshare"),
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("bash"),
            QStringLiteral(GAMES_PARTITION_SCRIPT), QString::fromLatin1(name(fileSystem)), image, QString::number(mebibytes),
            m_mountPoint, options});
    if (!m_holder.waitForStarted(MOUNT_TIMEOUT_MS)) {
        fail(QStringLiteral("unshare is missing"));
        return;
    }
    const QDeadlineTimer deadline(MOUNT_TIMEOUT_MS);
    for (;;) {
        if (!m_holder.canReadLine()) {
            // The wait can fail while a whole line is still buffered, so canReadLine is checked
            // once more; a holder that has ended means the mount failed, and its stderr says why.
            if (!m_holder.waitForReadyRead(static_cast<int>(deadline.remainingTime())) && !m_holder.canReadLine()) {
                fail(m_holder.state() == QProcess::NotRunning
                        ? QStringLiteral("the mount failed: %1").arg(QString::fromLocal8Bit(m_holder.readAllStandardError()).trimmed())
                        : QStringLiteral("the mount took longer than %1 s").arg(MOUNT_TIMEOUT_MS / 1000));
                return;
            }
            continue;
        }
        const QString line = QString::fromLocal8Bit(m_holder.readLine()).trimmed();
        if (line.startsWith(QLatin1String("unavailable: "))) {
            // 13 is the length of "unavailable: ", just as 7 below skips "daemon ".
            fail(line.mid(13));
            return;
        }
        if (line.startsWith(QLatin1String("daemon ")))
            m_daemon = line.mid(7).toInt();
        if (line == QLatin1String("mounted"))
            break;
    }

    // Only this thread changes namespace; it must first have a file-system context of its own.
    const QString workingDirectory = QDir::currentPath();
    // The holder's namespace is reached through /proc by its pid; the thread's own is kept open in
    // m_ownNamespace for the destructor to return to.
    const int holderNamespace = ::open(QFile::encodeName(QStringLiteral("/proc/%1/ns/mnt").arg(m_holder.processId())).constData(), O_RDONLY | O_CLOEXEC);
    m_ownNamespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    // The && chain stops at the first failing step; holderNamespace is closed either way, while
    // m_ownNamespace is left for fail() to close.
    const bool entered = holderNamespace >= 0 && m_ownNamespace >= 0 && ::unshare(CLONE_FS) == 0 && ::setns(holderNamespace, CLONE_NEWNS) == 0;
    if (holderNamespace >= 0)
        ::close(holderNamespace);
    if (!entered) {
        fail(QStringLiteral("cannot enter the partition's mount namespace"));
        return;
    }
    // The same path, now resolved inside the partition's namespace.
    QDir::setCurrent(workingDirectory);
}

TGamesPartition::~TGamesPartition()
{
    if (m_ownNamespace >= 0) {
        const QString workingDirectory = QDir::currentPath();
        ::setns(m_ownNamespace, CLONE_NEWNS);
        ::close(m_ownNamespace);
        QDir::setCurrent(workingDirectory);
    }
    if (m_holder.state() != QProcess::NotRunning) {
        m_holder.closeWriteChannel();
        if (!m_holder.waitForFinished(UNMOUNT_TIMEOUT_MS)) {
            m_holder.kill();
            m_holder.waitForFinished();
        }
    }
    // Where the holder did not get to it.
    if (m_daemon > 0 && isDaemonOf(m_daemon, m_mountPoint))
        ::kill(m_daemon, SIGKILL);
}

QString TGamesPartition::whyUnavailable() const
{
    return m_why;
}

void TGamesPartition::fail(const QString& reason)
{
    m_why = reason;
    // With the saved descriptor closed, the destructor does not switch namespaces, since the
    // thread did not enter the partition's.
    if (m_ownNamespace >= 0) {
        ::close(m_ownNamespace);
        m_ownNamespace = -1;
    }
}

// The data directory must exist before the handover and the mount over it; returns empty on
// success, otherwise the first reason found.
QString mountTheDataFolderForTheOtherUser(TLauncherBundle& bundle, std::unique_ptr<TGamesPartition>& partition,
    TGamesPartition::EFileSystem fileSystem, const QString& options)
{
    QDir().mkpath(TTestHome::applicationDataDirectory());
    const QString unavailable = TOtherUser::takeTheTestHome(bundle.executablePath());
    if (!unavailable.isEmpty())
        return unavailable;
    partition = std::make_unique<TGamesPartition>(fileSystem, TTestHome::applicationDataDirectory(), 96, options);
    if (!partition->whyUnavailable().isEmpty())
        return "no games partition: " + partition->whyUnavailable();
    bundle.setLauncherPrefix(TOtherUser::commandPrefix());
    return {};
}

}
