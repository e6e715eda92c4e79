#pragma once

#include "shared/system/filesystemhelper.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <memory>
#include <optional>

#include <sys/types.h>

namespace korva::launcher {

class TLauncherSettings;

// Where the launcher's files lie on disk, and the file operations with the
// launcher's rules for moving and removing. Holds no mutable state, so the GUI
// thread and pool tasks share it without a lock.
class TLauncherFilesystemHelper
{
public:
    // Takes the executable's directory from QCoreApplication::applicationDirPath().
    TLauncherFilesystemHelper();
    // The directory of the executable, which decides the settings file and the
    // application base directory.
    explicit TLauncherFilesystemHelper(const QString& applicationDirectory);

    const std::shared_ptr<TLauncherSettings>& launcherSettings() const;

    // The executable's directory, or the bundle directory two levels up when the
    // executable lies in "Contents/MacOS".
    QDir getApplicationBaseDirectory() const;
    QDir getWritableBaseDirectory() const;
    QDir getOrCreatePackagesDirectory() const;
    QString getFullPath(const QDir& directory, const QString& relativePath) const;
    QString getMainConfigurationPath() const;
    QString getLauncherExecutablePath() const;

    QByteArray loadBinaryFileIfExisting(const QString& path) const;
    // Creates every missing directory above the file, then replaces the file whole.
    void writeBinaryFileWithPath(const QString& path, const QByteArray& data) const;
    // A file of another owner in the path's place gives way to a new one of this user:
    // ::shared::TFileSystemHelper::replaceFileOfAnotherOwnerWithPath.
    std::optional<uid_t> replaceFileOfAnotherOwnerWithPath(const QString& path, const QByteArray& data) const;
    void createDirectoryIfNotExists(const QString& filePath) const;
    bool fileExists(const QString& path) const;
    // A directory goes with everything in it; a symbolic link is removed itself,
    // never what it points to; a missing path is no error.
    void removeFileOrDirectory(const QString& path) const;
    // Replaces `to` by `from`. Nothing happens when `from` does not exist or both name
    // the same file; a move onto a directory that holds `from`, or into `from`
    // itself, and a failed rename raise the I/O error with `from` left in place.
    void moveFileOrDirectory(const QString& from, const QString& to) const;
    QString getFileBackupPath(const QString& path) const;
    // Deletes the files directly inside the directory whose names end in ".old".
    void deleteBackupFilesInDirectory(const QString& directory) const;
    void setExecutableBits(const QString& path) const;
    // Points a link in the application-data directory at the running executable,
    // unless something other than a link already stands there.
    void createSymbolicLinkToLauncherExecutable() const;

private:
    ::shared::TFileSystemHelper m_fileSystemHelper;
    std::shared_ptr<TLauncherSettings> m_settings;
    QString m_applicationDirectory;
};

}
