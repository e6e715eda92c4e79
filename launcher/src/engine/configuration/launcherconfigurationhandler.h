#pragma once

#include "engine/configuration/packagedownloaddata.h"

#include "shared/hints/randomhints.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

namespace shared {
class TDownloadPool;
}

namespace korva::launcher {

class TLauncherConfigurationReader;
class TLauncherFilesystemHelper;
class TPackage;
class TPackageConfigurationReader;

// The launcher's source of remote configuration: the launcher configuration (or its
// backup copy when the server does not answer in time), the package and asset
// configurations of the builds for this machine, and the hints. Lives in the GUI
// thread; every outcome is a signal.
class TLauncherConfigurationHandler : public QObject
{
    Q_OBJECT
public:
    TLauncherConfigurationHandler(const std::shared_ptr<::shared::TDownloadPool>& pool,
        const std::shared_ptr<TLauncherFilesystemHelper>& filesystemHelper);
    ~TLauncherConfigurationHandler() override;
    TLauncherConfigurationHandler(const TLauncherConfigurationHandler&) = delete;
    TLauncherConfigurationHandler& operator=(const TLauncherConfigurationHandler&) = delete;

    // Without the self-update (--skip-selfupdate) the launcher's own package document
    // is of no use, and so is not fetched; wanted by default.
    void setLauncherPackageWanted(bool wanted);

    // The outcome comes later, from the event loop: exactly one of
    // mainConfigurationLoaded, mainConfigurationDownloadFailed or diskAccessFailed.
    // Without an answer the backup copy is read after the settings'
    // downloadErrorTimeout, at most after LAUNCHER_CONFIGURATION_DEADLINE.
    void loadMainConfiguration();
    // Ends, at once or later, in packageConfigurationDownloadsFinished, or in
    // diskAccessFailed when the packages directory cannot be had.
    void loadPackageConfigurationsOfSameArchitectureAndOS();
    void loadHintAreaData();

    const std::shared_ptr<TLauncherConfigurationReader>& getMainConfiguration() const;
    // The launcher package's configuration for this machine, or null; only a
    // downloaded launcher configuration queues it, and only when it is wanted.
    const TPackageConfigurationReader* getLauncherConfiguration() const;
    ::shared::THint getHintAreaData() const;
    std::vector<::shared::THint> getHintsAreaData() const;

    TPackageUrls getDownloadUrlForBuildFromPackage(const TPackage& package) const;
    QUrl preventCachingForURLIfEnabledByConfig(const QUrl& url) const;
    void submitOutstandingDownloadsToDownloadPool();
    void stopDownloadTimers();
    void saveConfigurationBackupToDisk();
    void loadConfigurationBackupFromDisk();

signals:
    void mainConfigurationLoaded();
    void mainConfigurationDownloadFailed();
    void diskAccessFailed(QString ErrorMessage);
    void packageConfigurationDownloadsFinished();
    void hintAreaDataReceived(const ::shared::THint& Hint);
    void hintsAreaDataReceived(std::vector<::shared::THint> Hints);

public slots:
    void onConfigurationDownloadFinished(QUrl Url, QByteArray Data);
    void onConfigurationDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString);
    void onErrorTimerExpired();

private:
    void mainConfigurationDownloaded(const QByteArray& data);
    void mainConfigurationFailed(QNetworkReply::NetworkError code, const QString& errorString);
    void packageConfigurationDownloaded(const QUrl& url, const QByteArray& data);
    void packageConfigurationFailed(const QUrl& url, const QString& errorString);
    void hintsDownloaded(const QUrl& url, const QByteArray& data);
    void replaceMainConfiguration(std::shared_ptr<TLauncherConfigurationReader> configuration);
    void queueBuild(TPackageBuild* build, TPackageUrls&& urls);
    bool namedByOutstandingDownload(const QUrl& url) const;

    std::shared_ptr<::shared::TDownloadPool> m_downloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    QUrl m_configurationUrl;
    QTimer m_errorTimer;
    std::shared_ptr<TLauncherConfigurationReader> m_mainConfiguration;
    bool m_loadedFromBackup = false;
    bool m_launcherPackageWanted = true;
    ::shared::THint m_hintAreaData;
    std::vector<::shared::THint> m_hints;
    std::vector<TPackageDownloadData> m_outstandingDownloads;
};

}
