/*
 * Declares the launcher's version text, its configuration backup name and the class that holds the
 * values read from the INI settings file. The file system helper creates the instance from the
 * chosen settings path and hands it out through a shared pointer.
 */
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>

namespace korva::launcher {

extern const QString LAUNCHER_VERSION;
extern const QString LOCAL_CONFIGURATION_BACKUP_NAME;

// The values of "launchersettings.ini", read once and never changed afterwards, so
// pool tasks read them without a lock.
class TLauncherSettings
{
public:
    explicit TLauncherSettings(const QString& path);

    QUrl configurationUrl() const;
    QUrl cdnDiagnosticsTraceUrl() const;
    bool appendNocacheToJsonFiles() const;
    QString packageSubdirectoryName() const;
    QString packageFileName() const;
    QString installedPackageMarker() const;
    QString partiallyInstalledPackageMarker() const;
    QString assetFileName() const;
    int64_t waitNotificationTimeout() const;
    int64_t downloadErrorTimeout() const;
    int64_t clientStartTimeout() const;
    bool fastScan() const;
    bool skipVerification() const;
    bool chunkVerification() const;
    int32_t maxCachedChunks() const;
    int32_t maxConcurrentDownloads() const;

private:
    QUrl m_configurationUrl;
    QUrl m_cdnDiagnosticsTraceUrl;
    // Fields read without a default start false, 0 or empty, the values a missing key leaves.
    bool m_appendNocacheToJsonFiles = false;
    QString m_packageSubdirectoryName;
    QString m_packageFileName;
    QString m_partialPackageFileName;
    QString m_assetFileName;
    int64_t m_waitNotificationTimeout = 0;
    int64_t m_downloadErrorTimeout = 0;
    int64_t m_clientStartTimeout = 0;
    // These initial values equal the fallbacks the constructor uses for the OPTIONS and DEBUG
    // groups.
    bool m_fastScan = true;
    bool m_skipVerification = true;
    bool m_chunkVerification = false;
    int32_t m_maxCachedChunks = 100;
    int32_t m_maxConcurrentDownloads = 10;
};

}
