#include "engine/configuration/launcherconfigurationhandler.h"

#include "engine/configuration/documentbounds.h"
#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/package/packagebuild.h"
#include "engine/configuration/packageconfigurationreader.h"

#include "shared/net/downloadpool.h"
#include "shared/net/preventcachingwithrandomgetparameter.h"
#include "shared/net/replylimits.h"
#include "shared/system/saveleftovers.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace korva::launcher {

namespace {

QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

}

TLauncherConfigurationHandler::TLauncherConfigurationHandler(const std::shared_ptr<::shared::TDownloadPool>& pool,
    const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper)
    : m_downloadPool(pool)
    , m_filesystemHelper(filesystemHelper)
    , m_configurationUrl(filesystemHelper->launcherSettings()->configurationUrl())
{
    connect(m_downloadPool.get(), &::shared::TDownloadPool::success, this,
        &TLauncherConfigurationHandler::onConfigurationDownloadFinished);
    connect(m_downloadPool.get(), &::shared::TDownloadPool::failed, this,
        &TLauncherConfigurationHandler::onConfigurationDownloadFailed);
    m_errorTimer.setSingleShot(true);
    // A negative interval would leave the timer stopped, and with it every answer
    // ignored for good; it counts as no time at all. However long the settings say,
    // the start waits no longer than the deadline.
    const int64_t timeout = filesystemHelper->launcherSettings()->downloadErrorTimeout();
    m_errorTimer.setInterval(
        static_cast<int>(std::clamp<int64_t>(timeout, 0, documentDeadline(LAUNCHER_CONFIGURATION_DEADLINE).count())));
    connect(&m_errorTimer, &QTimer::timeout, this, &TLauncherConfigurationHandler::onErrorTimerExpired);
}

TLauncherConfigurationHandler::~TLauncherConfigurationHandler() = default;

void TLauncherConfigurationHandler::setLauncherPackageWanted(bool wanted)
{
    m_launcherPackageWanted = wanted;
}

void TLauncherConfigurationHandler::loadMainConfiguration()
{
    m_loadedFromBackup = false;
    // The timer decides the start, and ends the request when it reads the backup; the
    // deadline holds the request to the longest the timer may wait.
    m_downloadPool->Submit(m_configurationUrl, ::shared::TReplyLimits(MAXIMUM_LAUNCHER_CONFIGURATION_BYTES, LAUNCHER_CONFIGURATION_DEADLINE));
    // Started only now, so that a URL the pool rejects at once is ignored like a late
    // answer and the expiry leads to the backup.
    m_errorTimer.start();
}

void TLauncherConfigurationHandler::loadPackageConfigurationsOfSameArchitectureAndOS()
{
    if (!m_mainConfiguration)
        return;
    const size_t queuedBefore = m_outstandingDownloads.size();
    try {
        // Offline the launcher is never queued, so no self-update follows.
        if (!m_loadedFromBackup && m_launcherPackageWanted) {
            const std::shared_ptr<TPackage> launcher = m_mainConfiguration->launcherPackage();
            if (TPackageBuild* build = launcher ? launcher->findBuildMatchingLocalArchitectureAndOS() : nullptr) {
                queueBuild(build, TPackageUrls(preventCachingForURLIfEnabledByConfig(build->packageUrl()),
                                      preventCachingForURLIfEnabledByConfig(build->assetsUrl())));
            }
        }
        for (const std::shared_ptr<TPackage>& package : m_mainConfiguration->packages()) {
            if (TPackageBuild* build = package->findBuildMatchingLocalArchitectureAndOS())
                queueBuild(build, getDownloadUrlForBuildFromPackage(*package));
        }
    } catch (const std::runtime_error& error) {
        m_outstandingDownloads.erase(m_outstandingDownloads.begin() + static_cast<std::ptrdiff_t>(queuedBefore), m_outstandingDownloads.end());
        emit diskAccessFailed(errorText(error));
        return;
    }
    try {
        submitOutstandingDownloadsToDownloadPool();
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(errorText(error));
    }
}

void TLauncherConfigurationHandler::loadHintAreaData()
{
    if (!m_mainConfiguration || !m_mainConfiguration->hintsUrl().isValid())
        return;
    const QUrl url = m_mainConfiguration->hintsUrl();
    if (!::shared::isHttpAddress(url)) {
        qCritical() << "Download of hints" << url << "refused: the address is not http or https";
        return;
    }
    m_downloadPool->Submit(url, ::shared::TReplyLimits(MAXIMUM_HINTS_DOCUMENT_BYTES, documentFloor()));
}

const std::shared_ptr<TLauncherConfigurationReader>& TLauncherConfigurationHandler::getMainConfiguration() const
{
    return m_mainConfiguration;
}

const TPackageConfigurationReader* TLauncherConfigurationHandler::getLauncherConfiguration() const
{
    if (!m_mainConfiguration)
        return nullptr;
    const std::shared_ptr<TPackage> launcher = m_mainConfiguration->launcherPackage();
    return launcher ? launcher->matchingPackageConfiguration() : nullptr;
}

::shared::THint TLauncherConfigurationHandler::getHintAreaData() const
{
    return m_hintAreaData;
}

std::vector<::shared::THint> TLauncherConfigurationHandler::getHintsAreaData() const
{
    return m_hints;
}

TPackageUrls TLauncherConfigurationHandler::getDownloadUrlForBuildFromPackage(const TPackage& package) const
{
    const TPackageBuild* build = package.findBuildMatchingLocalArchitectureAndOS();
    if (!build)
        return TPackageUrls();
    if (m_loadedFromBackup) {
        // Offline the installed copies stand in for the server's documents; the
        // partial marker does not, since it describes an unfinished installation. A
        // build that names no asset configuration never installed one, and waits for
        // none, as it does online.
        const TLauncherSettings& settings = *m_filesystemHelper->launcherSettings();
        const QDir directory(m_filesystemHelper->getFullPath(
            m_filesystemHelper->getOrCreatePackagesDirectory(), package.directoryName()));
        const QUrl assets = build->assetsUrl().isValid()
            ? QUrl::fromLocalFile(m_filesystemHelper->getFullPath(directory, settings.assetFileName()))
            : QUrl();
        return TPackageUrls(QUrl::fromLocalFile(m_filesystemHelper->getFullPath(directory, settings.installedPackageMarker())), assets);
    }
    return TPackageUrls(
        preventCachingForURLIfEnabledByConfig(build->packageUrl()), preventCachingForURLIfEnabledByConfig(build->assetsUrl()));
}

QUrl TLauncherConfigurationHandler::preventCachingForURLIfEnabledByConfig(const QUrl& url) const
{
    // An empty address means "none" and must stay empty, not become a bare query.
    if (!m_filesystemHelper->launcherSettings()->appendNocacheToJsonFiles() || !url.isValid())
        return url;
    return ::shared::PreventCachingWithRandomGetParameter(url);
}

void TLauncherConfigurationHandler::submitOutstandingDownloadsToDownloadPool()
{
    if (m_outstandingDownloads.empty()) {
        emit packageConfigurationDownloadsFinished();
        return;
    }
    // The pool reports a URL it rejects from inside Submit, which removes entries:
    // the addresses are collected first, and one that no entry names any more is skipped.
    // The floor of each counts from when its request is made, so that the documents
    // waiting for a slot behind the others are not held to the time they wait.
    const ::shared::TReplyLimits limits(MAXIMUM_PACKAGE_CONFIGURATION_BYTES, documentFloor());
    std::vector<QUrl> urls;
    for (const TPackageDownloadData& download : m_outstandingDownloads) {
        for (const QUrl& url : {download.packageUrl, download.assetUrl}) {
            if (url.isValid() && std::find(urls.begin(), urls.end(), url) == urls.end())
                urls.push_back(url);
        }
    }
    for (const QUrl& url : urls) {
        if (namedByOutstandingDownload(url))
            m_downloadPool->Submit(url, limits);
    }
}

void TLauncherConfigurationHandler::stopDownloadTimers()
{
    m_errorTimer.stop();
}

void TLauncherConfigurationHandler::saveConfigurationBackupToDisk()
{
    if (!m_mainConfiguration)
        return;
    try {
        const QString path = m_filesystemHelper->getMainConfigurationPath();
        const QByteArray& data = m_mainConfiguration->rawJsonData();
        // What a kill left of either save below goes first: no package has files here.
        ::shared::removeLeftoversOfEarlierSaves(path, {::shared::ESaveKind::WholeFileWrite, ::shared::ESaveKind::FileBeside});
        // An earlier build's run as root (sudo -E) may have left the backup as a file of
        // root's, which this user could never rewrite.
        if (const std::optional<uid_t> owner = m_filesystemHelper->replaceFileOfAnotherOwnerWithPath(path, data))
            qWarning().noquote() << path << "belonged to user" << *owner << "and was replaced by a new file";
        else
            m_filesystemHelper->writeBinaryFileWithPath(path, data);
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(errorText(error));
    }
}

void TLauncherConfigurationHandler::loadConfigurationBackupFromDisk()
{
    try {
        const QString path = m_filesystemHelper->getMainConfigurationPath();
        const QByteArray data = m_filesystemHelper->loadBinaryFileIfExisting(path);
        if (data.size() < 1) {
            emit mainConfigurationDownloadFailed();
            return;
        }
        auto configuration = std::make_shared<TLauncherConfigurationReader>(data, QUrl::fromLocalFile(path).adjusted(QUrl::RemoveFilename));
        // Only accepted downloads are stored, so a refused copy is a damaged file.
        if (!configuration->initializedSuccessfully())
            throw std::runtime_error(QStringLiteral("Configuration backup rejected: '%1'.").arg(path).toUtf8().toStdString());
        replaceMainConfiguration(std::move(configuration));
        m_loadedFromBackup = true;
        emit mainConfigurationLoaded();
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(errorText(error));
    }
}

void TLauncherConfigurationHandler::onConfigurationDownloadFinished(QUrl Url, QByteArray Data)
{
    try {
        if (Data.isEmpty()) {
            onConfigurationDownloadFailed(Url, QNetworkReply::ContentNotFoundError, QStringLiteral("Data stream is empty"));
            return;
        }
        if (Url == m_configurationUrl && m_errorTimer.isActive()) {
            mainConfigurationDownloaded(Data);
            return;
        }
        if (m_mainConfiguration && m_mainConfiguration->hintsUrl().isValid() && Url == m_mainConfiguration->hintsUrl()) {
            hintsDownloaded(Url, Data);
            return;
        }
        packageConfigurationDownloaded(Url, Data);
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(errorText(error));
    }
}

void TLauncherConfigurationHandler::onConfigurationDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString)
{
    try {
        // Outside the waiting time a result for the configuration is a late one.
        if (Url == m_configurationUrl && m_errorTimer.isActive()) {
            mainConfigurationFailed(Code, ErrorString);
            return;
        }
        if (m_mainConfiguration && m_mainConfiguration->hintsUrl().isValid() && Url == m_mainConfiguration->hintsUrl())
            qWarning() << "Download of hints" << Url << "failed:" << ErrorString;
        packageConfigurationFailed(Url, ErrorString);
    } catch (const std::runtime_error& error) {
        emit diskAccessFailed(errorText(error));
    }
}

void TLauncherConfigurationHandler::onErrorTimerExpired()
{
    m_errorTimer.stop();
    bool backup = false;
    try {
        backup = QFileInfo(m_filesystemHelper->getMainConfigurationPath()).size() > 0;
    } catch (const std::runtime_error&) {
        // Reading the backup reports it.
    }
    qWarning() << "Download of configuration" << m_configurationUrl << "did not come within" << m_errorTimer.interval() << "ms,"
               << (backup ? "reading the backup copy" : "and there is no backup copy");
    // Its answer would be ignored now; the slot is of use to the documents that follow.
    m_downloadPool->RemoveIfEnqueued(m_configurationUrl);
    m_downloadPool->AbortDownload(m_configurationUrl, QStringLiteral("The backup copy is read instead"));
    loadConfigurationBackupFromDisk();
}

void TLauncherConfigurationHandler::mainConfigurationDownloaded(const QByteArray& data)
{
    m_errorTimer.stop();
    std::shared_ptr<TLauncherConfigurationReader> configuration;
    try {
        configuration = std::make_shared<TLauncherConfigurationReader>(data, m_configurationUrl.adjusted(QUrl::RemoveFilename));
    } catch (const TLauncherConfigurationException& error) {
        qCritical() << "Downloaded configuration could not be parsed:" << errorText(error);
        emit mainConfigurationDownloadFailed();
        return;
    }
    // A refused document is no more usable than one that does not parse, and it
    // must not replace a good backup.
    if (!configuration->initializedSuccessfully()) {
        emit mainConfigurationDownloadFailed();
        return;
    }
    replaceMainConfiguration(std::move(configuration));
    saveConfigurationBackupToDisk();
    try {
        emit mainConfigurationLoaded();
    } catch (const TLauncherConfigurationException&) {
        emit mainConfigurationDownloadFailed();
    }
}

void TLauncherConfigurationHandler::mainConfigurationFailed(QNetworkReply::NetworkError code, const QString& errorString)
{
    qCritical() << "Download of configuration failed:" << errorString;
    m_errorTimer.stop();
    if (code == QNetworkReply::ContentAccessDenied || code == QNetworkReply::ContentNotFoundError)
        emit mainConfigurationDownloadFailed();
    else
        loadConfigurationBackupFromDisk();
}

void TLauncherConfigurationHandler::packageConfigurationDownloaded(const QUrl& url, const QByteArray& data)
{
    bool completed = false;
    for (auto download = m_outstandingDownloads.begin(); download != m_outstandingDownloads.end();) {
        if (!download->containsUrl(url)) {
            ++download;
            continue;
        }
        download->setJsonDataForUrl(url, data);
        if (!download->allDataAvailable()) {
            ++download;
            continue;
        }
        download->constructPackageConfigurationReader();
        download = m_outstandingDownloads.erase(download);
        completed = true;
    }
    if (completed && m_outstandingDownloads.empty())
        emit packageConfigurationDownloadsFinished();
}

void TLauncherConfigurationHandler::packageConfigurationFailed(const QUrl& url, const QString& errorString)
{
    if (!namedByOutstandingDownload(url))
        return;
    qCritical() << "Download of package configuration/asset from configuration" << url << "failed:" << errorString;
    m_outstandingDownloads.erase(std::remove_if(m_outstandingDownloads.begin(), m_outstandingDownloads.end(),
                                     [&url](const TPackageDownloadData& download) { return download.containsUrl(url); }),
        m_outstandingDownloads.end());
    if (m_outstandingDownloads.empty())
        emit packageConfigurationDownloadsFinished();
}

void TLauncherConfigurationHandler::hintsDownloaded(const QUrl& url, const QByteArray& data)
{
    std::vector<::shared::THint> hints = ::shared::parseHints(data);
    if (hints.empty()) {
        QJsonParseError error;
        QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError)
            qWarning() << "Hints document" << url << "could not be parsed:" << error.errorString();
    }
    const std::unique_ptr<::shared::THint> chosen = ::shared::selectHintToBeDisplayed(hints, QDateTime::currentDateTimeUtc());
    if (!chosen)
        return;
    m_hintAreaData = *chosen;
    m_hints = std::move(hints);
    emit hintAreaDataReceived(m_hintAreaData);
    emit hintsAreaDataReceived(m_hints);
}

void TLauncherConfigurationHandler::replaceMainConfiguration(std::shared_ptr<TLauncherConfigurationReader> configuration)
{
    // The outstanding entries point into the builds of the configuration that goes.
    m_outstandingDownloads.clear();
    m_mainConfiguration = std::move(configuration);
}

void TLauncherConfigurationHandler::queueBuild(TPackageBuild* build, TPackageUrls&& urls)
{
    // Without a package address nothing could ever complete the entry.
    if (!urls.packageUrl.isValid()) {
        qCritical() << "Package configuration address is not valid:" << urls.packageUrl;
        return;
    }
    // Addresses from the downloaded document are used over http and https only; offline
    // the launcher reads its own installed copies.
    if (!m_loadedFromBackup) {
        for (const QUrl& url : {urls.packageUrl, urls.assetUrl}) {
            if (url.isValid() && !::shared::isHttpAddress(url)) {
                qCritical() << "Download of package configuration/asset from configuration" << url
                            << "failed:" << "the address is not http or https";
                return;
            }
        }
    }
    m_outstandingDownloads.emplace_back(build, std::move(urls), m_filesystemHelper->launcherSettings());
}

bool TLauncherConfigurationHandler::namedByOutstandingDownload(const QUrl& url) const
{
    return std::any_of(m_outstandingDownloads.begin(), m_outstandingDownloads.end(),
        [&url](const TPackageDownloadData& download) { return download.containsUrl(url); });
}

}
