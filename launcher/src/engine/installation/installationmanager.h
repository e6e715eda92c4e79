#pragma once

#include "engine/package/package.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/chunkfetching.h"
#include "engine/installation/fileremovalstrategy.h"

#include "shared/system/saveleftovers.h"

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
// of each package directory, answers where a package and its client lie, and starts
// and tracks the runs that install, update or verify them (at most one per package).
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

    // For runs started afterwards.
    void setFileRemovalStrategy(EFileRemovalStrategy strategy);
    void setChunkFetching(EChunkFetching fetching);
    // The chunk downloads at once of each run; zero for the settings' maxConcurrentDownloads.
    void setConcurrentDownloads(int downloads);
    // Where the launcher's own package is installed instead of the application bundle;
    // the self-updater stages its update there.
    void setLauncherPackageDirectory(const QDir& directory);

    // Nothing happens for a package whose run is in progress or that has no usable
    // configuration; the start transition of the markers raises to the caller.
    void installOrUpdatePackage(const std::shared_ptr<TPackage>& package);
    // A verification that runs even when the settings skip it.
    void verifyPackage(const std::shared_ptr<TPackage>& package);
    // The first of them becomes the default package.
    void installPackagesMarkedForAutoInstallation();
    bool isInstallationInProgress(const std::shared_ptr<TPackage>& package) const;
    // Ends every run in progress where it is, without its end signals (see
    // TPackageInstallation::cancel). Not from inside a run's own signal.
    void cancelInstallations();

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
    // Each save of a marker first removes what cut saves of it left (see
    // ::shared::removeLeftoversOfEarlierSaves), but a file that the server's
    // configuration lists, or the installed one where the caller has read it.
    void markPackageAsPartiallyInstalled(const std::shared_ptr<TPackage>& package, const QByteArray& packageJson,
        const QByteArray& assetJson, const TPackageConfigurationReader* installed = nullptr);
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

public slots:
    void onDownloadFinished(std::shared_ptr<TPackage> PackageBeingInstalled);
    void onVerificationFinished(std::shared_ptr<TPackage> PackageBeingInstalled);
    void onDiskAccessFailed(QString ErrorMessage);

signals:
    // The run stays valid until installationOrUpdateFinished has been emitted for it.
    void installationOrUpdateStarted(const TPackageInstallation& InstallationInProgress);
    // The run is valid only during the emission.
    void installationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);
    void allStartedUpdatesFinished();
    void diskAccessFailed(QString ErrorMessage);

private:
    using TRuns = std::vector<std::shared_ptr<TPackageInstallation>>;

    // A run set up for the package after the start transition; null when none may start.
    // Before the transition, what the disk caches of earlier runs left in the package's
    // directory goes (see TChunkWriter::removeLeftoversOfEarlierRuns).
    std::shared_ptr<TPackageInstallation> createRun(const std::shared_ptr<TPackage>& package, const char* operation,
        TPackageConfigurationReader& installed, bool& fastScan);
    TRuns::const_iterator findRun(const TPackage& package) const;
    void finishRun(const std::shared_ptr<TPackageInstallation>& run);
    // The partial marker read back on the thread pool: the configuration, or why not.
    struct TMarkerRead
    {
        std::shared_ptr<const TPackageConfigurationReader> configuration;
        QString error;
    };
    void onPartialMarkerRead(const std::shared_ptr<TPackageInstallation>& run, const TMarkerRead& read);
    void endDownloadPhase(const std::shared_ptr<TPackageInstallation>& run, bool ended, bool handedToVerification);
    bool isListed(const std::shared_ptr<TPackageInstallation>& run) const;
    void releaseLater(std::shared_ptr<TPackageInstallation> run);

    const std::vector<std::shared_ptr<TPackage>>& currentPackages() const;
    QString assetFilePath(const QDir& directory) const;
    QString defaultMarkerPath(const std::shared_ptr<TPackage>& package) const;
    void writeMarker(const QString& path, const QByteArray& data, const ::shared::TKeepLeftover& listed) const;
    // Keeps a file of the package's directory that the configurations list.
    ::shared::TKeepLeftover keepListedFiles(
        const std::shared_ptr<TPackage>& package, const TPackageConfigurationReader* installed = nullptr) const;
    void logTransition(const char* transition, const std::shared_ptr<TPackage>& package) const;

    std::shared_ptr<TLauncherConfigurationReader> m_configuration;
    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    TRuns m_installationsInProgress;
    EFileRemovalStrategy m_fileRemovalStrategy = EFileRemovalStrategy::PropagateError;
    EChunkFetching m_chunkFetching = EChunkFetching::AheadOfWriting;
    int m_concurrentDownloads = 0;
    QString m_launcherPackageDirectory;
};

}
