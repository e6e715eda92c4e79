#include "engine/selfupdate/launcherselfupdater.h"

#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/listedpath.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/installationmanager.h"
#include "engine/installation/packagefiledownloader.h"
#include "engine/installation/packageinstallation.h"
#include "engine/installation/symboliclinkonpath.h"
#include "engine/package/package.h"
#include "engine/selfupdate/failedlauncherversion.h"
#include "engine/selfupdate/selfupdatecheck.h"
#include "engine/selfupdate/selfupdatelock.h"
#include "engine/selfupdate/selfupdatestaging.h"

#include "shared/net/ratefloor.h"
#include "shared/system/testhook.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace korva::launcher {

namespace {

// A test makes the floor stricter, never looser: a shorter grace, a higher rate.
::shared::TRateFloor floorOfTheFetching()
{
    return ::shared::TRateFloor {
        ::shared::shortenedByTestHook("QUILLON_LAUNCHER_TEST_SELF_UPDATE_FLOOR_GRACE_MS", TLauncherSelfUpdater::FLOOR_GRACE),
        ::shared::raisedByTestHook(
            "QUILLON_LAUNCHER_TEST_SELF_UPDATE_FLOOR_BYTES_PER_SECOND", TLauncherSelfUpdater::FLOOR_BYTES_PER_SECOND)};
}

// The self-update's own names in the bundle directory, each with everything below it:
// a package file there would be renamed over the held lock, removed by the check
// before its swap, or taken for the record or the staging.
bool isReservedForTheSelfUpdate(const QString& relativePath)
{
    for (const QString& name : {TSelfUpdateLock::FILE_NAME, TFailedLauncherVersion::FILE_NAME,
             TSelfUpdateCheck::CHECK_FILE_NAME, TSelfUpdateStaging::DIRECTORY_NAME}) {
        if (relativePath == name || relativePath.startsWith(name + QLatin1Char('/')))
            return true;
    }
    // The clean-up deletes such a file directly in the bundle directory at every start.
    return !relativePath.contains(QLatin1Char('/')) && relativePath.endsWith(QLatin1String(".old"));
}

// Why the published launcher package must not replace the running launcher; empty when
// it may. Its executable has to be the running executable's own path in the bundle,
// listed and flagged executable, so that the restart and every shortcut that points at
// that path find a launcher there; and it lists none of the self-update's own names.
QString refusalOfLauncherPackage(const TPackageConfigurationReader* server, const QDir& bundle, const QString& runningExecutable)
{
    if (!server || !server->initializedSuccessfully())
        return QStringLiteral("it has no usable configuration");
    for (const TFileInPackage& file : server->containedFiles()) {
        if (isReservedForTheSelfUpdate(file.relativeLocalPath()))
            return QStringLiteral("it lists \"%1\", a name that the self-update keeps for itself").arg(file.relativeLocalPath());
    }
    const QString executable = server->relativeExecutablePath();
    const auto listed = server->findFileByRelativePath(executable);
    if (executable.isEmpty() || listed == server->containedFiles().end())
        return QStringLiteral("its executable \"%1\" is none of its files").arg(executable);
    if (!listed->isExecutable())
        return QStringLiteral("its executable \"%1\" is not flagged as executable").arg(executable);
    const QString inBundle = QDir::cleanPath(bundle.absoluteFilePath(executable));
    const QString running = QFileInfo(runningExecutable).canonicalFilePath();
    if (findSymbolicLinkOnPath(bundle, executable) != ESymbolicLinkOnPath::None || running.isEmpty()
        || QFileInfo(inBundle).canonicalFilePath() != running)
        return QStringLiteral("its executable %1 is not the running launcher %2").arg(inBundle, runningExecutable);
    return QString();
}

}

TLauncherSelfUpdater::TLauncherSelfUpdater(const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper)
    : QObject(nullptr)
    , m_filesystemHelper(filesystemHelper)
    , m_lock(filesystemHelper->getApplicationBaseDirectory())
    , m_floor(floorOfTheFetching())
{
    m_floorTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_floorTimer, &QTimer::timeout, this, &TLauncherSelfUpdater::checkFloor);
}

TLauncherSelfUpdater::~TLauncherSelfUpdater() = default;

bool TLauncherSelfUpdater::isLauncherToDate(const TPackageConfigurationReader* launcherConfiguration) const
{
    return !launcherConfiguration || launcherConfiguration->packageVersion() == LAUNCHER_VERSION;
}

bool TLauncherSelfUpdater::startSelfUpdate(const std::shared_ptr<TPackage>& launcherPackage)
{
    qInfo().noquote() << "startSelfUpdate " << (launcherPackage ? launcherPackage->packageName() : QString())
                      << " Thread: " << QThread::currentThreadId();
    if (!launcherPackage)
        return false;

    m_concluded = false;
    m_selfCheck.reset();
    const QDir bundle = m_filesystemHelper->getApplicationBaseDirectory();
    const TPackageConfigurationReader* server = launcherPackage->matchingPackageConfiguration();
    m_launcherPackage = launcherPackage;
    m_version = server ? server->packageVersion() : QString();
    // Before anything is fetched or staged.
    const QString passedOver = TFailedLauncherVersion(m_filesystemHelper, bundle).passOver(m_version);
    if (!passedOver.isEmpty()) {
        qWarning().noquote() << "startSelfUpdate: passing over launcher" << m_version << "-" << passedOver;
        m_concluded = true;
        QMetaObject::invokeMethod(this, [this] { emit updateFailed(); }, Qt::QueuedConnection);
        return false;
    }
    const QString refusal = refusalOfLauncherPackage(server, bundle, m_filesystemHelper->getLauncherExecutablePath());
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "startSelfUpdate: refusing the launcher package -" << refusal;
        // What an earlier attempt staged has no use any more.
        discardStagedUpdate();
        m_concluded = true;
        QMetaObject::invokeMethod(this, [this] { emit updateFailed(); }, Qt::QueuedConnection);
        return false;
    }

    try {
        // Where the file system cannot lock, the update goes on without the lock.
        const TSelfUpdateLock::ETake take = m_lock.tryTake();
        if (take == TSelfUpdateLock::ETake::Held || take == TSelfUpdateLock::ETake::CannotTell) {
            qInfo().noquote() << (take == TSelfUpdateLock::ETake::Held ? "startSelfUpdate: another launcher is updating"
                                                                       : "startSelfUpdate: cannot tell whether another launcher is updating")
                              << bundle.absolutePath() << "- passing over the self-update";
            m_concluded = true;
            QMetaObject::invokeMethod(this, [this] { emit updateFailed(); }, Qt::QueuedConnection);
            return false;
        }
    } catch (const std::exception& error) {
        failUpdate(QString::fromUtf8(error.what()));
        return false;
    }

    m_installationManager = std::make_unique<TInstallationManager>(nullptr, m_filesystemHelper);
    const TSelfUpdateStaging staging(m_filesystemHelper, bundle);
    try {
        staging.prepare(m_installationManager->readPackageConfigurationFromInstallationDirectory(bundle), *server);
        m_installationManager->setLauncherPackageDirectory(staging.directory());
        connect(m_installationManager.get(), &TInstallationManager::installationOrUpdateStarted, this,
            &TLauncherSelfUpdater::onRunStarted);
        connect(m_installationManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
            &TLauncherSelfUpdater::onInstallationOrUpdateFinished);
        connect(m_installationManager.get(), &TInstallationManager::diskAccessFailed, this,
            &TLauncherSelfUpdater::onRunDiskAccessFailed);
        m_installationManager->setFileRemovalStrategy(EFileRemovalStrategy::MoveToBackup);
        m_installationManager->setChunkFetching(EChunkFetching::InWritingOrder);
        m_installationManager->setConcurrentDownloads(CONCURRENT_DOWNLOADS);
        m_installationManager->installOrUpdatePackage(launcherPackage);
    } catch (const std::exception& error) {
        failUpdate(QString::fromUtf8(error.what()));
        return false;
    }
    if (!m_concluded && !m_installationManager->isInstallationInProgress(launcherPackage))
        failUpdate(QStringLiteral("no update run could start"));
    return !m_concluded;
}

void TLauncherSelfUpdater::onRunStarted(const TPackageInstallation& run)
{
    m_downloader = run.downloader();
    if (!m_downloader)
        return;
    connect(m_downloader, &TPackageFileDownloader::fetchStarted, this, [this] {
        m_sinceFetchStarted.start();
        m_floorTimer.start(static_cast<int>(m_floor.grace.count()));
    });
    connect(m_downloader, &TPackageFileDownloader::progress, this,
        [this](TFileSize downloaded, TFileSize total, TFileSize, TFileSize) { emit downloadProgress(downloaded, total); });
}

void TLauncherSelfUpdater::checkFloor()
{
    m_floorTimer.setInterval(static_cast<int>(::shared::FLOOR_CHECK_INTERVAL.count()));
    if (m_concluded || !m_downloader) {
        m_floorTimer.stop();
        return;
    }
    const std::chrono::milliseconds elapsed(m_sinceFetchStarted.elapsed());
    const qint64 received = static_cast<qint64>(m_downloader->receivedBytes());
    if (!::shared::isBelowFloor(m_floor, received, elapsed))
        return;
    cancelAndFail(QStringLiteral("its chunks came at %1 bytes/s over %2 s, below the floor of %3 bytes/s")
                      .arg(::shared::averageBytesPerSecond(received, elapsed))
                      .arg(elapsed.count() / 1000.0, 0, 'f', 1)
                      .arg(m_floor.bytesPerSecond));
}

void TLauncherSelfUpdater::onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress)
{
    // The floor is over the fetching alone; the check and the swap have their own times.
    m_floorTimer.stop();
    if (m_concluded)
        return;
    const TPackageConfigurationReader* server = InstallationInProgress.packageBeingInstalled()->matchingPackageConfiguration();
    if (!InstallationInProgress.isInstalledWithoutError() || !server) {
        // The bundle was never touched, and the next attempt starts from what was staged.
        QString line = QStringLiteral("Updating Quillon Online failed: Error %1").arg(static_cast<int>(InstallationInProgress.installationErrorReason()));
        if (!InstallationInProgress.installationErrorText().isEmpty())
            line += " - " + InstallationInProgress.installationErrorText();
        qCritical().noquote() << line;
        failUpdate({});
        return;
    }
    // Nothing in the bundle changes before the staged launcher has shown that it runs.
    m_filesToRemove = InstallationInProgress.filesToRemove();
    const TSelfUpdateStaging staging(m_filesystemHelper, m_filesystemHelper->getApplicationBaseDirectory());
    m_selfCheck = std::make_unique<TSelfUpdateCheck>(staging.directory(), server->relativeExecutablePath(), server->packageVersion());
    connect(m_selfCheck.get(), &TSelfUpdateCheck::finished, this, &TLauncherSelfUpdater::onSelfCheckFinished);
    m_selfCheck->start();
}

void TLauncherSelfUpdater::onSelfCheckFinished(const QString& failure)
{
    if (m_concluded)
        return;
    if (!failure.isEmpty()) {
        const QString reason = QStringLiteral("the new launcher failed its check: %1").arg(failure);
        TFailedLauncherVersion(m_filesystemHelper, m_filesystemHelper->getApplicationBaseDirectory(), keepWhatTheBundleLists())
            .record(m_version, reason);
        // A build that does not run is of no use to the next attempt.
        TSelfUpdateStaging(m_filesystemHelper, m_filesystemHelper->getApplicationBaseDirectory()).remove();
        failUpdate(reason);
        return;
    }
    const TPackageConfigurationReader* server = m_launcherPackage->matchingPackageConfiguration();
    if (!server) {
        failUpdate(QStringLiteral("the launcher package has no configuration"));
        return;
    }
    const TSelfUpdateStaging staging(m_filesystemHelper, m_filesystemHelper->getApplicationBaseDirectory());
    try {
        staging.swapIntoBundle(*server, m_filesToRemove);
    } catch (const std::exception& error) {
        // The running executable is still in place, and the bundle's markers make the
        // next update scan what the swap may have changed.
        failUpdate(QString::fromUtf8(error.what()));
        return;
    }
    m_concluded = true;
    staging.remove();
    emit updateDownloadFinishedAndRestartRequired();
}

void TLauncherSelfUpdater::onRunDiskAccessFailed(const QString& message)
{
    if (!m_concluded)
        failUpdate(message);
}

void TLauncherSelfUpdater::cancelAndFail(const QString& reason)
{
    if (m_concluded)
        return;
    qWarning().noquote() << "the self-update is cancelled:" << reason;
    if (m_installationManager)
        m_installationManager->cancelInstallations();
    // A check under way is ended without an outcome.
    m_selfCheck.reset();
    failUpdate(reason);
}

void TLauncherSelfUpdater::failUpdate(const QString& reason)
{
    m_concluded = true;
    m_floorTimer.stop();
    if (!reason.isEmpty())
        qCritical().noquote() << "Updating Quillon Online failed:" << reason;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Nothing works in the staging directory once the lock goes: a run that did
            // not end (one that reported a disk failure) ends here.
            if (m_installationManager)
                m_installationManager->cancelInstallations();
            m_lock.release();
            emit updateFailed();
        },
        Qt::QueuedConnection);
}

void TLauncherSelfUpdater::discardStagedUpdate() const
{
    const QDir bundle = m_filesystemHelper->getApplicationBaseDirectory();
    const TSelfUpdateStaging staging(m_filesystemHelper, bundle);
    TSelfUpdateLock lock(bundle);
    try {
        switch (lock.tryTake()) {
        case TSelfUpdateLock::ETake::Taken:
            break;
        case TSelfUpdateLock::ETake::Held:
        case TSelfUpdateLock::ETake::CannotTell:
            return;
        case TSelfUpdateLock::ETake::Unsupported:
            // Another launcher's update may be working in it.
            staging.removeIfAbandoned(std::chrono::system_clock::now());
            return;
        }
    } catch (const std::exception& error) {
        // Without the lock file nobody stages anything here.
        qWarning().noquote() << "discarding the staged update without the lock:" << error.what();
    }
    staging.remove();
}

bool TLauncherSelfUpdater::restorePreviousLauncher(const QString& reason)
{
    const QString executable = m_filesystemHelper->getLauncherExecutablePath();
    const QString failure = QStringLiteral("the new launcher did not confirm its start: %1").arg(reason);
    qCritical().noquote() << "Updating Quillon Online failed:" << failure;
    qWarning().noquote() << "restorePreviousLauncher" << executable << " Thread: " << QThread::currentThreadId();
    const QDir bundle = m_filesystemHelper->getApplicationBaseDirectory();
    TFailedLauncherVersion(m_filesystemHelper, bundle, keepWhatTheBundleLists()).record(m_version, failure);
    try {
        TSelfUpdateStaging(m_filesystemHelper, bundle).restoreExecutable(executable);
        return true;
    } catch (const std::exception& error) {
        emit diskAccessFailed(QString::fromUtf8(error.what()));
        return false;
    }
}

void TLauncherSelfUpdater::cleanupOldLauncherVersion(bool launcherIsPublishedVersion) const
{
    qInfo() << "cleanupOldLauncherVersion" << " Thread: " << QThread::currentThreadId();
    const QDir bundle = m_filesystemHelper->getApplicationBaseDirectory();
    const TSelfUpdateStaging staging(m_filesystemHelper, bundle);
    TSelfUpdateLock lock(bundle);
    try {
        switch (lock.tryTake()) {
        case TSelfUpdateLock::ETake::Taken:
            break;
        case TSelfUpdateLock::ETake::Held:
            // Its ".old" executable may still have to go back into place; a later start cleans up.
            qInfo().noquote() << "cleanupOldLauncherVersion: another launcher is updating" << bundle.absolutePath()
                              << "- passing over the clean-up";
            return;
        case TSelfUpdateLock::ETake::CannotTell:
            qInfo().noquote() << "cleanupOldLauncherVersion: cannot tell whether another launcher is updating" << bundle.absolutePath()
                              << "- passing over the clean-up";
            return;
        case TSelfUpdateLock::ETake::Unsupported: {
            // Only what no update or confirmation under way can still use.
            const auto now = std::chrono::system_clock::now();
            staging.removeSettledBackups(now);
            staging.removeLeftoversOfTheBackup(m_filesystemHelper->getLauncherExecutablePath(), keepWhatTheBundleLists(), now);
            if (launcherIsPublishedVersion)
                staging.removeIfAbandoned(now);
            return;
        }
        }
    } catch (const std::exception& error) {
        // A bundle where the lock cannot be made (one installed read-only) is updated by nobody.
        qWarning().noquote() << "cleanupOldLauncherVersion without the lock:" << error.what();
    }
    m_filesystemHelper->deleteBackupFilesInDirectory(bundle.absolutePath());
    staging.removeLeftoversOfTheBackup(m_filesystemHelper->getLauncherExecutablePath(), keepWhatTheBundleLists());
    if (launcherIsPublishedVersion)
        staging.remove();
}

::shared::TKeepLeftover TLauncherSelfUpdater::keepWhatTheBundleLists() const
{
    const QDir bundle(m_filesystemHelper->getApplicationBaseDirectory().absolutePath());
    const TPackageConfigurationReader* installing = m_launcherPackage ? m_launcherPackage->matchingPackageConfiguration() : nullptr;
    auto installed = std::make_shared<std::optional<TPackageConfigurationReader>>();
    return [this, bundle, installing, installed](const QString& path) {
        const QString relativePath = bundle.relativeFilePath(path);
        if (installing && listsFoldedPath(*installing, relativePath))
            return true;
        // A launcher package has a few files: its marker is read for this alone.
        if (!*installed)
            installed->emplace(TInstallationManager(nullptr, m_filesystemHelper).readPackageConfigurationFromInstallationDirectory(bundle));
        return listsFoldedPath(**installed, relativePath);
    };
}

}
