#include "engine/selfupdate/selfupdatestaging.h"

#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/symboliclinkonpath.h"
#include "shared/system/filemode.h"
#include "shared/system/filesystemhelper.h"
#include "shared/system/nofollowfile.h"
#include "shared/system/opendirectory.h"
#include "shared/system/saveleftovers.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korva::launcher {

using ::shared::removeEntryAt;
using ::shared::TOpenDirectory;

const QString TSelfUpdateStaging::DIRECTORY_NAME = QStringLiteral(".selfupdate-staging");

namespace {

// Holds the swap after the named file while the file that the second variable names
// exists, a minute at most, so that a test can stop the launcher between two files.
const char* const SWAP_PAUSE_VARIABLE = "QUILLON_LAUNCHER_TEST_SWAP_PAUSE_AFTER";
const char* const SWAP_PAUSE_WHILE_VARIABLE = "QUILLON_LAUNCHER_TEST_SWAP_PAUSE_WHILE";
constexpr qint64 SWAP_PAUSE_LIMIT_MS = 60000;
constexpr unsigned long SWAP_PAUSE_POLL_MS = 20;

[[noreturn]] void throwFileError(const QString& path, const QString& message)
{
    QFile file(path);
    ::shared::throwRuntimeError(file, message);
}

void pauseForTests(const QString& movedPath)
{
    const QString whileExists = qEnvironmentVariable(SWAP_PAUSE_WHILE_VARIABLE);
    if (qEnvironmentVariable(SWAP_PAUSE_VARIABLE) != movedPath || whileExists.isEmpty() || !QFileInfo::exists(whileExists))
        return;
    qInfo().noquote() << "self-update swap paused after" << movedPath;
    // Blocking, with no event processed meanwhile: nothing of the launcher moves on.
    QElapsedTimer paused;
    paused.start();
    while (QFileInfo::exists(whileExists) && !paused.hasExpired(SWAP_PAUSE_LIMIT_MS))
        QThread::msleep(SWAP_PAUSE_POLL_MS);
}

// The latest change of the entry and of everything below it, in seconds since the
// epoch, links not followed; -1 when it cannot be told.
long long latestChangeAt(int parent, const QByteArray& name)
{
    struct stat status {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    long long latest = std::max<long long>(status.st_ctime, status.st_mtime);
    if (S_ISDIR(status.st_mode)) {
        const TOpenDirectory directory = TOpenDirectory::at(parent, name);
        if (!directory.isOpen())
            return -1;
        for (const QByteArray& inner : directory.entryNames()) {
            const long long changed = latestChangeAt(directory.descriptor(), inner);
            if (changed < 0)
                return -1;
            latest = std::max(latest, changed);
        }
    }
    return latest;
}

long long secondsSinceEpoch(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The paths that a staging directory may keep: the files of the configurations, and
// the directories on their way.
struct TStagingLayout
{
    explicit TStagingLayout(const QStringList& filePaths)
    {
        for (const QString& path : filePaths) {
            files.insert(path);
            for (int slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
                directories.insert(path.left(slash));
        }
    }

    QSet<QString> files;
    QSet<QString> directories;
};

// Below the open directory, keeps what the layout lists while it is the launcher's
// own (shows `owner`): a regular file with no other name, or a directory on the way to
// one. Anything else goes: a link, a device, a file of another user or one linked from
// elsewhere, what neither configuration lists (a temporary file of a killed writer, a
// file of a version no longer published).
void keepOnlyListedEntries(const TOpenDirectory& directory, const QString& relativePath, const TStagingLayout& layout,
    const QString& stagingPath, uid_t owner)
{
    for (const QByteArray& name : directory.entryNames()) {
        const QString path = (relativePath.isEmpty() ? QString() : relativePath + QLatin1Char('/')) + QFile::decodeName(name);
        struct stat status {};
        if (::fstatat(directory.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool own = status.st_uid == owner;
        if (own && S_ISREG(status.st_mode) && status.st_nlink == 1 && layout.files.contains(path))
            continue;
        if (own && S_ISDIR(status.st_mode) && layout.directories.contains(path)) {
            const TOpenDirectory inner = TOpenDirectory::at(directory.descriptor(), name);
            if (inner.isOpen()) {
                keepOnlyListedEntries(inner, path, layout, stagingPath, owner);
                continue;
            }
        }
        qInfo().noquote() << "self-update: removing" << path << "from the staging directory";
        if (!removeEntryAt(directory.descriptor(), name))
            throwFileError(stagingPath + QLatin1Char('/') + path, QStringLiteral("What an earlier update left cannot be removed."));
    }
}

}

TSelfUpdateStaging::TSelfUpdateStaging(std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper, const QDir& bundleDirectory)
    : m_filesystemHelper(std::move(filesystemHelper))
    , m_bundleDirectory(bundleDirectory.absolutePath())
{
}

QDir TSelfUpdateStaging::directory() const
{
    return QDir(m_bundleDirectory.absoluteFilePath(DIRECTORY_NAME));
}

QString TSelfUpdateStaging::bundlePath(const QString& relativePath) const
{
    return m_filesystemHelper->getFullPath(m_bundleDirectory, relativePath);
}

QString TSelfUpdateStaging::stagedPath(const QString& relativePath) const
{
    return m_filesystemHelper->getFullPath(directory(), relativePath);
}

void TSelfUpdateStaging::checkNoLinkedDirectory(const QString& relativePath) const
{
    if (findSymbolicLinkOnPath(m_bundleDirectory, relativePath) == ESymbolicLinkOnPath::LinkedDirectory)
        throwFileError(bundlePath(relativePath), QStringLiteral("A directory on the way is a symbolic link."));
}

void TSelfUpdateStaging::prepare(const TPackageConfigurationReader& installed, const TPackageConfigurationReader& server) const
{
    const TLauncherSettings& settings = *m_filesystemHelper->launcherSettings();
    QStringList paths;
    for (const TFileInPackageVector* files : {&installed.containedFiles(), &server.containedFiles()}) {
        for (const TFileInPackage& file : *files)
            paths.append(file.relativeLocalPath());
    }
    paths.removeDuplicates();

    const bool kept = keepOwnStagingDirectory(paths);
    for (const QString& relativePath : paths)
        seed(relativePath, relativePath);
    seed(settings.assetFileName(), settings.assetFileName());
    if (kept) {
        // The markers of the interrupted run are gone with everything else it did not
        // list; as a partial marker, the installed configuration makes the run scan every
        // staged file whole, so that what it finds there counts by its hashes alone.
        const QString full = settings.installedPackageMarker();
        seed(QFileInfo(bundlePath(full)).isFile() ? full : settings.partiallyInstalledPackageMarker(),
            settings.partiallyInstalledPackageMarker());
    } else {
        seed(settings.partiallyInstalledPackageMarker(), settings.partiallyInstalledPackageMarker());
        seed(settings.installedPackageMarker(), settings.installedPackageMarker());
    }
}

bool TSelfUpdateStaging::keepOwnStagingDirectory(const QStringList& listedPaths) const
{
    const QString staging = directory().absolutePath();
    const QByteArray encoded = QFile::encodeName(staging);
    // What this user makes here shows as its own, except on a games partition, which
    // shows every entry as one owner's: there an entry's owner proves nothing, and what
    // the run finds in the staging directory counts by its hashes alone.
    const uid_t owner = ::shared::ownerOfNewFilesIn(QFile::encodeName(m_bundleDirectory.absolutePath()).constData()).value_or(::geteuid());
    {
        const TOpenDirectory kept = TOpenDirectory::atPath(encoded);
        struct stat status {};
        if (kept.isOpen() && ::fstat(kept.descriptor(), &status) == 0 && status.st_uid == owner) {
            keepOnlyListedEntries(kept, QString(), TStagingLayout(listedPaths), staging, owner);
            return true;
        }
    }

    // A link, a file or a directory of another user in its place goes, whatever it is.
    struct stat status {};
    if (::lstat(encoded.constData(), &status) == 0) {
        qInfo().noquote() << "self-update: removing" << staging << "which is no staging directory of this user";
        // The bundle directory itself may be a link.
        const TOpenDirectory bundle(::open(QFile::encodeName(m_bundleDirectory.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!bundle.isOpen() || !removeEntryAt(bundle.descriptor(), QFile::encodeName(DIRECTORY_NAME)))
            throwFileError(staging, QStringLiteral("What an earlier update left cannot be removed."));
    }
    if (::mkdir(encoded.constData(), 0777) != 0)
        throwFileError(staging, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

void TSelfUpdateStaging::seed(const QString& bundleRelativePath, const QString& stagedRelativePath) const
{
    // Only regular files of the bundle itself: nothing is read through a link.
    if (findSymbolicLinkOnPath(m_bundleDirectory, bundleRelativePath) != ESymbolicLinkOnPath::None)
        return;
    const QString source = bundlePath(bundleRelativePath);
    if (!QFileInfo(source).isFile())
        return;
    // What the staging directory holds at the path stays: the scan decides what it is worth.
    const QString target = stagedPath(stagedRelativePath);
    struct stat status {};
    if (::lstat(QFile::encodeName(target).constData(), &status) == 0 || errno != ENOENT)
        return;
    m_filesystemHelper->createDirectoryIfNotExists(target);
    // Names the copy that cannot be written and why (a full disk, for instance).
    ::shared::copyRegularFile(source, target);
}

void TSelfUpdateStaging::demoteFullMarker() const
{
    const TLauncherSettings& settings = *m_filesystemHelper->launcherSettings();
    // As the start of any run does: the configuration being replaced becomes the partial
    // marker, which makes the next run scan every file and remove what it lists.
    m_filesystemHelper->moveFileOrDirectory(
        bundlePath(settings.installedPackageMarker()), bundlePath(settings.partiallyInstalledPackageMarker()));
}

void TSelfUpdateStaging::clearWayFor(const QString& relativePath) const
{
    const QStringList segments = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = m_bundleDirectory.absolutePath();
    for (int index = 0; index + 1 < segments.size(); ++index) {
        path += QLatin1Char('/') + segments.at(index);
        const QFileInfo directory(path);
        if (!directory.exists())
            break;
        if (directory.isDir())
            continue;
        // A file where the new version has a directory.
        qInfo().noquote() << "self-update: removing" << path << "in the way of" << relativePath;
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            throwFileError(path, QString::fromLocal8Bit(std::strerror(errno)));
        break;
    }
    const QString target = bundlePath(relativePath);
    const QFileInfo existing(target);
    if (existing.isDir() && !existing.isSymLink()) {
        // A directory where the new version has a file.
        qInfo().noquote() << "self-update: removing the directory" << target;
        QDir(target).removeRecursively();
        if (QFileInfo::exists(target))
            throwFileError(target, QStringLiteral("The directory in the way cannot be removed."));
    }
}

void TSelfUpdateStaging::moveIntoBundle(const QString& relativePath) const
{
    checkNoLinkedDirectory(relativePath);
    clearWayFor(relativePath);
    const QString target = bundlePath(relativePath);
    m_filesystemHelper->createDirectoryIfNotExists(target);
    // rename replaces the target in one step (a link in its place is replaced, never followed).
    if (std::rename(QFile::encodeName(stagedPath(relativePath)).constData(), QFile::encodeName(target).constData()) != 0)
        throwFileError(target, QString::fromLocal8Bit(std::strerror(errno)));
    pauseForTests(relativePath);
}

void TSelfUpdateStaging::backUpExecutable(const QString& path) const
{
    const QFileInfo executable(path);
    if (!executable.isFile() || executable.isSymLink())
        return;
    const QString backup = m_filesystemHelper->getFileBackupPath(path);
    m_filesystemHelper->removeFileOrDirectory(backup);
    // A second name for the running image: nothing is copied, opened or deleted.
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(backup).constData()) == 0)
        return;
    ::shared::copyRegularFile(path, backup);
}

void TSelfUpdateStaging::swapIntoBundle(const TPackageConfigurationReader& server, const TFileInPackageVector& filesToRemove) const
{
    const QString executable = server.relativeExecutablePath();
    QStringList files;
    for (const TFileInPackage& file : server.containedFiles()) {
        if (file.relativeLocalPath() != executable)
            files.append(file.relativeLocalPath());
    }
    if (executable.isEmpty() || server.findFileByRelativePath(executable) == server.containedFiles().end())
        throwFileError(stagedPath(executable), QStringLiteral("The update names no executable of its own."));
    files.append(executable);
    // Nothing in the bundle changes unless the whole update is there.
    for (const QString& relativePath : files) {
        checkNoLinkedDirectory(relativePath);
        if (!QFileInfo(stagedPath(relativePath)).isFile())
            throwFileError(stagedPath(relativePath), QStringLiteral("The staged file is missing."));
    }

    demoteFullMarker();
    for (const QString& relativePath : files) {
        if (relativePath == executable)
            backUpExecutable(bundlePath(executable));
        moveIntoBundle(relativePath);
    }

    // The new launcher is in place: from here on a failure must not keep it from starting.
    // Without the full marker the next self-update scans every file again.
    try {
        if (removeObsoleteFiles(server, filesToRemove))
            moveMarkersIntoBundle();
    } catch (const std::exception& error) {
        qWarning().noquote() << "self-update: the markers were not written:" << error.what();
    }
}

bool TSelfUpdateStaging::removeObsoleteFiles(const TPackageConfigurationReader& server, const TFileInPackageVector& filesToRemove) const
{
    bool removed = true;
    for (const TFileInPackage& file : filesToRemove) {
        const QString& relativePath = file.relativeLocalPath();
        if (findSymbolicLinkOnPath(m_bundleDirectory, relativePath) == ESymbolicLinkOnPath::LinkedDirectory)
            continue;
        // A file that became a directory: what stands there now is the new version's.
        const QString asDirectory = relativePath + QLatin1Char('/');
        const bool holdsNewFiles = std::any_of(server.containedFiles().begin(), server.containedFiles().end(),
            [&](const TFileInPackage& newFile) { return newFile.relativeLocalPath().startsWith(asDirectory); });
        if (holdsNewFiles)
            continue;
        try {
            m_filesystemHelper->removeFileOrDirectory(bundlePath(relativePath));
        } catch (const std::exception& error) {
            qWarning().noquote() << "self-update: an obsolete file stays:" << error.what();
            removed = false;
        }
    }
    return removed;
}

void TSelfUpdateStaging::moveMarkersIntoBundle() const
{
    const TLauncherSettings& settings = *m_filesystemHelper->launcherSettings();
    const QString assets = settings.assetFileName();
    if (QFileInfo(stagedPath(assets)).isFile())
        moveIntoBundle(assets);
    else
        m_filesystemHelper->removeFileOrDirectory(bundlePath(assets));
    // The full marker only after the last file, and the partial one goes after it.
    moveIntoBundle(settings.installedPackageMarker());
    m_filesystemHelper->removeFileOrDirectory(bundlePath(settings.partiallyInstalledPackageMarker()));
}

void TSelfUpdateStaging::restoreExecutable(const QString& executablePath) const
{
    const QString backup = m_filesystemHelper->getFileBackupPath(executablePath);
    if (!QFileInfo(backup).isFile())
        throwFileError(backup, QStringLiteral("The previous launcher is not there."));
    // The markers first: a kill in between leaves a partial marker, never a full one
    // that describes an executable which is not there.
    demoteFullMarker();
    if (std::rename(QFile::encodeName(backup).constData(), QFile::encodeName(executablePath).constData()) != 0)
        throwFileError(executablePath, QString::fromLocal8Bit(std::strerror(errno)));
}

void TSelfUpdateStaging::remove() const
{
    const QDir staging = directory();
    const QFileInfo info(staging.absolutePath());
    if (info.isSymLink()) {
        QFile::remove(info.absoluteFilePath());
        return;
    }
    if (info.isDir())
        QDir(info.absoluteFilePath()).removeRecursively();
}

void TSelfUpdateStaging::removeSettledBackups(std::chrono::system_clock::time_point now) const
{
    const QString bundlePath = m_bundleDirectory.absolutePath();
    // The bundle directory itself may be a link.
    const TOpenDirectory bundle(::open(QFile::encodeName(bundlePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!bundle.isOpen())
        return;
    const long long settledBefore = secondsSinceEpoch(now - SETTLED_BACKUP_AGE);
    const QByteArray suffix = QFile::encodeName(m_filesystemHelper->getFileBackupPath(QString()));
    for (const QByteArray& name : bundle.entryNames()) {
        // As the clean-up with the lock: no hidden file, no directory.
        if (name.startsWith('.') || !name.endsWith(suffix))
            continue;
        struct stat status {};
        if (::fstatat(bundle.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode))
            continue;
        if (status.st_ctime > settledBefore) {
            qInfo().noquote() << "self-update: without the lock," << QFile::decodeName(name) << "stays until it is"
                              << SETTLED_BACKUP_AGE.count() / 60 << "minutes old";
            continue;
        }
        if (::unlinkat(bundle.descriptor(), name.constData(), 0) != 0 && errno != ENOENT)
            throwFileError(bundlePath + QLatin1Char('/') + QFile::decodeName(name), QString::fromLocal8Bit(std::strerror(errno)));
    }
}

void TSelfUpdateStaging::removeIfAbandoned(std::chrono::system_clock::time_point now) const
{
    const TOpenDirectory bundle(::open(QFile::encodeName(m_bundleDirectory.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!bundle.isOpen())
        return;
    const QByteArray name = QFile::encodeName(DIRECTORY_NAME);
    const long long changed = latestChangeAt(bundle.descriptor(), name);
    if (changed < 0 || changed > secondsSinceEpoch(now - ABANDONED_STAGING_AGE)) {
        qInfo().noquote() << "self-update: without the lock, the staging directory stays until nothing in it has changed for"
                          << ABANDONED_STAGING_AGE.count() / 3600 << "hours";
        return;
    }
    if (!removeEntryAt(bundle.descriptor(), name))
        qWarning().noquote() << "self-update: the staging directory" << directory().absolutePath() << "cannot be removed";
}

void TSelfUpdateStaging::removeLeftoversOfTheBackup(const QString& executablePath, const ::shared::TKeepLeftover& listed,
    std::optional<std::chrono::system_clock::time_point> settledAt) const
{
    const long long settledBefore = settledAt ? secondsSinceEpoch(*settledAt - SETTLED_BACKUP_AGE) : 0;
    ::shared::removeLeftoversOfEarlierSaves(m_filesystemHelper->getFileBackupPath(executablePath), {::shared::ESaveKind::FileBeside},
        [&](const QString& path) {
            struct stat status {};
            // Another launcher's update may still be copying it.
            if (settledAt && (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_ctime > settledBefore)) {
                qInfo().noquote() << "self-update: without the lock," << path << "stays until it is" << SETTLED_BACKUP_AGE.count() / 60
                                  << "minutes old";
                return true;
            }
            return listed && listed(path);
        });
}

}
