#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace korva::launcher {

class TInstallationManager;
class TLauncherFilesystemHelper;
class TPackage;
class TPackageConfigurationReader;
class TPackageInstallation;

// Keeps the launcher itself current: when the published launcher differs from the
// running one, it installs the launcher package with an installation manager of its
// own into a staging directory inside the bundle and, once that run succeeded, swaps
// the files into the bundle (see TSelfUpdateStaging). A failed or interrupted update
// leaves the bundle as it was. GUI thread only.
class TLauncherSelfUpdater : public QObject
{
    Q_OBJECT
public:
    explicit TLauncherSelfUpdater(const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper);
    ~TLauncherSelfUpdater() override;
    TLauncherSelfUpdater(const TLauncherSelfUpdater&) = delete;
    TLauncherSelfUpdater& operator=(const TLauncherSelfUpdater&) = delete;

    // True for null; otherwise whether the published version is exactly the running one.
    bool isLauncherToDate(const TPackageConfigurationReader* launcherConfiguration) const;
    // Ends in exactly one of the three signals. A null package does nothing; the
    // start transition of the markers raises std::runtime_error to the caller.
    void startSelfUpdate(const std::shared_ptr<TPackage>& launcherPackage);
    // Deletes the ".old" files directly in the bundle directory and a staging directory
    // that an interrupted update left. Raises std::runtime_error.
    void cleanupOldLauncherVersion() const;

public slots:
    void onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);

signals:
    void updateDownloadFinishedAndRestartRequired();
    void updateFailed();
    void diskAccessFailed(QString ErrorMessage);

private:
    void onRunDiskAccessFailed(const QString& message);

    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    std::unique_ptr<TInstallationManager> m_installationManager;
    // A disk-access failure has been reported for the current update.
    bool m_diskAccessFailed = false;
};

}
