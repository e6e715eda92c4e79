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
// launcher killed at any moment still starts.
class TSelfUpdateStaging
{
public:
    static const QString DIRECTORY_NAME;

    TSelfUpdateStaging(std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper, const QDir& bundleDirectory);

    QDir directory() const;

    // Removes what an earlier update left, then seeds the staging directory with
    // copies of the installed launcher files (those of both configurations that lie in
    // the bundle as regular files) and of the launcher's markers, so that the run
    // reuses their chunks. Throws std::runtime_error.
    void prepare(const TPackageConfigurationReader& installed, const TPackageConfigurationReader& server) const;
    // Moves the staged installation into the bundle: the files, the removals of the
    // run, a hard link of the executable to its ".old" path, the executable, then the
    // markers. Checks first that every staged file is there. Throws std::runtime_error.
    void swapIntoBundle(const TPackageConfigurationReader& server, const TFileInPackageVector& filesToRemove) const;
    // Never throws.
    void remove() const;

private:
    QStringList markerNames() const;
    QString bundlePath(const QString& relativePath) const;
    QString stagedPath(const QString& relativePath) const;
    void checkNoLinkedDirectory(const QString& relativePath) const;
    void moveIntoBundle(const QString& relativePath) const;
    void backUpExecutable(const QString& path) const;

    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    QDir m_bundleDirectory;
};

}
