#include "engine/selfupdate/launcherselfupdater.h"

#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/installationmanager.h"
#include "engine/installation/packageinstallation.h"
#include "engine/installation/symboliclinkonpath.h"
#include "engine/package/package.h"
#include "engine/selfupdate/failedlauncherversion.h"
#include "engine/selfupdate/selfupdatecheck.h"
#include "engine/selfupdate/selfupdatestaging.h"

#include "shared/system/testhook.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <exception>

namespace korva::launcher {

namespace {

// Shortens the deadline, so that a test waits seconds; it never lengthens it.
const char* const DEADLINE_VARIABLE = "QUILLON_LAUNCHER_TEST_SELF_UPDATE_DEADLINE_MS";

int deadlineMs()
{
    return ::shared::shortenedByTestHook(DEADLINE_VARIABLE, TLauncherSelfUpdater::DEADLINE_MS);
}

// Why the published launcher package must not replace the running launcher; empty when
// it may. Its executable has to be the running executable's own path in the bundle,
// listed and flagged executable, so that the restart and every shortcut that points at
// that path find a launcher there.
QString refusalOfLauncherPackage(const TPackageConfigurationReader* server, const QDir& bundle, const QString& runningExecutable)
{
    if (!server || !server->initializedSuccessfully())
        return QStringLiteral("it has no usable configuration");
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
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        cancelAndFail(QStringLiteral("it took longer than %1 s").arg(m_deadline.interval() / 1000.0));
    });
}

TLauncherSelfUpdater::~TLauncherSelfUpdater() = default;

bool TLauncherSelfUpdater::isLauncherToDate(const TPackageConfigurationReader* launcherConfiguration) const
{
    return !launcherConfiguration || launcherConfiguration->packageVersion() == LAUNCHER_VERSION;
}

void TLauncherSelfUpdater::startSelfUpdate(const std::shared_ptr<TPackage>& launcherPackage)
{
    qInfo().noquote() << "startSelfUpdate " << (launcherPackage ? launcherPackage->packageName() : QString())
                      << " Thread: " << QThread::currentThreadId();
    if (!launcherPackage)
        return;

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
        return;
    }
    const QString refusal = refusalOfLauncherPackage(server, bundle, m_filesystemHelper->getLauncherExecutablePath());
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "startSelfUpdate: refusing the launcher package -" << refusal;
        // What an earlier attempt staged has no use any more.
        discardStagedUpdate();
        m_concluded = true;
        QMetaObject::invokeMethod(this, [this] { emit updateFailed(); }, Qt::QueuedConnection);
        return;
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
            return;
        }
    } catch (const std::exception& error) {
        failUpdate(QString::fromUtf8(error.what()));
        return;
    }
    m_deadline.start(deadlineMs());

    m_installationManager = std::make_unique<TInstallationManager>(nullptr, m_filesystemHelper);
    const TSelfUpdateStaging staging(m_filesystemHelper, bundle);
    try {
        staging.prepare(m_installationManager->readPackageConfigurationFromInstallationDirectory(bundle), *server);
        m_installationManager->setLauncherPackageDirectory(staging.directory());
        connect(m_installationManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
            &TLauncherSelfUpdater::onInstallationOrUpdateFinished);
        connect(m_installationManager.get(), &TInstallationManager::diskAccessFailed, this,
            &TLauncherSelfUpdater::onRunDiskAccessFailed);
        m_installationManager->setFileRemovalStrategy(EFileRemovalStrategy::MoveToBackup);
        m_installationManager->installOrUpdatePackage(launcherPackage);
    } catch (const std::exception& error) {
        failUpdate(QString::fromUtf8(error.what()));
        return;
    }
    if (!m_concluded && !m_installationManager->isInstallationInProgress(launcherPackage))
        failUpdate(QStringLiteral("no update run could start"));
}

void TLauncherSelfUpdater::onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress)
{
    if (m_concluded)
        return;
    const TPackageConfigurationReader* server = InstallationInProgress.packageBeingInstalled()->matchingPackageConfiguration();
    if (!InstallationInProgress.isInstalledWithoutError() || !server) {
        // The bundle was never touched, and the next attempt starts from what was staged.
        qCritical() << "Updating Quillon Online failed: Error" << static_cast<int>(InstallationInProgress.installationErrorReason());
        failUpdate({});
        return;
    }
    // Nothing in the bundle changes before the staged launcher has shown that it runs;
    // the check counts within the deadline.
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
        TFailedLauncherVersion(m_filesystemHelper, m_filesystemHelper->getApplicationBaseDirectory()).record(m_version, reason);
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
    stopDeadlineBeforeTheSwap();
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

void TLauncherSelfUpdater::stopDeadlineBeforeTheSwap()
{
    m_deadline.stop();
}

void TLauncherSelfUpdater::failUpdate(const QString& reason)
{
    m_concluded = true;
    m_deadline.stop();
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
    TFailedLauncherVersion(m_filesystemHelper, bundle).record(m_version, failure);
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
    if (launcherIsPublishedVersion)
        staging.remove();
}

}
