/*
 * Carries one package run on the owning thread. startScan gives a scan of the installed files
 * against the server's configuration to the global thread pool, and onScanFinished takes the
 * resulting difference. The download phase then removes the files that difference names and hands
 * the rest to the downloader, whose completion or failure ends in downloadFinished. verify runs a
 * hash verification the same way and ends in verificationFinished. The scan and verification
 * objects are shared with their pool tasks and watched through QFutureWatcher members; while a
 * watcher exists, a second startScan or verify is refused, and cancel and the destructor stop
 * these tasks and wait for them.
 */
#include "engine/installation/packageinstallation.h"

#include "engine/installation/installationverification.h"
#include "engine/installation/installedfilescan.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/packagefiledownloader.h"
#include "engine/installation/symboliclinkonpath.h"

#include "shared/net/downloadpool.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"

#include <QDebug>
#include <QMetaType>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <stdexcept>
#include <utility>

namespace korva::launcher {

namespace {

// Waits for a pool task whose watcher is going away; a task that has not started
// yet runs on this thread.
template <typename T>
void waitForTask(QFutureWatcher<T>* watcher)
{
    // A null watcher means no task was started, or its finished handler has already released the
    // watcher.
    if (!watcher)
        return;
    // Disconnected first, so the finished handler is not called for a task the caller is
    // abandoning.
    watcher->disconnect();
    QFuture<T> future = watcher->future();
    try {
        // waitForFinished rethrows an exception the task threw, which the catch-all then swallows.
        future.waitForFinished();
    } catch (...) {
        // Its result is no longer wanted.
    }
}

// Runs the scan: what to fetch, and what to remove once the scan has checked the names.
TPackageDifference differenceFoundBy(TInstalledFileScan& scan)
{
    // Built on the pool thread; the copy reaches onScanFinished through the future's result.
    TPackageDifference difference;
    difference.filesToDownload = scan.run();
    difference.filesToRemove = scan.filesToRemove();
    return difference;
}

}

// Each run builds its own network access manager, wrapper and download pool, sized by the
// settings' maxConcurrentDownloads, so separate runs do not share download slots.
TPackageInstallation::TPackageInstallation(
    const std::shared_ptr<TPackage>& package, const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper)
    : m_package(package)
    , m_filesystemHelper(filesystemHelper)
{
    // Registered so TFileSize can travel through queued connections, as scanProgress and
    // verificationProgress do when emitted from pool threads.
    qRegisterMetaType<TFileSize>("TFileSize");
    const int maxConcurrentDownloads = filesystemHelper->launcherSettings()->maxConcurrentDownloads();
    auto networkAccessManager = std::make_shared<::shared::TNetworkAccessManager>();
    auto networkWrapper = std::make_shared<::shared::QNetworkAccessManagerWrapper>(networkAccessManager);
    // Without automatic marking a download keeps its slot until the downloader has
    // written the chunk, which bounds the chunks in work, not only those in transfer.
    auto pool = std::make_shared<::shared::TDownloadPool>(maxConcurrentDownloads, networkWrapper, nullptr, false);
    // Created without a parent argument; cancel deletes it at once, and the destructor deletes it
    // through deleteLater.
    m_downloader = new TPackageFileDownloader(pool, filesystemHelper);

    connect(m_downloader, &TPackageFileDownloader::downloadCompleted, this, &TPackageInstallation::onDownloadCompleted);
    connect(m_downloader, &TPackageFileDownloader::downloadFailed, this, &TPackageInstallation::onDownloadFailed);
}

TPackageInstallation::~TPackageInstallation()
{
    // The pool tasks are stopped before the downloader goes; after cancel the pointer is null and
    // nothing is deleted here.
    stopScanAndVerification();
    if (m_downloader)
        m_downloader->deleteLater();
}

void TPackageInstallation::stopScanAndVerification()
{
    // Each task is asked to cancel before it is waited for; the scan is handled before the
    // verification.
    if (m_scan)
        m_scan->cancel();
    waitForTask(m_scanWatcher.get());
    if (m_verification)
        m_verification->cancel();
    waitForTask(m_verificationWatcher.get());
}

void TPackageInstallation::cancel()
{
    stopScanAndVerification();
    // At once rather than later: its destructor aborts the downloads and waits for the
    // file tasks, so that nothing writes into the package once this returns.
    delete std::exchange(m_downloader, nullptr);
}

void TPackageInstallation::setInstallationBaseDirectory(const QDir& directory)
{
    m_installationDirectory = directory;
}

void TPackageInstallation::setFileRemovalStrategy(EFileRemovalStrategy strategy)
{
    m_fileRemovalStrategy = strategy;
}

void TPackageInstallation::setChunkFetching(EChunkFetching fetching)
{
    m_chunkFetching = fetching;
}

void TPackageInstallation::setConcurrentDownloads(int downloads)
{
    // Has no effect after cancel, when there is no downloader.
    if (m_downloader)
        m_downloader->setConcurrentDownloads(downloads);
}

void TPackageInstallation::setInstallVersions(QString installed, QString target)
{
    m_installedVersion = std::move(installed);
    m_targetVersion = std::move(target);
}

void TPackageInstallation::setFilesToRemove(const TFileInPackageVector& files)
{
    m_filesToRemove = files;
}

void TPackageInstallation::setFilesToDownload(const TFileToDownloadVector& files)
{
    m_filesToDownload = files;
}

const std::shared_ptr<TPackage>& TPackageInstallation::packageBeingInstalled() const
{
    return m_package;
}

TPackageFileDownloader* TPackageInstallation::downloader() const
{
    return m_downloader;
}

bool TPackageInstallation::isInstalledWithoutError() const
{
    return m_installedWithoutError;
}

EPackageDownloaderError TPackageInstallation::installationErrorReason() const
{
    return m_errorReason;
}

const QString& TPackageInstallation::installationErrorText() const
{
    return m_errorText;
}

const QString& TPackageInstallation::installedVersion() const
{
    return m_installedVersion;
}

const QString& TPackageInstallation::targetVersion() const
{
    return m_targetVersion;
}

const TFileInPackageVector& TPackageInstallation::filesToRemove() const
{
    return m_filesToRemove;
}

const TFileToDownloadVector& TPackageInstallation::filesToDownload() const
{
    return m_filesToDownload;
}

void TPackageInstallation::startScan(
    const TPackageConfigurationReader& installed, const TPackageConfigurationReader& server, bool fastScan)
{
    // A watcher that still exists means a scan is in flight, so a second call is dropped with a
    // warning rather than queued.
    if (m_scanWatcher) {
        qWarning() << "startScan: a scan of" << m_package->packageName() << "is already running";
        return;
    }
    // The task holds the scan, never the run: a run that goes first cancels it.
    m_scan = createScan(m_installationDirectory, m_filesystemHelper, server, installed, fastScan);

    // Connected before setFuture, so a task that finishes at once still reaches onScanFinished.
    m_scanWatcher = std::make_unique<QFutureWatcher<TPackageDifference>>();
    connect(m_scanWatcher.get(), &QFutureWatcherBase::finished, this, &TPackageInstallation::onScanFinished);
    const std::shared_ptr<TInstalledFileScan> scan = m_scan;
    // The lambda captures only the scan; its difference is stored in the future and read back in
    // onScanFinished.
    m_scanWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [scan] { return differenceFoundBy(*scan); }));
}

std::shared_ptr<TInstalledFileScan> TPackageInstallation::createScan(const QDir& installationDirectory,
    const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper, const TPackageConfigurationReader& server,
    const TPackageConfigurationReader& installed, bool fastScan)
{
    // create takes the server's lists before the installed ones, the reverse of the order of
    // startScan's parameters.
    const std::shared_ptr<TInstalledFileScan> scan = TInstalledFileScan::create(installationDirectory, filesystemHelper,
        server.containedFiles(), server.containedChunks(), installed.containedFiles(), installed.containedChunks(), fastScan);
    // The removal list is worked out from the two configurations alone, before any file is
    // examined; the scan hands it back through filesToRemove after run.
    scan->setFilesToRemove(TInstalledFileScan::findFilesToRemove(server, installed));
    // The receiver captures this and is called on pool threads, so scanProgress crosses threads;
    // the destructor waits for the scan task before this object goes.
    scan->setProgressReceiver([this](TFileSize examined, TFileSize total) { emit scanProgress(examined, total); });
    return scan;
}

void TPackageInstallation::onScanFinished()
{
    // result() rethrows an exception thrown by the task; scanned records whether a difference was
    // actually produced.
    TPackageDifference changes;
    bool scanned = true;
    try {
        changes = m_scanWatcher->result();
    } catch (...) {
        scanned = false;
    }
    // Released and deleted later, because this handler runs inside the watcher's own finished
    // signal; clearing the member also lets a new startScan begin.
    m_scanWatcher.release()->deleteLater();
    // Read before the reset below drops the scan.
    const TNameTwinsVector nameTwins = m_scan ? m_scan->nameTwins() : TNameTwinsVector();
    m_scan.reset();
    if (!scanned) {
        // Only an exhausted memory ends a scan this way; nothing may be removed or
        // fetched on a difference that was not worked out.
        qCritical() << "the scan of" << m_package->packageName() << "failed";
        // Reported as diskAccessFailed instead of downloadFinished, so m_installedWithoutError and
        // m_errorReason keep their earlier values.
        emit diskAccessFailed(QStringLiteral("The installed files of %1 could not be scanned.").arg(m_package->packageName()));
        return;
    }
    if (!nameTwins.empty()) {
        // Fails as a file that cannot be saved, before anything was removed or fetched.
        for (const TNameTwins& twins : nameTwins) {
            // An empty undecided text means the file system was seen to treat both names as one
            // file; a non-empty text says why this could not be told.
            if (twins.undecided.isEmpty())
                qWarning().noquote() << "the file system of" << m_installationDirectory.absolutePath() << "takes" << twins.first
                                     << "and" << twins.second << "for one file";
            else
                qWarning().noquote() << "cannot tell whether the file system of" << m_installationDirectory.absolutePath()
                                     << "takes" << twins.first << "and" << twins.second << "for one file:" << twins.undecided;
        }
        // Only the first pair goes into the error text; every pair was logged above.
        const TNameTwins& first = nameTwins.front();
        endWithFailure(EPackageDownloaderError::SavingFailed,
            first.undecided.isEmpty()
                ? QStringLiteral("%1 and %2 are one file on this file system").arg(first.first, first.second)
                : QStringLiteral("%1 and %2 may be one file on this file system: %3").arg(first.first, first.second, first.undecided));
        return;
    }
    onRequiredChangesComputedForInstallation(changes);
}

void TPackageInstallation::onRequiredChangesComputedForInstallation(const TPackageDifference& Changes)
{
    qInfo() << "onRequiredChangesComputedForInstallation" << " files to download: " << Changes.filesToDownload.size()
            << " files to delete: " << Changes.filesToRemove.size() << " Thread: " << QThread::currentThreadId();
    // Kept as members, so filesToRemove and filesToDownload report this difference after the run.
    m_filesToDownload = Changes.filesToDownload;
    m_filesToRemove = Changes.filesToRemove;
    // A removal failure that propagates, or a runtime_error from the downloader, ends here as
    // diskAccessFailed, and no downloadFinished follows.
    try {
        startDownload();
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TPackageInstallation::startDownload()
{
    qInfo() << "startDownload: " << m_package->packageName() << " Thread: " << QThread::currentThreadId();
    // Removal comes first, so a removal that throws stops the run before anything is fetched.
    deleteFilesFromExistingInstallation();
    startDownloadOfRequiredFiles();
}

void TPackageInstallation::startDownloadOfRequiredFiles()
{
    // With nothing to fetch, success is recorded and downloadFinished is emitted synchronously,
    // inside this call.
    if (m_filesToDownload.empty()) {
        onDownloadCompleted();
        return;
    }
    // From here on the downloader owns the rest of the phase.
    m_downloader->setDownloadDirectory(m_installationDirectory);
    m_downloader->setFileRemovalStrategy(m_fileRemovalStrategy);
    m_downloader->setChunkFetching(m_chunkFetching);
    m_downloader->submitFiles(m_filesToDownload);
    // The registration of the chunks and their submission each take a while on a client
    // of many files: the submission goes in the next turn of the event loop, so that the
    // window paints between them.
    QMetaObject::invokeMethod(this, [this] { submitRegisteredChunks(); }, Qt::QueuedConnection);
}

void TPackageInstallation::submitRegisteredChunks()
{
    // A run cancelled in the meantime has let its downloader go.
    if (!m_downloader)
        return;
    // A runtime_error from starting the downloads becomes diskAccessFailed instead of propagating
    // out of the event loop.
    try {
        m_downloader->startDownload();
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TPackageInstallation::deleteFilesFromExistingInstallation() const
{
    for (const TFileInPackage& file : m_filesToRemove) {
        // Removing below a linked directory would delete outside the package.
        if (findSymbolicLinkOnPath(m_installationDirectory, file.relativeLocalPath()) == ESymbolicLinkOnPath::LinkedDirectory) {
            qWarning() << "not removing" << file.relativeLocalPath() << "behind a symbolic link";
            continue;
        }
        const QString fullPath = m_filesystemHelper->getFullPath(m_installationDirectory, file.relativeLocalPath());
        // Under MoveToBackup a failed removal becomes a move to the helper's backup path; under
        // any other strategy the runtime_error propagates to startDownload's caller. A failure of
        // the move itself is not caught here.
        try {
            m_filesystemHelper->removeFileOrDirectory(fullPath);
        } catch (const std::runtime_error&) {
            if (m_fileRemovalStrategy != EFileRemovalStrategy::MoveToBackup)
                throw;
            m_filesystemHelper->moveFileOrDirectory(fullPath, m_filesystemHelper->getFileBackupPath(fullPath));
        }
    }
}

void TPackageInstallation::onDownloadCompleted()
{
    qInfo() << "onDownloadCompleted" << m_package->packageName() << " Thread: " << QThread::currentThreadId();
    // Also reached directly when there is nothing to fetch; m_errorText is not touched here.
    m_installedWithoutError = true;
    m_errorReason = EPackageDownloaderError::NoError;
    emit downloadFinished(m_package);
}

void TPackageInstallation::onDownloadFailed(EPackageDownloaderError ErrorReason)
{
    QString text;
    // Only saving and download failures take detail text from the downloader; other reasons, or a
    // missing downloader, leave the text empty.
    if (m_downloader && ErrorReason == EPackageDownloaderError::SavingFailed)
        text = m_downloader->savingFailure();
    else if (m_downloader && ErrorReason == EPackageDownloaderError::DownloadFailed)
        text = m_downloader->downloadFailure();
    endWithFailure(ErrorReason, text);
}

void TPackageInstallation::endWithFailure(EPackageDownloaderError ErrorReason, const QString& text)
{
    qInfo() << "onDownloadFailed" << m_package->packageName() << static_cast<int>(ErrorReason)
            << " Thread: " << QThread::currentThreadId();
    m_installedWithoutError = false;
    m_errorReason = ErrorReason;
    m_errorText = text;
    // Success and failure share this signal; receivers tell them apart by isInstalledWithoutError
    // and installationErrorReason.
    emit downloadFinished(m_package);
}

void TPackageInstallation::verify(const TPackageConfigurationReader& installed, bool forced)
{
    // Skipping reports success synchronously, before the check for a running verification, and
    // starts no task.
    if (!forced && m_filesystemHelper->launcherSettings()->skipVerification()) {
        onVerifyFinished(true);
        return;
    }
    if (m_verificationWatcher) {
        qWarning() << "verify: a verification of" << m_package->packageName() << "is already running";
        return;
    }
    // Only the file list of the installed configuration is verified.
    m_verification = TInstallationVerification::create(m_installationDirectory, m_filesystemHelper, installed.containedFiles());
    m_verification->setProgressReceiver(
        [this](TFileSize hashed, TFileSize total) { emit verificationProgress(hashed, total); });

    m_verificationWatcher = std::make_unique<QFutureWatcher<bool>>();
    connect(m_verificationWatcher.get(), &QFutureWatcherBase::finished, this, &TPackageInstallation::onVerificationPassFinished);
    const std::shared_ptr<TInstallationVerification> verification = m_verification;
    m_verificationWatcher->setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [verification] { return verification->run(); }));
}

void TPackageInstallation::onVerificationPassFinished()
{
    bool result = false;
    // Any exception from the task counts as a failed verification and ends as VerificationFailed.
    try {
        result = m_verificationWatcher->result();
    } catch (...) {
        result = false;
    }
    // Released and deleted later for the same reason as the scan watcher; clearing it lets a new
    // verify start.
    m_verificationWatcher.release()->deleteLater();
    m_verification.reset();
    onVerifyFinished(result);
}

void TPackageInstallation::onVerifyFinished(bool Result)
{
    qInfo() << "onVerifyFinished with " << (Result ? "true" : "false") << " Thread: " << QThread::currentThreadId();
    m_installedWithoutError = Result;
    m_errorReason = Result ? EPackageDownloaderError::NoError : EPackageDownloaderError::VerificationFailed;
    emit verificationFinished(m_package);
}

TPackageDifference TPackageInstallation::FindDifferencesBetweenLocalPackageAndServerPackage(const QDir& installationDirectory,
    const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper, TPackageConfigurationReader server,
    TPackageConfigurationReader installed, bool fastScan)
{
    // The same scan that startScan runs, but blocking the calling thread; the scan object is
    // dropped when this returns.
    return differenceFoundBy(*createScan(installationDirectory, filesystemHelper, server, installed, fastScan));
}

TFileToDownloadVector TPackageInstallation::FindFilesInPackageBasedOnHashAndSizeThatNeedUpdate(
    const TFileInPackageVector& serverFiles, const TChunkInPackageVector& serverChunks, const TFileInPackageVector& installedFiles,
    const TChunkInPackageVector& installedChunks, bool fastScan, const QDir& installationDirectory,
    const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper)
{
    // Unlike createScan, this gives the scan no removal list and returns only the files to fetch.
    const std::shared_ptr<TInstalledFileScan> scan = TInstalledFileScan::create(
        installationDirectory, filesystemHelper, serverFiles, serverChunks, installedFiles, installedChunks, fastScan);
    scan->setProgressReceiver([this](TFileSize examined, TFileSize total) { emit scanProgress(examined, total); });
    return scan->run();
}

bool TPackageInstallation::VerifyPackage(
    const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper, TFileInPackageVector files)
{
    // Runs synchronously; the verification object is dropped when this returns.
    const std::shared_ptr<TInstallationVerification> verification =
        TInstallationVerification::create(installationDirectory, filesystemHelper, std::move(files));
    verification->setProgressReceiver([this](TFileSize hashed, TFileSize total) { emit verificationProgress(hashed, total); });
    return verification->run();
}

}
