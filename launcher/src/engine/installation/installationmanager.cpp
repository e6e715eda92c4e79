#include "engine/installation/installationmanager.h"

#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"

#include <QDebug>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <stdexcept>

namespace korva::launcher {

namespace {

const QString DEFAULT_PACKAGE_MARKER = QStringLiteral("default");
const QString PATCH_REQUEST_MARKER = QStringLiteral("FORCE_PATCH");
const QString SERVER_ASSET_VERSION_THAT_ALWAYS_UPDATES = QStringLiteral("1");

const std::vector<std::shared_ptr<TPackage>> NO_PACKAGES;

}

TInstallationManager::TInstallationManager(const std::shared_ptr<TLauncherConfigurationReader>& configuration,
    const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper)
    : QObject(nullptr)
    , m_configuration(configuration)
    , m_filesystemHelper(filesystemHelper)
{
    if (m_configuration)
        determineUpdateAndDefaultStatusOfCurrentPackages();
}

TInstallationManager::~TInstallationManager() = default;

const std::vector<std::shared_ptr<TPackage>>& TInstallationManager::currentPackages() const
{
    return m_configuration ? m_configuration->packages() : NO_PACKAGES;
}

QDir TInstallationManager::getPackageDirectory(const std::shared_ptr<TPackage>& package) const
{
    if (package->isLauncherPackage())
        return m_filesystemHelper->getApplicationBaseDirectory();
    return QDir(m_filesystemHelper->getFullPath(m_filesystemHelper->getOrCreatePackagesDirectory(), package->directoryName()));
}

std::pair<QString, QString> TInstallationManager::packageInstallationMarkerNames(const QDir& directory) const
{
    const TLauncherSettings& settings = *m_filesystemHelper->launcherSettings();
    return {m_filesystemHelper->getFullPath(directory, settings.installedPackageMarker()),
        m_filesystemHelper->getFullPath(directory, settings.partiallyInstalledPackageMarker())};
}

bool TInstallationManager::HasFullInstallationMarker(const QDir& directory) const
{
    return m_filesystemHelper->fileExists(packageInstallationMarkerNames(directory).first);
}

QString TInstallationManager::assetFilePath(const QDir& directory) const
{
    return m_filesystemHelper->getFullPath(directory, m_filesystemHelper->launcherSettings()->assetFileName());
}

QString TInstallationManager::defaultMarkerPath(const std::shared_ptr<TPackage>& package) const
{
    return m_filesystemHelper->getFullPath(getPackageDirectory(package), DEFAULT_PACKAGE_MARKER);
}

TPackageConfigurationReader TInstallationManager::readPackageConfigurationFromInstallationDirectory(const QDir& directory) const
{
    const std::shared_ptr<TLauncherSettings>& settings = m_filesystemHelper->launcherSettings();
    qInfo() << "readPackageConfigurationFromInstallationDirectory m_pLauncherFilesystemHelper: "
            << static_cast<const void*>(m_filesystemHelper.get()) << " launcherSettings: " << static_cast<const void*>(settings.get())
            << " installedPackageMarker: " << settings->installedPackageMarker()
            << " partiallyInstalledPackageMarker: " << settings->partiallyInstalledPackageMarker()
            << " Thread: " << QThread::currentThreadId();

    const auto [fullMarker, partialMarker] = packageInstallationMarkerNames(directory);
    QString marker;
    if (m_filesystemHelper->fileExists(fullMarker)) {
        marker = fullMarker;
        qInfo() << "FullInstallationMarker " << fullMarker << assetFilePath(directory) << " Thread:" << QThread::currentThreadId();
    } else if (m_filesystemHelper->fileExists(partialMarker)) {
        marker = partialMarker;
        qInfo() << "PartialInstallationMarker " << partialMarker << assetFilePath(directory) << " Thread:"
                << QThread::currentThreadId();
    } else {
        return TPackageConfigurationReader();
    }

    const QUrl base = QUrl::fromLocalFile(directory.absolutePath());
    return TPackageConfigurationReader(m_filesystemHelper->loadBinaryFileIfExisting(marker),
        m_filesystemHelper->loadBinaryFileIfExisting(assetFilePath(directory)), base, base, *settings);
}

EPackageStatus TInstallationManager::determineInstallationStatus(const std::shared_ptr<TPackage>& package) const
{
    const TPackageConfigurationReader* server = package ? package->matchingPackageConfiguration() : nullptr;
    if (!server)
        return EPackageStatus::NotInstalled;

    const QDir directory = getPackageDirectory(package);
    const auto [fullMarker, partialMarker] = packageInstallationMarkerNames(directory);
    if (m_filesystemHelper->fileExists(fullMarker)) {
        const TPackageConfigurationReader installed = readPackageConfigurationFromInstallationDirectory(directory);
        if (installed.combinedPackageAndAssetVersion() != server->combinedPackageAndAssetVersion())
            return EPackageStatus::UpdateRequired;
        // The publisher's way of asking every installation to update at each start.
        if (server->assetVersion() == SERVER_ASSET_VERSION_THAT_ALWAYS_UPDATES)
            return EPackageStatus::UpdateRequired;
        return EPackageStatus::UpToDate;
    }
    return m_filesystemHelper->fileExists(partialMarker) ? EPackageStatus::PartiallyInstalled : EPackageStatus::NotInstalled;
}

void TInstallationManager::writeMarker(const QString& path, const QByteArray& data) const
{
    // The atomic write follows a symbolic link to its target, which may lie anywhere:
    // a link in the marker's place is replaced by the marker itself.
    if (QFileInfo(path).isSymLink())
        m_filesystemHelper->removeFileOrDirectory(path);
    m_filesystemHelper->writeBinaryFileWithPath(path, data);
}

void TInstallationManager::logTransition(const char* transition, const std::shared_ptr<TPackage>& package) const
{
    qInfo() << transition << package->packageName() << " Thread: " << QThread::currentThreadId();
}

void TInstallationManager::markPackageAsPartiallyInstalled(
    const std::shared_ptr<TPackage>& package, const QByteArray& packageJson, const QByteArray& assetJson)
{
    logTransition("markPackageAsPartiallyInstalled: ", package);
    const QDir directory = getPackageDirectory(package);
    const auto [fullMarker, partialMarker] = packageInstallationMarkerNames(directory);
    if (m_filesystemHelper->fileExists(fullMarker))
        m_filesystemHelper->moveFileOrDirectory(fullMarker, partialMarker);
    else if (!m_filesystemHelper->fileExists(partialMarker))
        writeMarker(partialMarker, packageJson);
    if (!assetJson.isEmpty())
        writeMarker(assetFilePath(directory), assetJson);
    package->setLocalPackageStatus(EPackageStatus::PartiallyInstalled);
}

void TInstallationManager::updatePartiallyInstalledPackage(
    const std::shared_ptr<TPackage>& package, const QByteArray& packageJson, const QByteArray& assetJson)
{
    logTransition("updatePartiallyInstalledPackage: ", package);
    const QDir directory = getPackageDirectory(package);
    const auto [fullMarker, partialMarker] = packageInstallationMarkerNames(directory);
    m_filesystemHelper->moveFileOrDirectory(fullMarker, partialMarker);
    writeMarker(partialMarker, packageJson);
    if (!assetJson.isEmpty())
        writeMarker(assetFilePath(directory), assetJson);
    package->setLocalPackageStatus(EPackageStatus::PartiallyInstalled);
}

void TInstallationManager::markPackageAsFullyInstalled(
    const std::shared_ptr<TPackage>& package, const QByteArray& packageJson, const QByteArray& assetJson)
{
    logTransition("markPackageAsFullyInstalled: ", package);
    const QDir directory = getPackageDirectory(package);
    const auto [fullMarker, partialMarker] = packageInstallationMarkerNames(directory);
    m_filesystemHelper->removeFileOrDirectory(partialMarker);
    writeMarker(fullMarker, packageJson);
    if (!assetJson.isEmpty())
        writeMarker(assetFilePath(directory), assetJson);
    package->setLocalPackageStatus(EPackageStatus::UpToDate);
}

void TInstallationManager::determineUpdateAndDefaultStatusOfCurrentPackages()
{
    bool defaultFound = false;
    for (const std::shared_ptr<TPackage>& package : currentPackages()) {
        const EPackageStatus status = determineInstallationStatus(package);
        package->setLocalPackageStatus(status);
        // Later "default" files stay on disk until a default is chosen again.
        if (!defaultFound && status != EPackageStatus::NotInstalled
            && m_filesystemHelper->fileExists(defaultMarkerPath(package))) {
            package->setIsDefaultPackage(true);
            defaultFound = true;
        }
    }
}

void TInstallationManager::removeDefaultPackageMarkerFromCurrentPackages()
{
    for (const std::shared_ptr<TPackage>& package : currentPackages()) {
        package->setLocalPackageStatus(determineInstallationStatus(package));
        m_filesystemHelper->removeFileOrDirectory(defaultMarkerPath(package));
        package->setIsDefaultPackage(false);
    }
}

void TInstallationManager::setDefaultPackage(const std::shared_ptr<TPackage>& package)
{
    removeDefaultPackageMarkerFromCurrentPackages();
    if (!package)
        return;
    writeMarker(defaultMarkerPath(package), QByteArray());
    package->setIsDefaultPackage(true);
}

std::shared_ptr<TPackage> TInstallationManager::getDefaultPackage() const
{
    for (const std::shared_ptr<TPackage>& package : currentPackages()) {
        if (package->isDefaultPackage())
            return package;
    }
    return nullptr;
}

std::vector<std::shared_ptr<TPackage>> TInstallationManager::consumePatchRequestMarkers() const
{
    std::vector<std::shared_ptr<TPackage>> requested;
    if (!m_configuration)
        return requested;
    for (const std::shared_ptr<TPackage>& package : m_configuration->packagesFilteredByLocalArchitectureAndOS()) {
        const QString marker = m_filesystemHelper->getFullPath(getPackageDirectory(package), PATCH_REQUEST_MARKER);
        if (!m_filesystemHelper->fileExists(marker))
            continue;
        // A marker that cannot be deleted asks again at the next start; the update
        // is wanted all the same.
        try {
            m_filesystemHelper->removeFileOrDirectory(marker);
        } catch (const std::runtime_error&) {
        }
        requested.push_back(package);
    }
    return requested;
}

QString TInstallationManager::getPackageExecutable(const std::shared_ptr<TPackage>& package) const
{
    const TPackageConfigurationReader* configuration = package ? package->matchingPackageConfiguration() : nullptr;
    if (!configuration || configuration->relativeExecutablePath().isEmpty())
        return QString();
    return m_filesystemHelper->getFullPath(getPackageDirectory(package), configuration->relativeExecutablePath());
}

QStringList TInstallationManager::getPackageExecutableParameters(const std::shared_ptr<TPackage>& package) const
{
    const TPackageConfigurationReader* configuration = package ? package->matchingPackageConfiguration() : nullptr;
    return configuration ? configuration->executableParameters() : QStringList();
}

std::shared_ptr<TPackage> TInstallationManager::getPackageForExecutablePath(const QString& path) const
{
    const QString wanted = QDir::cleanPath(path);
    // A package without a usable configuration has no executable and matches nothing.
    for (const std::shared_ptr<TPackage>& package : currentPackages()) {
        const QString executable = getPackageExecutable(package);
        if (!executable.isEmpty() && QDir::cleanPath(executable) == wanted)
            return package;
    }
    return nullptr;
}

}
