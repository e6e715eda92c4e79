/*
 * Answers and acts on paths below a directory without going through symbolic links.
 * findSymbolicLinkOnPath only looks at the components that exist, with QFileInfo.
 * openBelowWithoutLinks walks the directories by descriptor with openat and O_NOFOLLOW and opens
 * the last component. It then opens the file again by its joined path through the QFile and
 * compares device and inode with the walked file. makeParentDirectoriesBelowWithoutLinks runs the
 * same walk with creation switched on, and TDirectoryHandle closes every descriptor of a walk.
 */
#include "engine/installation/symboliclinkonpath.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korva::launcher {

namespace {

// Owns one descriptor, or none as -1; it is closed when replaced or destroyed.
class TDirectoryHandle
{
public:
    explicit TDirectoryHandle(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~TDirectoryHandle() { reset(-1); }
    TDirectoryHandle(const TDirectoryHandle&) = delete;
    TDirectoryHandle& operator=(const TDirectoryHandle&) = delete;

    int get() const { return m_descriptor; }
    void reset(int descriptor)
    {
        if (m_descriptor >= 0) {
            // close may change errno, so the errno left by a failed open, openat or mkdirat is
            // kept for the caller across it.
            const int error = errno;
            ::close(m_descriptor);
            errno = error;
        }
        m_descriptor = descriptor;
    }

private:
    int m_descriptor;
};

// Walks the directory segments from the directory down; every segment is opened
// without following a link, and made first when `create` is set.
bool openDirectories(TDirectoryHandle& handle, const QDir& directory, const QStringList& segments, bool create)
{
    // The top directory is opened without O_NOFOLLOW, which is why the directory itself may be a
    // link.
    handle.reset(::open(QFile::encodeName(directory.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() < 0)
        return false;
    for (const QString& segment : segments) {
        const QByteArray name = QFile::encodeName(segment);
        // With O_NOFOLLOW a segment that is a link fails instead of being followed, so nothing
        // below the directory is reached through a link.
        int next = ::openat(handle.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only a missing segment is made; EEXIST is accepted because the segment may appear
        // between openat and mkdirat, and the second openat still refuses it if it is a link.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(handle.get(), name.constData(), 0777) != 0 && errno != EEXIST)
                return false;
            next = ::openat(handle.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // Replacing the handle closes the parent before the failure check; the errno of the failed
        // openat survives that close.
        handle.reset(next);
        if (next < 0)
            return false;
    }
    return true;
}

QStringList segmentsOf(const QString& relativePath)
{
    // Empty parts are dropped, so "a//b/" gives a and b, and an empty path gives no segment.
    return relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

int openFlags(QIODevice::OpenMode mode)
{
    // O_NOFOLLOW also covers the last component, so a link at the file itself makes the open fail.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (mode.testFlag(QIODevice::ReadOnly) && mode.testFlag(QIODevice::WriteOnly))
        flags |= O_RDWR;
    else if (mode.testFlag(QIODevice::WriteOnly))
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    // As QFile opens: writing creates a missing file, unless it must exist.
    if (mode.testFlag(QIODevice::WriteOnly) && !mode.testFlag(QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (mode.testFlag(QIODevice::Append))
        flags |= O_APPEND;
    if (mode.testFlag(QIODevice::Truncate))
        flags |= O_TRUNC;
    return flags;
}

}

// Builds the path one segment at a time. For "a/b/c", a link at b gives LinkedDirectory (index 1
// of 3), and a link at c gives LinkItself. A missing component stops the walk, since nothing below
// it can exist.
ESymbolicLinkOnPath findSymbolicLinkOnPath(const QDir& directory, const QString& relativePath)
{
    const QStringList segments = segmentsOf(relativePath);
    QString path = QDir::cleanPath(directory.absolutePath());
    for (int index = 0; index < segments.size(); ++index) {
        path += QLatin1Char('/') + segments.at(index);
        const QFileInfo info(path);
        if (info.isSymLink())
            return index + 1 == segments.size() ? ESymbolicLinkOnPath::LinkItself : ESymbolicLinkOnPath::LinkedDirectory;
        if (!info.exists())
            break;
    }
    return ESymbolicLinkOnPath::None;
}

bool openBelowWithoutLinks(QFile& file, const QDir& directory, const QString& relativePath, QIODevice::OpenMode mode)
{
    QStringList segments = segmentsOf(relativePath);
    // An empty relative path names the directory itself, which is no file to open.
    if (segments.isEmpty()) {
        errno = EISDIR;
        return false;
    }
    // The last segment is the file; only the segments before it are walked as directories, and
    // none is created.
    const QByteArray name = QFile::encodeName(segments.takeLast());
    TDirectoryHandle parent(-1);
    if (!openDirectories(parent, directory, segments, false))
        return false;
    // This descriptor only serves the walk and the check; it is closed on return, and the QFile
    // gets its own descriptor below.
    TDirectoryHandle opened(::openat(parent.get(), name.constData(), openFlags(mode), 0666));
    struct stat walked {};
    if (opened.get() < 0 || ::fstat(opened.get(), &walked) != 0)
        return false;
    // A directory, fifo or device at the path is refused, so the QFile is only ever opened on a
    // regular file.
    if (!S_ISREG(walked.st_mode)) {
        errno = EISDIR;
        return false;
    }

    // Opened once more by its path, so that the file keeps its name for the messages;
    // it must be the very file of the walk, and nothing is created or cut on the way.
    const QString path = QDir::cleanPath(directory.absolutePath() + QLatin1Char('/') + segments.join(QLatin1Char('/'))
        + QLatin1Char('/') + QFile::decodeName(name));
    if (file.fileName() != path)
        file.setFileName(path);
    // The open by path may not create the file, and truncation is held back until the identity
    // check shows it is the walked file.
    QIODevice::OpenMode byPath = mode | QIODevice::ExistingOnly;
    byPath &= ~QIODevice::OpenMode(QIODevice::Truncate);
    if (!file.open(byPath)) {
        errno = EIO;
        return false;
    }
    struct stat reopened {};
    // Equal device and inode prove that the path reached the file of the descriptor walk; anything
    // swapped in on the way is reported as ELOOP.
    if (::fstat(file.handle(), &reopened) != 0 || reopened.st_dev != walked.st_dev || reopened.st_ino != walked.st_ino) {
        file.close();
        errno = ELOOP;
        return false;
    }
    if (mode.testFlag(QIODevice::Truncate) && !file.resize(0)) {
        file.close();
        errno = EIO;
        return false;
    }
    return true;
}

bool makeParentDirectoriesBelowWithoutLinks(const QDir& directory, const QString& relativeFilePath)
{
    // The directory itself is made as any directory is; only what lies below it is
    // taken from configurations.
    if (!directory.exists() && !QDir().mkpath(directory.absolutePath()) && !directory.exists())
        return false;
    // Only the directories above the file are walked, with create set, so the file itself is never
    // made here.
    QStringList segments = segmentsOf(relativeFilePath);
    if (!segments.isEmpty())
        segments.removeLast();
    TDirectoryHandle handle(-1);
    return openDirectories(handle, directory, segments, true);
}

}
