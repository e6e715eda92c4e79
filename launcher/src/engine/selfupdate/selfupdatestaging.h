#pragma once

#include "engine/package/fileinpackage.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>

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

    // Removes what an earlier update left, then seeds the staging directory with
    // copies of the installed launcher files (those of both configurations that lie in
    // the bundle as regular files) and of the launcher's markers, so that the run
    // reuses their chunks. Throws std::runtime_error naming the file that failed.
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

private:
    QString bundlePath(const QString& relativePath) const;
    QString stagedPath(const QString& relativePath) const;
    void checkNoLinkedDirectory(const QString& relativePath) const;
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
