/*
 * Opens files by descriptor with O_NOFOLLOW, and creates them with O_EXCL, so that a link standing
 * at a name is never followed. Replacing and copying write a randomly named new file beside the
 * target, sync and close it, then rename it over the target. On any failure that new file is
 * unlinked and the errno is thrown through throwRuntimeError. TDescriptor closes each descriptor
 * on every exit path and lets the close result be checked where it decides success.
 */
#include "shared/system/nofollowfile.h"

#include "shared/system/filemode.h"
#include "shared/system/filesystemhelper.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shared {

namespace {

// Names of new files beside the target that another launcher took first.
constexpr int NEW_NAME_ATTEMPTS = 16;

// An open descriptor, closed with this object.
class TDescriptor
{
public:
    explicit TDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    ~TDescriptor() { close(); }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int get() const { return m_descriptor; }
    // 0, or the errno of a failed close (where NFS reports a failed write).
    int close()
    {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        // The field is cleared before closing, so the destructor's later call does nothing; an
        // already closed or never opened descriptor reports 0.
        return descriptor >= 0 && ::close(descriptor) != 0 ? errno : 0;
    }

private:
    int m_descriptor;
};

// 0, or the errno of the failed write.
int writeAll(int descriptor, const QByteArray& data)
{
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t step = ::write(descriptor, data.constData() + written, static_cast<size_t>(data.size() - written));
        // An interrupted write is retried without counting anything written.
        if (step < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as ENOSPC, so the loop cannot spin forever.
        if (step <= 0)
            return step < 0 ? errno : ENOSPC;
        written += step;
    }
    return 0;
}

[[noreturn]] void throwFileError(const QString& path, int error)
{
    // The QFile only carries the path into the message; qt_error_string turns the errno into text.
    const QFile file(path);
    throwRuntimeError(file, qt_error_string(error));
}

}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes)
{
    // Non-blocking, so that a pipe at the name does not hold the open.
    const TDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // fstat inspects the object the descriptor actually opened, not whatever the name points to
    // afterwards.
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    QByteArray data;
    while (data.size() < maxBytes) {
        char buffer[4096];
        // Each read is capped at what is still allowed: with maxBytes 5000 the reads ask for 4096
        // and then 904 bytes.
        const ssize_t step = ::read(file.get(), buffer, static_cast<size_t>(std::min<qint64>(sizeof buffer, maxBytes - data.size())));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            return std::nullopt;
        // End of file stops before maxBytes, so a short file is returned whole.
        if (step == 0)
            break;
        data.append(buffer, static_cast<int>(step));
    }
    return data;
}

bool createNewFile(const QString& path, const QByteArray& data, mode_t mode)
{
    TDescriptor file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // O_EXCL with O_NOFOLLOW fails when anything at all, a dangling link too, stands at the name.
    // A failed write or close also gives false.
    return file.get() >= 0 && writeAll(file.get(), data) == 0 && file.close() == 0;
}

namespace {

// A new file beside the target, its name in newName; throws where none can be made.
int createFileBeside(const QString& path, QByteArray& newName)
{
    const QByteArray target = QFile::encodeName(path);
    int created = -1;
    for (int attempt = 0; attempt < NEW_NAME_ATTEMPTS && created < 0; ++attempt) {
        // The name is the target followed by a dot and a random 64-bit number in hexadecimal.
        newName = target + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        created = ::open(newName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken leads to another try; any other open error stops at once.
        if (created < 0 && errno != EEXIST)
            break;
    }
    if (created < 0)
        throwFileError(path, errno);
    return created;
}

}

void copyRegularFile(const QString& sourcePath, const QString& targetPath)
{
    const TDescriptor source(::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0)
        throwFileError(sourcePath, errno);
    if (!S_ISREG(status.st_mode))
        throwFileError(sourcePath, EINVAL);
    const QByteArray target = QFile::encodeName(targetPath);
    struct stat existing {};
    // lstat is used rather than stat, so a link at the target, even a dangling one, counts as
    // existing.
    if (::lstat(target.constData(), &existing) == 0)
        throwFileError(targetPath, EEXIST);
    QByteArray newName;
    TDescriptor file(createFileBeside(targetPath, newName));
    int readError = 0;
    // Only the permission bits are passed; the 0777 mask drops setuid, setgid and sticky.
    int error = copyModeWherePossible(file.get(), status.st_mode & 0777);
    while (error == 0) {
        char block[64 * 1024];
        const ssize_t step = ::read(source.get(), block, sizeof block);
        if (step < 0 && errno == EINTR)
            continue;
        // A read error is kept apart so that it is reported against the source, not the target.
        if (step < 0)
            readError = errno;
        if (step <= 0)
            break;
        error = writeAll(file.get(), QByteArray::fromRawData(block, static_cast<int>(step)));
    }
    // The data is synced before the rename, so the new name never shows a file whose contents are
    // not yet on disk.
    if (error == 0 && readError == 0 && ::fsync(file.get()) != 0)
        error = errno;
    if (error == 0 && readError == 0)
        error = file.close();
    if (error == 0 && readError == 0 && std::rename(newName.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0 || readError != 0) {
        ::unlink(newName.constData());
        if (readError != 0)
            throwFileError(sourcePath, readError);
        throwFileError(targetPath, error);
    }
}

void replaceFile(const QString& path, const QByteArray& data, std::optional<mode_t> mode)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray newName;
    TDescriptor file(createFileBeside(path, newName));
    // Without a mode the new file keeps open's 0666 less the umask.
    int error = mode ? copyModeWherePossible(file.get(), *mode) : 0;
    if (error == 0)
        error = writeAll(file.get(), data);
    if (error == 0 && ::fsync(file.get()) != 0)
        error = errno;
    if (error == 0)
        error = file.close();
    // rename replaces the name in one step: a link there is replaced, never followed.
    if (error == 0 && std::rename(newName.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(newName.constData());
        throwFileError(path, error);
    }
}

}
