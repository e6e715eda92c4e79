#pragma once

#include "engine/package/fileinpackage.h"

#include <QObject>
#include <QString>

#include <memory>

namespace korva::launcher {

class TInstallationManager;
class TLauncherFilesystemHelper;
class TPackage;
class TPackageConfigurationReader;
class TPackageInstallation;
class TSelfUpdateCheck;

// Keeps the launcher itself current: when the published launcher differs from the
// running one, it installs the launcher package with an installation manager of its
// own into a staging directory inside the bundle and, once that run succeeded, swaps
// the files into the bundle (see TSelfUpdateStaging), once the staged launcher has
// shown that it runs (see TSelfUpdateCheck). The running executable's path is the
// launcher's identity: a package whose executable lies elsewhere, or is not flagged
// executable, is refused. Whatever fails before the new executable is in place is a
// failed update, and the launcher goes on as it is; a version that failed its check
// or its restart is passed over for a while (see TFailedLauncherVersion). GUI thread
// only.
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
    // Ends, from the event loop, in updateDownloadFinishedAndRestartRequired or
    // updateFailed. A null package does nothing.
    void startSelfUpdate(const std::shared_ptr<TPackage>& launcherPackage);
    // After the updated executable did not confirm its start (the reason says how):
    // records the version as failed and puts the previous executable back so that the
    // user's path starts again. False after diskAccessFailed was emitted.
    bool restorePreviousLauncher(const QString& reason);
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
    void onSelfCheckFinished(const QString& failure);
    void onRunDiskAccessFailed(const QString& message);
    // Logs why the update failed; the staging directory goes and updateFailed follows
    // once the run's own calls have returned.
    void failUpdate(const QString& reason);

    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    std::unique_ptr<TInstallationManager> m_installationManager;
    // The update under way: its package, the version it installs and what its run
    // found to remove, kept for the swap that follows the check.
    std::shared_ptr<TPackage> m_launcherPackage;
    QString m_version;
    TFileInPackageVector m_filesToRemove;
    // Between the run's success and the swap; resetting it ends a check under way
    // without an outcome.
    std::unique_ptr<TSelfUpdateCheck> m_selfCheck;
    // The current update has had its outcome.
    bool m_concluded = false;
};

}
