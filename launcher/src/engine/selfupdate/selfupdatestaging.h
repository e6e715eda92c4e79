#pragma once

#include "engine/package/fileinpackage.h"

#include "shared/system/saveleftovers.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace korva::launcher {

class TLauncherFilesystemHelper;
class TPackageConfigurationReader;

// The directory inside the bundle where a self-update is installed before it replaces
// the running launcher. The bundle itself is only touched by the swap, file by file
// with rename and the executable last, so its executable path always holds a complete
// executable: the running executable is never opened for writing or deleted, and a
// launcher killed at any moment still starts. From the swap's first change until its
// last file, the bundle carries a partial marker with the configuration being
// replaced, so that a kill in between makes the next self-update scan every file.
class TSelfUpdateStaging
{
public:
    static const QString DIRECTORY_NAME;

    TSelfUpdateStaging(std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper, const QDir& bundleDirectory);

    QDir directory() const;

    // Keeps the staging directory that an earlier attempt left (a failed download, a
    // deadline, a kill), so that the chunks it fetched are not fetched again: of what it
    // holds, only the launcher user's own regular files and directories at paths of the
    // two configurations stay (on a games partition, which shows every entry as one
    // owner's, those that show that owner), and its markers give way to the installed
    // configuration as a partial marker, so that the run scans every staged file whole.
    // Then seeds each path that the staging directory lacks with a copy of the installed
    // file (those of both configurations that lie in the bundle as regular files); a new
    // staging directory also gets copies of the launcher's markers. Throws
    // std::runtime_error naming the file that failed.
    void prepare(const TPackageConfigurationReader& installed, const TPackageConfigurationReader& server) const;
    // Moves the staged installation into the bundle: the files (each after what stands
    // in its way), a hard link of the executable to its ".old" path, the executable,
    // the removals of the run, then the markers. Throws std::runtime_error only while
    // the running executable is still in place; a failure after that is logged and
    // leaves the partial marker. The server's executable must be one of its files.
    void swapIntoBundle(const TPackageConfigurationReader& server, const TFileInPackageVector& filesToRemove) const;
    // After the swapped-in executable failed to start: the full marker gives way to
    // the partial one again and the executable's ".old" goes back into place. Throws
    // std::runtime_error.
    void restoreExecutable(const QString& executablePath) const;
    // Never throws.
    void remove() const;

    // Without the bundle lock (a file system that cannot lock), the clean-up leaves what
    // another launcher's update or confirmation may still use: a ".old" file goes only
    // once its status has not changed for SETTLED_BACKUP_AGE (the hard link that the
    // swap makes sets it, and the old process restores it within its confirmation's
    // 30 s), the staging directory only once nothing below it has changed for
    // ABANDONED_STAGING_AGE.
    static constexpr std::chrono::seconds SETTLED_BACKUP_AGE {10 * 60};
    static constexpr std::chrono::seconds ABANDONED_STAGING_AGE {24 * 60 * 60};
    // The ".old" files directly in the bundle directory (what
    // TLauncherFilesystemHelper::deleteBackupFilesInDirectory takes) that have been
    // settled at `now`; throws std::runtime_error naming one that cannot be removed.
    void removeSettledBackups(std::chrono::system_clock::time_point now) const;
    // Never throws.
    void removeIfAbandoned(std::chrono::system_clock::time_point now) const;
    // What a backup copy of the executable (when no hard link can be made) that a kill
    // cut left beside it: its ".old" path, a dot and hex digits. The next backup comes
    // only with the next release, so the clean-up of every start takes it, unless
    // `listed` keeps it (a launcher package may list such a name); without the bundle
    // lock, only once it has settled at `settledAt` as the ".old" files have. Never throws.
    void removeLeftoversOfTheBackup(const QString& executablePath, const ::shared::TKeepLeftover& listed,
        std::optional<std::chrono::system_clock::time_point> settledAt = std::nullopt) const;

private:
    QString bundlePath(const QString& relativePath) const;
    QString stagedPath(const QString& relativePath) const;
    void checkNoLinkedDirectory(const QString& relativePath) const;
    // True when an earlier attempt's staging directory is kept; otherwise a new one is made.
    bool keepOwnStagingDirectory(const QStringList& listedPaths) const;
    // Copies the bundle's file into the staging directory unless something is there.
    void seed(const QString& bundleRelativePath, const QString& stagedRelativePath) const;
    void demoteFullMarker() const;
    void clearWayFor(const QString& relativePath) const;
    void moveIntoBundle(const QString& relativePath) const;
    void backUpExecutable(const QString& path) const;
    bool removeObsoleteFiles(const TPackageConfigurationReader& server, const TFileInPackageVector& filesToRemove) const;
    void moveMarkersIntoBundle() const;

    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    QDir m_bundleDirectory;
};

}
