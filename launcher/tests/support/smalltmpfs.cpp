/*
 * Mounts a size-limited tmpfs in a private mount namespace that only the constructing thread
 * enters, and returns that thread to its original namespace on destruction. If any step fails,
 * whyUnavailable returns the reason. fillTheFileSystem writes to a file until the file system has
 * no room left.
 */
#include "support/smalltmpfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace korva::testing {

TSmallTmpfs::TSmallTmpfs(const QString& mountPoint, int kibibytes)
    : m_mountPoint(QFileInfo(mountPoint).absoluteFilePath())
{
    if (::geteuid() != 0) {
        m_why = QStringLiteral("only root can mount");
        return;
    }
    if (!QFileInfo(m_mountPoint).isDir()) {
        m_why = QStringLiteral("the mount point %1 is no directory").arg(m_mountPoint);
        return;
    }
    // The working directory is set again by path after the mount, so a directory at or under the
    // mount point resolves inside the new tmpfs.
    const QString workingDirectory = QDir::currentPath();
    // The destructor returns to this namespace whenever the handle was opened.
    m_ownNamespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    // Only this thread changes namespace; it must first have a file-system context of its
    // own. Private, so that the mount does not reach the machine's namespace.
    const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0755";
    // step names the call being tried, so the message reports the first failure, e.g. "cannot
    // mount: …"; each && runs only after the one before succeeded.
    const char* step = "open the namespace";
    bool mounted = m_ownNamespace >= 0;
    if (mounted)
        mounted = (step = "unshare", ::unshare(CLONE_FS) == 0 && ::unshare(CLONE_NEWNS) == 0)
            && (step = "make the mounts private", ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            && (step = "mount", ::mount("tmpfs", QFile::encodeName(m_mountPoint).constData(), "tmpfs", 0, options.constData()) == 0);
    if (!mounted) {
        m_why = QStringLiteral("cannot %1: %2").arg(QString::fromLatin1(step), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    QDir::setCurrent(workingDirectory);
}

TSmallTmpfs::~TSmallTmpfs()
{
    // Without a handle this thread never left its namespace, so there is nothing to undo.
    if (m_ownNamespace < 0)
        return;
    const QString workingDirectory = QDir::currentPath();
    ::setns(m_ownNamespace, CLONE_NEWNS);
    ::close(m_ownNamespace);
    QDir::setCurrent(workingDirectory);
}

QString TSmallTmpfs::whyUnavailable() const
{
    return m_why;
}

bool fillTheFileSystem(const QString& fillerPath)
{
    QFile filler(fillerPath);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // Writes 64 KiB blocks until one is short, then halves the block down to one byte, so the last
    // bytes of space fill too; unsetError clears the failed write before the next size.
    for (qint64 step = 64 * 1024; step > 0; step /= 2) {
        const QByteArray block(static_cast<int>(step), 'f');
        while (filler.write(block) == step) {
        }
        filler.unsetError();
    }
    return true;
}

}
