#pragma once

#include "shared/system/localfileinfo.h"

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

class QFileDevice;
class QImage;
class QSettings;

namespace shared {

class TReadOnlyMemoryBlob;

// Throws std::runtime_error "I/O error on file '<file name>': <message>".
[[noreturn]] void throwRuntimeError(const QString& fileName, const QString& message);
[[noreturn]] void throwRuntimeError(const QFileDevice& device, const QString& message);
// Throws the I/O error with the device's own error text when the device is in error.
void throwRuntimeErrorOnErrorStatus(QFileDevice& device);

// Stateless file and directory operations. Every operation is virtual, and the
// composite ones go through the virtual ones, so that a caller can substitute parts.
class TFileSystemHelper
{
public:
    TFileSystemHelper() = default;
    virtual ~TFileSystemHelper();

    // A blob of the file that unpacks framed contents when the path, or the existing
    // path with ".lzma" added, ends in ".lzma". Reads nothing; throws "File does not
    // exist" when neither file is there.
    virtual std::shared_ptr<TReadOnlyMemoryBlob> memmapBinaryFileWithPathAndDecompressIfNecessary(const QString& path) const;

    virtual QByteArray loadBinaryFileWithPath(const QString& path) const;
    // Empty when the file does not exist or cannot be opened.
    virtual QByteArray loadBinaryFileWithPathIfExisting(const QString& path) const;
    // Whole-file writes replace the file atomically: a failed or interrupted write
    // leaves the previous contents in place. The directory must exist.
    virtual void writeBinaryFileWithPath(const QString& path, const QByteArray& data) const;
    virtual void writeTextFileWithPath(const QString& path, const QString& text) const;
    // Where a regular file of another owner stands at the path (a run as another user
    // left it; the atomic write refuses it when it cannot write it), puts a new file of
    // the process's own user with the data in its place by a rename and returns the other
    // owner's user id when the new file shows another owner than the old one; nothing
    // otherwise (a games partition shows both as one owner's). The new file keeps the old
    // one's permission bits, readable and writable by its owner, where the file system
    // lets it. A failure (a directory that cannot be written) leaves the old file in place.
    virtual std::optional<uid_t> replaceFileOfAnotherOwnerWithPath(const QString& path, const QByteArray& data) const;
    virtual void appendTextToFileWithPath(const QString& path, const QString& text) const;
    virtual void deleteFileWithPath(const QString& path) const;
    // Creates the directory with every missing parent.
    virtual QDir getOrCreateDirectory(const QString& path) const;
    // Joins a relative path that may come from outside to the directory; the result
    // never leaves the directory.
    virtual QString getCleanedFullPathRelativeTo(const QDir& directory, const QString& relativePath) const;
    virtual void forEachFileInGivenDirectoryInvokeFunction(
        const QString& directory, std::function<void(const TLocalFileInfo&)> function) const;
    // The files directly inside the directory: no subdirectories, no hidden files.
    virtual std::vector<TLocalFileInfo> getListOfFilesForDirectory(const QString& directory) const;
    // A directory of that name counts as existing.
    virtual bool fileExists(const QString& path) const;
    virtual bool directoryExists(const QString& path) const;
    // Joins the parts with "/" without cleaning them.
    virtual QString combinePath(const std::vector<QString>& parts) const;
    virtual QDir getOrCreateSubdirectoryInGivenDirectory(const QString& directory, const QString& subdirectory) const;
    virtual std::shared_ptr<QSettings> readIniFileAsQSettings(const QString& path) const;
    // A missing or empty file gives a null document; hasParseError is set only for
    // contents that are not valid JSON.
    virtual QJsonDocument readJsonFileAsQJsonDocument(const QString& path, bool& hasParseError) const;
    virtual std::shared_ptr<QImage> readImageFileAsQImageIfPossible(const QString& path, const char* format) const;
    virtual void writeQImageToFile(const QImage& image, const QString& path, const char* format) const;
};

}
