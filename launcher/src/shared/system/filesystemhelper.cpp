#include "shared/system/filesystemhelper.h"

#include "shared/system/filemode.h"
#include "shared/system/nofollowfile.h"
#include "shared/system/readonlymemoryblob.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSettings>
#include <QTextCodec>
#include <QTextStream>

#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace shared {

namespace {

const QString COULD_NOT_OPEN = QStringLiteral("Could not open file.");
const QString COULD_NOT_WRITE_ALL = QStringLiteral("Could not write all data to disk.");

// Nothing reaches the target until commit() renames the temporary file over it; a
// QSaveFile destroyed without a commit removes its temporary file. Its open() gives the
// new file the old one's mode and records a refusal as an error, but the file it saves
// is whole and usable all the same: where the file system refuses a change of mode (a
// games partition), the save goes on.
class TSaveFile : public QSaveFile
{
public:
    using QSaveFile::QSaveFile;

    bool open(OpenMode mode) override
    {
        if (!QSaveFile::open(mode))
            return false;
        struct stat target {};
        if (error() == QFileDevice::PermissionsError && ::stat(QFile::encodeName(fileName()).constData(), &target) == 0
            && copyModeWherePossible(handle(), target.st_mode & 07777) == 0)
            unsetError();
        return true;
    }
};

// Unbuffered, so that every write reaches the system and a failing one sets its reason:
// Qt's buffer would report a save of up to 16 KiB as written, and a flush that fails in
// commit() would not stop the rename of the cut file into place. commit() ignores a
// failed fsync, where a file system that defers its writes reports a full disk.
void saveWhole(const QString& path, const QByteArray& data, QIODevice::OpenMode mode)
{
    TSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | mode))
        throwRuntimeError(file, COULD_NOT_OPEN);
    throwRuntimeErrorOnErrorStatus(file);
    qint64 written = 0;
    while (written < data.size()) {
        // A step that stops short is followed by one that fails with the reason.
        const qint64 step = file.write(data.constData() + written, data.size() - written);
        throwRuntimeErrorOnErrorStatus(file);
        if (step <= 0)
            throwRuntimeError(file, COULD_NOT_WRITE_ALL);
        written += step;
    }
    if (::fsync(file.handle()) != 0)
        throwRuntimeError(file, qt_error_string(errno));
    if (!file.commit())
        throwRuntimeError(file, file.errorString());
}

bool liesInside(const QString& path, const QString& base)
{
    if (path == base)
        return true;
    if (base.endsWith('/'))
        return path.startsWith(base);
    return path.startsWith(base + '/');
}

}

void throwRuntimeError(const QString& fileName, const QString& message)
{
    const QString text = QStringLiteral("I/O error on file '%1': %2").arg(fileName, message);
    throw std::runtime_error(text.toUtf8().toStdString());
}

void throwRuntimeError(const QFileDevice& device, const QString& message)
{
    throwRuntimeError(device.fileName(), message);
}

void throwRuntimeErrorOnErrorStatus(QFileDevice& device)
{
    if (device.error() != QFileDevice::NoError)
        throwRuntimeError(device, device.errorString());
}

TFileSystemHelper::~TFileSystemHelper() = default;

std::shared_ptr<TReadOnlyMemoryBlob> TFileSystemHelper::memmapBinaryFileWithPathAndDecompressIfNecessary(const QString& path) const
{
    const QString lzmaSuffix = QStringLiteral(".lzma");
    if (fileExists(path)) {
        if (path.endsWith(lzmaSuffix, Qt::CaseSensitive))
            return std::make_shared<TLZMACompressedReadOnlyMemoryBlob>(path);
        return std::make_shared<TReadOnlyMemoryBlob>(path);
    }
    if (fileExists(path + lzmaSuffix))
        return std::make_shared<TLZMACompressedReadOnlyMemoryBlob>(path + lzmaSuffix);
    return std::make_shared<TReadOnlyMemoryBlob>(path);
}

QByteArray TFileSystemHelper::loadBinaryFileWithPath(const QString& path) const
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    throwRuntimeErrorOnErrorStatus(file);
    const QByteArray data = file.readAll();
    throwRuntimeErrorOnErrorStatus(file);
    file.close();
    throwRuntimeErrorOnErrorStatus(file);
    return data;
}

QByteArray TFileSystemHelper::loadBinaryFileWithPathIfExisting(const QString& path) const
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    if (file.error() == QFileDevice::OpenError)
        return QByteArray();
    throwRuntimeErrorOnErrorStatus(file);
    const QByteArray data = file.readAll();
    throwRuntimeErrorOnErrorStatus(file);
    file.close();
    throwRuntimeErrorOnErrorStatus(file);
    return data;
}

void TFileSystemHelper::writeBinaryFileWithPath(const QString& path, const QByteArray& data) const
{
    saveWhole(path, data, QIODevice::NotOpen);
}

void TFileSystemHelper::writeTextFileWithPath(const QString& path, const QString& text) const
{
    // As a QTextStream writes it (the locale's encoding, no byte-order mark), but whole,
    // so that a short write cannot pass unnoticed.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    saveWhole(path, QTextCodec::codecForLocale()->fromUnicode(text.constData(), text.size(), &state), QIODevice::Text);
}

std::optional<uid_t> TFileSystemHelper::replaceFileOfAnotherOwnerWithPath(const QString& path, const QByteArray& data) const
{
    struct stat status {};
    // A link is no file of anyone's here: the ordinary write deals with it.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid == ::geteuid())
        return std::nullopt;
    // The old file's permission bits, and the owner may always read and rewrite it.
    replaceFile(path, data, (status.st_mode & 0777) | S_IRUSR | S_IWUSR);
    // A games partition shows the new file as the old one's owner's too: nobody else's
    // file gave way there.
    struct stat replaced {};
    if (::lstat(QFile::encodeName(path).constData(), &replaced) == 0 && replaced.st_uid == status.st_uid)
        return std::nullopt;
    return status.st_uid;
}

void TFileSystemHelper::appendTextToFileWithPath(const QString& path, const QString& text) const
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    QTextStream stream(&file);
    stream << text;
    stream.flush();
    file.close();
}

void TFileSystemHelper::deleteFileWithPath(const QString& path) const
{
    if (!QFile::remove(path))
        throw std::runtime_error((QStringLiteral("Failed to delete file ") + path).toUtf8().toStdString());
}

QDir TFileSystemHelper::getOrCreateDirectory(const QString& path) const
{
    QDir directory(path);
    if (!directory.exists()) {
        if (!directory.mkpath(QStringLiteral(".")))
            throw std::runtime_error(QStringLiteral("Failed to create folder: '%1'.")
                                         .arg(QDir::toNativeSeparators(directory.path()))
                                         .toUtf8()
                                         .toStdString());
        directory.refresh();
    }
    return directory;
}

QString TFileSystemHelper::getCleanedFullPathRelativeTo(const QDir& directory, const QString& relativePath) const
{
    const QString base = QDir::cleanPath(directory.absolutePath());
    const QString joined = QDir::cleanPath(combinePath({base, relativePath}));
    if (liesInside(joined, base))
        return joined;

    // The path climbs out of the directory: keep only its last name, inside it.
    QString lastElement = QFileInfo(relativePath).fileName();
    if (lastElement.isEmpty())
        lastElement = QDir(relativePath).dirName();
    const QString fallback = QDir::cleanPath(combinePath({base, lastElement}));
    return liesInside(fallback, base) ? fallback : base;
}

void TFileSystemHelper::forEachFileInGivenDirectoryInvokeFunction(
    const QString& directory, std::function<void(const TLocalFileInfo&)> function) const
{
    for (const TLocalFileInfo& info : getListOfFilesForDirectory(directory))
        function(info);
}

std::vector<TLocalFileInfo> TFileSystemHelper::getListOfFilesForDirectory(const QString& directory) const
{
    std::vector<TLocalFileInfo> files;
    const QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    files.reserve(static_cast<size_t>(entries.size()));
    for (const QFileInfo& entry : entries)
        files.emplace_back(entry.absoluteFilePath(), static_cast<unsigned long>(entry.size()));
    return files;
}

bool TFileSystemHelper::fileExists(const QString& path) const
{
    return QFileInfo::exists(path);
}

bool TFileSystemHelper::directoryExists(const QString& path) const
{
    return QDir(path).exists();
}

QString TFileSystemHelper::combinePath(const std::vector<QString>& parts) const
{
    QString result;
    for (const QString& part : parts)
        result += '/' + part;
    if (!result.isEmpty())
        result.remove(0, 1);
    return QDir::toNativeSeparators(result);
}

QDir TFileSystemHelper::getOrCreateSubdirectoryInGivenDirectory(const QString& directory, const QString& subdirectory) const
{
    if (!directoryExists(directory))
        throw std::runtime_error("Directory doesn't exist");
    QDir result(directory);
    if (!result.cd(subdirectory)) {
        if (!result.mkdir(subdirectory) || !result.cd(subdirectory))
            throw std::runtime_error("Failed to create subdirectory.");
    }
    return result;
}

std::shared_ptr<QSettings> TFileSystemHelper::readIniFileAsQSettings(const QString& path) const
{
    return std::make_shared<QSettings>(path, QSettings::IniFormat);
}

QJsonDocument TFileSystemHelper::readJsonFileAsQJsonDocument(const QString& path, bool& hasParseError) const
{
    const QByteArray data = loadBinaryFileWithPathIfExisting(path);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (!data.isEmpty() && error.error != QJsonParseError::NoError) {
        qWarning() << "Json parse error in file" << path << ": " << error.errorString() << "at offset" << error.offset;
        hasParseError = true;
        return QJsonDocument();
    }
    hasParseError = false;
    return document;
}

std::shared_ptr<QImage> TFileSystemHelper::readImageFileAsQImageIfPossible(const QString& path, const char* format) const
{
    const QByteArray data = loadBinaryFileWithPathIfExisting(path);
    if (data.isEmpty())
        return nullptr;
    const QImage image = QImage::fromData(data, format);
    if (image.isNull())
        return nullptr;
    return std::make_shared<QImage>(image);
}

void TFileSystemHelper::writeQImageToFile(const QImage& image, const QString& path, const char* format) const
{
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    // An image that cannot be encoded in the format leaves an existing file alone
    // rather than replacing it with an empty one.
    if (!image.save(&buffer, format, -1))
        return;
    buffer.close();
    writeBinaryFileWithPath(path, encoded);
}

}
