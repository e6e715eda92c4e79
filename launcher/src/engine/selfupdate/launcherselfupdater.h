#pragma once

#include "engine/package/filemetadata.h"
#include "engine/package/fileinpackage.h"
#include "engine/selfupdate/selfupdatelock.h"

#include "shared/net/ratefloor.h"
#include "shared/system/saveleftovers.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

#include <memory>

namespace korva::launcher {

class TInstallationManager;
class TLauncherFilesystemHelper;
class TPackage;
class TPackageConfigurationReader;
class TPackageFileDownloader;
class TPackageInstallation;
class TSelfUpdateCheck;

// Keeps the launcher itself current: when the published launcher differs from the
// running one, it installs the launcher package with an installation manager of its
// own into a staging directory inside the bundle and, once that run succeeded, swaps
// the files into the bundle (see TSelfUpdateStaging), once the staged launcher has
// shown that it runs (see TSelfUpdateCheck). The running executable's path is the
// launcher's identity: a package whose executable lies elsewhere, or is not flagged
// executable, is refused. Whatever fails before the new executable is in place is a
// failed update, and the launcher goes on as it is; so does an update whose fetching
// falls below its floor. A version that failed its check or its restart is passed over
// for a while (see TFailedLauncherVersion). One launcher at a time updates a bundle: the
// one that holds its TSelfUpdateLock, from the staging until its process ends. GUI
// thread only.
//
// The update fetches two chunks at a time in writing order (see EChunkFetching), so
// that on a thin line its chunks are written as they come and an attempt ended at any
// moment loses at most two of them; a line that works, however slow, gets the update in
// one start. Only a server whose chunk bodies come below the floor on their average rate
// ends it: counted from the first chunk's request, once the grace has passed.
class TLauncherSelfUpdater : public QObject
{
    Q_OBJECT
public:
    static constexpr int CONCURRENT_DOWNLOADS = 2;
    static constexpr std::chrono::milliseconds FLOOR_GRACE { 120000 };
    // 64 kbit/s keep above it.
    static constexpr qint64 FLOOR_BYTES_PER_SECOND = 4096;

    explicit TLauncherSelfUpdater(const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper);
    ~TLauncherSelfUpdater() override;
    TLauncherSelfUpdater(const TLauncherSelfUpdater&) = delete;
    TLauncherSelfUpdater& operator=(const TLauncherSelfUpdater&) = delete;

    // True for null; otherwise whether the published version is exactly the running one.
    bool isLauncherToDate(const TPackageConfigurationReader* launcherConfiguration) const;
    // Ends, from the event loop, in updateDownloadFinishedAndRestartRequired or
    // updateFailed, also when another launcher is updating the bundle. True when the
    // update runs; false when it ended at once (passed over, refused, the bundle locked
    // or its lock untestable, a failure before its run), its updateFailed queued all the
    // same. A null package does nothing and gives false.
    bool startSelfUpdate(const std::shared_ptr<TPackage>& launcherPackage);
    // After the updated executable did not confirm its start (the reason says how):
    // records the version as failed and puts the previous executable back so that the
    // user's path starts again. False after diskAccessFailed was emitted.
    bool restorePreviousLauncher(const QString& reason);
    // Deletes the ".old" files directly in the bundle directory and, when the running
    // launcher is known to be the published one, a staging directory that an earlier
    // attempt left (otherwise the next attempt starts from it). Passes over both while
    // another launcher updates the bundle, or when that cannot be told; where the file
    // system cannot lock, takes only what is settled (see TSelfUpdateStaging). Raises
    // std::runtime_error.
    void cleanupOldLauncherVersion(bool launcherIsPublishedVersion) const;

public slots:
    void onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);

signals:
    void updateDownloadFinishedAndRestartRequired();
    void updateFailed();
    void diskAccessFailed(QString ErrorMessage);
    // While the update fetches: the bytes of chunk bodies received and the packed size of
    // every chunk that it fetches (a chunk fetched again counts once).
    void downloadProgress(TFileSize BytesReceived, TFileSize BytesTotal);

private:
    void onSelfCheckFinished(const QString& failure);
    void onRunDiskAccessFailed(const QString& message);
    void onRunStarted(const TPackageInstallation& run);
    void checkFloor();
    // Below the floor: whatever the update still runs ends here (the run's downloads are
    // aborted and its file tasks waited for), then it fails.
    void cancelAndFail(const QString& reason);
    // Logs why the update failed; the staging directory stays for the next attempt, and
    // the lock goes and updateFailed follows once the run's own calls have returned.
    void failUpdate(const QString& reason);
    // The staging directory goes, unless another launcher is updating the bundle.
    void discardStagedUpdate() const;
    // Keeps a file of the bundle that the launcher package being installed (when there is
    // one) or the bundle's installed configuration lists; the latter is read only when a
    // leftover asks.
    ::shared::TKeepLeftover keepWhatTheBundleLists() const;

    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    std::unique_ptr<TInstallationManager> m_installationManager;
    TSelfUpdateLock m_lock;
    // The floor over the run's fetching, from its first chunk's request to its end.
    ::shared::TRateFloor m_floor;
    QPointer<TPackageFileDownloader> m_downloader;
    QElapsedTimer m_sinceFetchStarted;
    QTimer m_floorTimer;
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
