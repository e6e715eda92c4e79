/*
 * Finds the launcher's settings file and its directories, and wraps the shared file system helper
 * with the launcher's own rules. The constructor reads the settings file beside the executable, or
 * else the built-in one. Those settings give the packages subdirectory name. Writable paths lie
 * under the platform's application-local data location. Moving first checks the two paths with
 * resolvedEntryPath and isSameOrBelow and refuses any move that would destroy its own source. It
 * then goes through removeFileOrDirectory, which removes a link itself rather than what it points
 * at.
 */
#include "engine/configuration/launcherfilesystemhelper.h"

#include "engine/configuration/launchersettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace korva::launcher {

namespace {

const QString SETTINGS_FILE_NAME = QStringLiteral("launchersettings.ini");
const QString BUILT_IN_SETTINGS_DIRECTORY = QStringLiteral(":/settings/");
const QString BUNDLE_EXECUTABLE_DIRECTORY = QStringLiteral("Contents/MacOS");
const QString BACKUP_SUFFIX = QStringLiteral(".old");

QString applicationDataDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// The directory entry that a path names, with links in the directories above it
// resolved, so that two spellings of one entry compare equal.
QString resolvedEntryPath(const QString& path)
{
    const QFileInfo entry(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Only the parent is canonicalised, so a final entry that is itself a link stays that link.
    // For "/data/link/x" with /data/link pointing at /srv, the result is "/srv/x". A parent that
    // does not exist canonicalises to empty, and then the cleaned absolute path is used as it
    // stands.
    const QString parent = QFileInfo(entry.path()).canonicalFilePath();
    return parent.isEmpty() ? entry.filePath() : QDir::cleanPath(parent + '/' + entry.fileName());
}

bool isSameOrBelow(const QString& path, const QString& ancestor)
{
    // The added separator keeps a sibling with a longer name out: "/a/bc" is not below "/a/b",
    // since it does not start with "/a/b/".
    return path == ancestor || path.startsWith(ancestor.endsWith('/') ? ancestor : ancestor + '/');
}

}

TLauncherFilesystemHelper::TLauncherFilesystemHelper()
    : TLauncherFilesystemHelper(QCoreApplication::applicationDirPath())
{
}

TLauncherFilesystemHelper::TLauncherFilesystemHelper(const QString& applicationDirectory)
    : m_applicationDirectory(applicationDirectory)
{
    const QString besideExecutable = m_fileSystemHelper.combinePath({m_applicationDirectory, SETTINGS_FILE_NAME});
    // A settings file beside the executable wins; otherwise the copy in the Qt resources under
    // ":/settings/" is read.
    const QString settingsPath = m_fileSystemHelper.fileExists(besideExecutable)
        ? besideExecutable
        : BUILT_IN_SETTINGS_DIRECTORY + SETTINGS_FILE_NAME;
    m_settings = std::make_shared<TLauncherSettings>(settingsPath);
}

const std::shared_ptr<TLauncherSettings>& TLauncherFilesystemHelper::launcherSettings() const
{
    return m_settings;
}

QDir TLauncherFilesystemHelper::getApplicationBaseDirectory() const
{
    QDir directory(m_applicationDirectory);
    // For "/Apps/X.app/Contents/MacOS" the two steps up give "/Apps/X.app"; the match ignores
    // case.
    if (directory.absolutePath().endsWith(BUNDLE_EXECUTABLE_DIRECTORY, Qt::CaseInsensitive)) {
        directory.cdUp();
        directory.cdUp();
    }
    return directory;
}

QDir TLauncherFilesystemHelper::getWritableBaseDirectory() const
{
    return QDir(applicationDataDirectory());
}

QDir TLauncherFilesystemHelper::getOrCreatePackagesDirectory() const
{
    const QString path = m_fileSystemHelper.getCleanedFullPathRelativeTo(
        QDir(applicationDataDirectory()), m_settings->packageSubdirectoryName());
    return m_fileSystemHelper.getOrCreateDirectory(path);
}

QString TLauncherFilesystemHelper::getFullPath(const QDir& directory, const QString& relativePath) const
{
    return m_fileSystemHelper.getCleanedFullPathRelativeTo(directory, relativePath);
}

QString TLauncherFilesystemHelper::getMainConfigurationPath() const
{
    return m_fileSystemHelper.getCleanedFullPathRelativeTo(QDir(applicationDataDirectory()), LOCAL_CONFIGURATION_BACKUP_NAME);
}

QString TLauncherFilesystemHelper::getLauncherExecutablePath() const
{
    return QCoreApplication::applicationFilePath();
}

QByteArray TLauncherFilesystemHelper::loadBinaryFileIfExisting(const QString& path) const
{
    return m_fileSystemHelper.loadBinaryFileWithPathIfExisting(path);
}

void TLauncherFilesystemHelper::writeBinaryFileWithPath(const QString& path, const QByteArray& data) const
{
    // The parent directory is made first, so a file in a directory that does not exist yet can be
    // written.
    createDirectoryIfNotExists(path);
    m_fileSystemHelper.writeBinaryFileWithPath(path, data);
}

std::optional<uid_t> TLauncherFilesystemHelper::replaceFileOfAnotherOwnerWithPath(const QString& path, const QByteArray& data) const
{
    return m_fileSystemHelper.replaceFileOfAnotherOwnerWithPath(path, data);
}

void TLauncherFilesystemHelper::createDirectoryIfNotExists(const QString& filePath) const
{
    // absolutePath drops the file name: "/d/p/f.bin" gives "/d/p".
    m_fileSystemHelper.getOrCreateDirectory(QFileInfo(filePath).absolutePath());
}

bool TLauncherFilesystemHelper::fileExists(const QString& path) const
{
    return m_fileSystemHelper.fileExists(path);
}

void TLauncherFilesystemHelper::removeFileOrDirectory(const QString& path) const
{
    // A link to a directory would otherwise have the contents of its target removed,
    // wherever that lies.
    if (QFileInfo(path).isSymLink())
        m_fileSystemHelper.deleteFileWithPath(path);
    else if (m_fileSystemHelper.directoryExists(path))
        QDir(path).removeRecursively();
    else if (m_fileSystemHelper.fileExists(path))
        m_fileSystemHelper.deleteFileWithPath(path);
}

void TLauncherFilesystemHelper::moveFileOrDirectory(const QString& from, const QString& to) const
{
    if (!QFileInfo::exists(from))
        return;

    // The target is removed before the rename, so a target that is the source, or
    // holds it, or lies inside it would take the source's data with it.
    const QString source = resolvedEntryPath(from);
    const QString target = resolvedEntryPath(to);
    // This is one entry under two spellings, such as "d/../x" and "x". Removing the target first
    // would delete the source.
    if (source == target)
        return;
    const QString sourceFile = QFileInfo(from).canonicalFilePath();
    // canonicalFilePath follows links at every level, so this catches `to` being a link to `from`,
    // or both being links to one file.
    if (QFileInfo::exists(to) && sourceFile == QFileInfo(to).canonicalFilePath())
        return;
    QFile file(from);
    // With `from` "/p/game", the target "/p" holds the source and "/p/game/sub" lies inside it.
    // Both throw before anything is removed.
    if (isSameOrBelow(source, target) || isSameOrBelow(target, source))
        ::shared::throwRuntimeError(file, QStringLiteral("Cannot move a path onto or into itself."));

    // QFile::rename does not replace an existing destination, so the target goes first. If the
    // rename then fails, the old target is already gone while `from` stays.
    removeFileOrDirectory(to);
    if (!file.rename(to))
        ::shared::throwRuntimeError(file, file.errorString());
}

QString TLauncherFilesystemHelper::getFileBackupPath(const QString& path) const
{
    // "bin/x.exe" gives "bin/x.exe.old", the suffix deleteBackupFilesInDirectory looks for.
    return path + BACKUP_SUFFIX;
}

void TLauncherFilesystemHelper::deleteBackupFilesInDirectory(const QString& directory) const
{
    for (const ::shared::TLocalFileInfo& file : m_fileSystemHelper.getListOfFilesForDirectory(directory)) {
        if (file.getLocalFilename().endsWith(BACKUP_SUFFIX, Qt::CaseSensitive))
            m_fileSystemHelper.deleteFileWithPath(file.getCompleteFilepath());
    }
}

void TLauncherFilesystemHelper::setExecutableBits(const QString& path) const
{
    // Adds execute for owner, group and others and keeps every other bit: 0644 becomes 0755.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

void TLauncherFilesystemHelper::createSymbolicLinkToLauncherExecutable() const
{
    const QString target = QCoreApplication::applicationFilePath();
    const QString linkPath = m_fileSystemHelper.combinePath(
        {QDir(applicationDataDirectory()).absolutePath(), QFileInfo(target).fileName()});
    // Something other than a link (a file or a directory the user put there) stays.
    if (QFile::exists(linkPath) && QFile::symLinkTarget(linkPath).isEmpty())
        return;
    // QFile::link fails when the link name is taken, so an old link is removed first.
    QFile::remove(linkPath);
    QFile::link(target, linkPath);
}

}
