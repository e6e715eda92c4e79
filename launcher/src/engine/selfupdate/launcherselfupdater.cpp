#include "engine/selfupdate/launcherselfupdater.h"

#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/installationmanager.h"
#include "engine/installation/packageinstallation.h"
#include "engine/package/package.h"
#include "engine/selfupdate/selfupdatestaging.h"

#include <QDebug>
#include <QThread>

#include <exception>

namespace korva::launcher {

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

    m_installationManager = std::make_unique<TInstallationManager>(nullptr, m_filesystemHelper);
    m_diskAccessFailed = false;
    const QDir bundle = m_filesystemHelper->getApplicationBaseDirectory();
    const TSelfUpdateStaging staging(m_filesystemHelper, bundle);
    try {
        const TPackageConfigurationReader* server = launcherPackage->matchingPackageConfiguration();
        if (server)
            staging.prepare(m_installationManager->readPackageConfigurationFromInstallationDirectory(bundle), *server);
        m_installationManager->setLauncherPackageDirectory(staging.directory());
        connect(m_installationManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
            &TLauncherSelfUpdater::onInstallationOrUpdateFinished);
        connect(m_installationManager.get(), &TInstallationManager::diskAccessFailed, this,
            &TLauncherSelfUpdater::onRunDiskAccessFailed);
        m_installationManager->setFileRemovalStrategy(EFileRemovalStrategy::MoveToBackup);
        m_installationManager->installOrUpdatePackage(launcherPackage);
    } catch (...) {
        staging.remove();
        throw;
    }
    if (!m_installationManager->isInstallationInProgress(launcherPackage)) {
        // Without a usable configuration no run starts; the start-up must not wait for one.
        qWarning() << "startSelfUpdate: no update run could start";
        staging.remove();
        QMetaObject::invokeMethod(this, [this] { emit updateFailed(); }, Qt::QueuedConnection);
    }
}

void TLauncherSelfUpdater::onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress)
{
    const TSelfUpdateStaging staging(m_filesystemHelper, m_filesystemHelper->getApplicationBaseDirectory());
    try {
        if (m_diskAccessFailed)
            return;
        const TPackageConfigurationReader* server = InstallationInProgress.packageBeingInstalled()->matchingPackageConfiguration();
        if (InstallationInProgress.isInstalledWithoutError() && server) {
            staging.swapIntoBundle(*server, InstallationInProgress.filesToRemove());
            staging.remove();
            emit updateDownloadFinishedAndRestartRequired();
            return;
        }
        // The bundle was never touched: only the staging directory goes.
        staging.remove();
        qCritical() << "Updating Quillon Online failed: Error" << static_cast<int>(InstallationInProgress.installationErrorReason());
        emit updateFailed();
    } catch (const std::exception& error) {
        staging.remove();
        m_diskAccessFailed = true;
        emit diskAccessFailed(QString::fromUtf8(error.what()));
    }
}

void TLauncherSelfUpdater::onRunDiskAccessFailed(const QString& message)
{
    if (m_diskAccessFailed)
        return;
    m_diskAccessFailed = true;
    TSelfUpdateStaging(m_filesystemHelper, m_filesystemHelper->getApplicationBaseDirectory()).remove();
    emit diskAccessFailed(message);
}

void TLauncherSelfUpdater::cleanupOldLauncherVersion() const
{
    qInfo() << "cleanupOldLauncherVersion" << " Thread: " << QThread::currentThreadId();
    const QDir bundle = m_filesystemHelper->getApplicationBaseDirectory();
    m_filesystemHelper->deleteBackupFilesInDirectory(bundle.absolutePath());
    TSelfUpdateStaging(m_filesystemHelper, bundle).remove();
}

}
