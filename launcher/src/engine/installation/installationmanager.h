#pragma once

#include "engine/package/package.h"
#include "engine/configuration/packageconfigurationreader.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace korva::launcher {

class TLauncherConfigurationReader;
class TLauncherFilesystemHelper;
class TPackageInstallation;

// Keeps the installation state of the packages, which lives only in the marker files
// of each package directory, and answers where a package and its client lie.
// GUI thread only.
class TInstallationManager : public QObject
{
    Q_OBJECT
public:
    // With a configuration, works out the status and the default flag of every
    // package at once; without one (the self-updater's manager) no package list is known.
    TInstallationManager(const std::shared_ptr<TLauncherConfigurationReader>& configuration,
        const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper);
    ~TInstallationManager() override;
    TInstallationManager(const TInstallationManager&) = delete;
    TInstallationManager& operator=(const TInstallationManager&) = delete;

    // The launcher's own package lives in the application bundle, every other one
    // below the packages directory (which is created when missing).
    QDir getPackageDirectory(const std::shared_ptr<TPackage>& package) const;
    // (full-installation marker path, partial-installation marker path).
    std::pair<QString, QString> packageInstallationMarkerNames(const QDir& directory) const;
    bool HasFullInstallationMarker(const QDir& directory) const;
    // The configuration that is installed: the full marker, else the partial one, with
    // the installed asset configuration; a reader that did not initialise without either.
    TPackageConfigurationReader readPackageConfigurationFromInstallationDirectory(const QDir& directory) const;
    EPackageStatus determineInstallationStatus(const std::shared_ptr<TPackage>& package) const;

    // Marker transitions of a run; file failures raise std::runtime_error to the caller.
    void markPackageAsPartiallyInstalled(
        const std::shared_ptr<TPackage>& package, const QByteArray& packageJson, const QByteArray& assetJson);
    void updatePartiallyInstalledPackage(
        const std::shared_ptr<TPackage>& package, const QByteArray& packageJson, const QByteArray& assetJson);
    void markPackageAsFullyInstalled(
        const std::shared_ptr<TPackage>& package, const QByteArray& packageJson, const QByteArray& assetJson);

    void determineUpdateAndDefaultStatusOfCurrentPackages();
    void removeDefaultPackageMarkerFromCurrentPackages();
    // A null package leaves no default.
    void setDefaultPackage(const std::shared_ptr<TPackage>& package);
    std::shared_ptr<TPackage> getDefaultPackage() const;

    // Deletes the patch request marker of every package with a usable configuration
    // and returns those that had one, in list order.
    std::vector<std::shared_ptr<TPackage>> consumePatchRequestMarkers() const;

    // Empty without a matching configuration or when it names no executable.
    QString getPackageExecutable(const std::shared_ptr<TPackage>& package) const;
    QStringList getPackageExecutableParameters(const std::shared_ptr<TPackage>& package) const;
    std::shared_ptr<TPackage> getPackageForExecutablePath(const QString& path) const;

signals:
    void installationOrUpdateStarted(const TPackageInstallation& InstallationInProgress);
    void installationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);
    void allStartedUpdatesFinished();
    void diskAccessFailed(QString ErrorMessage);

private:
    const std::vector<std::shared_ptr<TPackage>>& currentPackages() const;
    QString assetFilePath(const QDir& directory) const;
    QString defaultMarkerPath(const std::shared_ptr<TPackage>& package) const;
    void writeMarker(const QString& path, const QByteArray& data) const;
    void logTransition(const char* transition, const std::shared_ptr<TPackage>& package) const;

    std::shared_ptr<TLauncherConfigurationReader> m_configuration;
    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
};

}
