#pragma once

#include "engine/installation/chunkfetching.h"
#include "engine/package/chunkinpackage.h"
#include "engine/package/fileinpackage.h"
#include "engine/installation/fileremovalstrategy.h"
#include "engine/package/filemetadata.h"
#include "engine/installation/filetodownload.h"
#include "engine/installation/packagedifference.h"
#include "engine/installation/packagedownloadererror.h"

#include <QDir>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <memory>

namespace korva::launcher {

class TInstallationVerification;
class TInstalledFileScan;
class TLauncherFilesystemHelper;
class TPackage;
class TPackageConfigurationReader;
class TPackageFileDownloader;

// One installation, update or verification of a package. Lives on the GUI thread;
// the scan and the verification run on the global thread pool, and the chunks are
// fetched by the run's own downloader over its own network access manager and pool.
class TPackageInstallation : public QObject
{
    Q_OBJECT
public:
    TPackageInstallation(const std::shared_ptr<TPackage>& package, const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper);
    // Stops a scan that still runs and waits for it, so that no task works in the
    // package directory once the run is gone.
    ~TPackageInstallation() override;
    TPackageInstallation(const TPackageInstallation&) = delete;
    TPackageInstallation& operator=(const TPackageInstallation&) = delete;

    void setInstallationBaseDirectory(const QDir& directory);
    void setFileRemovalStrategy(EFileRemovalStrategy strategy);
    void setChunkFetching(EChunkFetching fetching);
    // The chunk downloads at once; the settings' maxConcurrentDownloads unless set.
    void setConcurrentDownloads(int downloads);
    void setInstallVersions(QString installed, QString target);
    void setFilesToRemove(const TFileInPackageVector& files);
    void setFilesToDownload(const TFileToDownloadVector& files);

    const std::shared_ptr<TPackage>& packageBeingInstalled() const;
    TPackageFileDownloader* downloader() const;
    bool isInstalledWithoutError() const;
    EPackageDownloaderError installationErrorReason() const;
    // What went wrong, where the run knows more than its reason (a chunk that could not
    // be saved: the file and the system's reason); empty otherwise.
    const QString& installationErrorText() const;
    const QString& installedVersion() const;
    const QString& targetVersion() const;
    // The lists of the last difference, as the download phase got them.
    const TFileInPackageVector& filesToRemove() const;
    const TFileToDownloadVector& filesToDownload() const;

    // The installed configuration first, the server's second; the result arrives in
    // onRequiredChangesComputedForInstallation on the GUI thread.
    void startScan(const TPackageConfigurationReader& installed, const TPackageConfigurationReader& server, bool fastScan);
    void startDownload();
    void startDownloadOfRequiredFiles();
    void deleteFilesFromExistingInstallation() const;
    // Not forced and with verification skipped in the settings, verificationFinished
    // is emitted before this returns.
    void verify(const TPackageConfigurationReader& installed, bool forced);
    // Ends the run where it is, and no end signal follows: the scan and the verification
    // are stopped and waited for, the downloads aborted and the file tasks waited for.
    // Not from inside one of the run's own signals.
    void cancel();

    // The scan, run on the calling thread; it emits scanProgress from the pool threads.
    TPackageDifference FindDifferencesBetweenLocalPackageAndServerPackage(const QDir& installationDirectory,
        const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper, TPackageConfigurationReader server,
        TPackageConfigurationReader installed, bool fastScan);
    TFileToDownloadVector FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(const TFileInPackageVector& serverFiles,
        const TChunkInPackageVector& serverChunks, const TFileInPackageVector& installedFiles,
        const TChunkInPackageVector& installedChunks, bool fastScan, const QDir& installationDirectory,
        const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper);
    // True when every file is present with its configured SHA-256; runs on the calling
    // thread and emits verificationProgress from the pool threads.
    bool VerifyPackage(const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper,
        TFileInPackageVector files);

public slots:
    void onRequiredChangesComputedForInstallation(const TPackageDifference& Changes);
    void onDownloadCompleted();
    void onDownloadFailed(EPackageDownloaderError ErrorReason);
    void onVerifyFinished(bool Result);

signals:
    void scanProgress(TFileSize BytesDownloaded, TFileSize BytesTotal);
    // Declared for receivers that show writing; never emitted.
    void writeProgress(TFileSize BytesDownloaded, TFileSize BytesTotal);
    void verificationProgress(TFileSize BytesDownloaded, TFileSize BytesTotal);
    void downloadFinished(const std::shared_ptr<TPackage>& PackageBeingInstalled) const;
    void verificationFinished(const std::shared_ptr<TPackage>& PackageBeingInstalled) const;
    void diskAccessFailed(QString Message);

private:
    // Cancels the scan and the verification and waits for their tasks.
    void stopScanAndVerification();
    // A scan of the installed files against the server's, that reports its progress and
    // knows the files that the update would remove.
    std::shared_ptr<TInstalledFileScan> createScan(const QDir& installationDirectory,
        const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper, const TPackageConfigurationReader& server,
        const TPackageConfigurationReader& installed, bool fastScan);
    void endWithFailure(EPackageDownloaderError ErrorReason, const QString& text);
    void onScanFinished();
    void onVerificationPassFinished();
    // The downloader's start, in the turn after its files were handed over.
    void submitRegisteredChunks();

    std::shared_ptr<TPackage> m_package;
    TPackageFileDownloader* m_downloader = nullptr;
    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    bool m_installedWithoutError = false;
    EPackageDownloaderError m_errorReason = EPackageDownloaderError::NoError;
    QString m_errorText;
    EFileRemovalStrategy m_fileRemovalStrategy = EFileRemovalStrategy::PropagateError;
    EChunkFetching m_chunkFetching = EChunkFetching::AheadOfWriting;
    QString m_installedVersion;
    QString m_targetVersion;
    QDir m_installationDirectory;
    TFileInPackageVector m_filesToRemove;
    TFileToDownloadVector m_filesToDownload;

    std::shared_ptr<TInstalledFileScan> m_scan;
    std::unique_ptr<QFutureWatcher<TPackageDifference>> m_scanWatcher;
    std::shared_ptr<TInstallationVerification> m_verification;
    std::unique_ptr<QFutureWatcher<bool>> m_verificationWatcher;
};

}
