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

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <exception>

namespace korva::launcher {

namespace {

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
{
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
        m_concluded = true;
        QMetaObject::invokeMethod(this, [this] { emit updateFailed(); }, Qt::QueuedConnection);
        return;
    }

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
        // The bundle was never touched: only the staging directory goes.
        qCritical() << "Updating Quillon Online failed: Error" << static_cast<int>(InstallationInProgress.installationErrorReason());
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
        TFailedLauncherVersion(m_filesystemHelper, m_filesystemHelper->getApplicationBaseDirectory()).record(m_version, reason);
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

void TLauncherSelfUpdater::failUpdate(const QString& reason)
{
    m_concluded = true;
    if (!reason.isEmpty())
        qCritical().noquote() << "Updating Quillon Online failed:" << reason;
    QMetaObject::invokeMethod(
        this,
        [this] {
            TSelfUpdateStaging(m_filesystemHelper, m_filesystemHelper->getApplicationBaseDirectory()).remove();
            emit updateFailed();
        },
        Qt::QueuedConnection);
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

void TLauncherSelfUpdater::cleanupOldLauncherVersion() const
{
    qInfo() << "cleanupOldLauncherVersion" << " Thread: " << QThread::currentThreadId();
    const QDir bundle = m_filesystemHelper->getApplicationBaseDirectory();
    m_filesystemHelper->deleteBackupFilesInDirectory(bundle.absolutePath());
    TSelfUpdateStaging(m_filesystemHelper, bundle).remove();
}

}
