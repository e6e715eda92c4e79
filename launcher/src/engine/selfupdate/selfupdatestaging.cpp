#include "engine/selfupdate/selfupdatestaging.h"

#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/symboliclinkonpath.h"
#include "shared/system/filesystemhelper.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace korva::launcher {

const QString TSelfUpdateStaging::DIRECTORY_NAME = QStringLiteral(".selfupdate-staging");

namespace {

// Holds the swap after the named file, so that a test can stop the launcher between two files.
const char* const SWAP_PAUSE_VARIABLE = "QUILLON_LAUNCHER_TEST_SWAP_PAUSE_AFTER";

[[noreturn]] void throwFileError(const QString& path, const QString& message)
{
    QFile file(path);
    ::shared::throwRuntimeError(file, message);
}

void pauseForTests(const QString& movedPath)
{
    if (qEnvironmentVariable(SWAP_PAUSE_VARIABLE) != movedPath)
        return;
    qInfo().noquote() << "self-update swap paused after" << movedPath;
    QThread::sleep(600);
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

QStringList TSelfUpdateStaging::markerNames() const
{
    const TLauncherSettings& settings = *m_filesystemHelper->launcherSettings();
    // The full-installation marker last: it says the bundle holds the new version.
    return {settings.assetFileName(), settings.partiallyInstalledPackageMarker(), settings.installedPackageMarker()};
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
    remove();
    const QString staging = directory().absolutePath();
    if (!QDir().mkpath(staging))
        throwFileError(staging, QStringLiteral("Failed to create the staging directory."));

    QStringList paths = markerNames();
    for (const TFileInPackageVector* files : {&installed.containedFiles(), &server.containedFiles()}) {
        for (const TFileInPackage& file : *files)
            paths.append(file.relativeLocalPath());
    }
    paths.removeDuplicates();
    for (const QString& relativePath : paths) {
        // Only regular files of the bundle itself: nothing is read through a link.
        if (findSymbolicLinkOnPath(m_bundleDirectory, relativePath) != ESymbolicLinkOnPath::None)
            continue;
        const QString source = bundlePath(relativePath);
        if (!QFileInfo(source).isFile())
            continue;
        const QString target = stagedPath(relativePath);
        m_filesystemHelper->createDirectoryIfNotExists(target);
        QFile file(source);
        if (!file.copy(target))
            ::shared::throwRuntimeError(file, file.errorString());
    }
}

void TSelfUpdateStaging::moveIntoBundle(const QString& relativePath) const
{
    checkNoLinkedDirectory(relativePath);
    const QString target = bundlePath(relativePath);
    m_filesystemHelper->createDirectoryIfNotExists(target);
    const QFileInfo existing(target);
    if (existing.isDir() && !existing.isSymLink())
        QDir(target).removeRecursively();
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
    QFile file(path);
    if (!file.copy(backup))
        ::shared::throwRuntimeError(file, file.errorString());
}

void TSelfUpdateStaging::swapIntoBundle(const TPackageConfigurationReader& server, const TFileInPackageVector& filesToRemove) const
{
    const QString executable = server.relativeExecutablePath();
    QStringList files;
    for (const TFileInPackage& file : server.containedFiles()) {
        if (file.relativeLocalPath() != executable)
            files.append(file.relativeLocalPath());
    }
    if (!executable.isEmpty() && server.findFileByRelativePath(executable) != server.containedFiles().end())
        files.append(executable);
    // Nothing in the bundle changes unless the whole update is there.
    for (const QString& relativePath : files) {
        checkNoLinkedDirectory(relativePath);
        if (!QFileInfo(stagedPath(relativePath)).isFile())
            throwFileError(stagedPath(relativePath), QStringLiteral("The staged file is missing."));
    }

    for (const QString& relativePath : files) {
        if (relativePath == executable)
            break;
        moveIntoBundle(relativePath);
    }
    for (const TFileInPackage& file : filesToRemove) {
        const QString& relativePath = file.relativeLocalPath();
        if (relativePath == executable || findSymbolicLinkOnPath(m_bundleDirectory, relativePath) == ESymbolicLinkOnPath::LinkedDirectory)
            continue;
        m_filesystemHelper->removeFileOrDirectory(bundlePath(relativePath));
    }
    if (files.contains(executable)) {
        backUpExecutable(bundlePath(executable));
        moveIntoBundle(executable);
    }
    for (const QString& marker : markerNames()) {
        if (QFileInfo(stagedPath(marker)).isFile())
            moveIntoBundle(marker);
        else
            m_filesystemHelper->removeFileOrDirectory(bundlePath(marker));
    }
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

}
