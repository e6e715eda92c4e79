/*
 * Reads the launcher's INI settings file once, in the constructor, into fields that the getters
 * then return unchanged. URLs, the packages directory, marker file names and timeouts are read
 * through readValue with no default of their own. A missing key among these gives an empty URL or
 * text, false or 0. The OPTIONS and DEBUG groups are read with explicit defaults instead. Each
 * marker name that is not a plain file name falls back to its built-in name.
 */
#include "engine/configuration/launchersettings.h"

#include <QSettings>
#include <QVariant>

// The build may give another version text: the tests build a newer launcher this way.
#ifndef LAUNCHER_VERSION_TEXT
#define LAUNCHER_VERSION_TEXT "0.0.7"
#endif

namespace korva::launcher {

const QString LAUNCHER_VERSION = QStringLiteral(LAUNCHER_VERSION_TEXT);
// The file name under which the main configuration is kept in the writable data directory.
const QString LOCAL_CONFIGURATION_BACKUP_NAME = QStringLiteral("launchermetadata.json");

namespace {

const QString GROUP_URLS = QStringLiteral("URLS");
const QString GROUP_DIRECTORIES = QStringLiteral("DIRECTORIES");
const QString GROUP_FILES = QStringLiteral("FILES");
const QString GROUP_TIMING = QStringLiteral("TIMING");
const QString GROUP_OPTIONS = QStringLiteral("OPTIONS");
const QString GROUP_DEBUG = QStringLiteral("DEBUG");

const QString KEY_LAUNCHER_CONFIGURATION = QStringLiteral("launcherConfiguration");
const QString KEY_CDN_DIAGNOSTICS_TRACE = QStringLiteral("cdnDiagnosticsTrace");
const QString KEY_APPEND_NOCACHE = QStringLiteral("appendNocacheToPackageUrls");
const QString KEY_PACKAGES = QStringLiteral("packages");
const QString KEY_PACKAGE_FILE = QStringLiteral("packageFile");
const QString KEY_PARTIAL_PACKAGE_FILE = QStringLiteral("partialPackageFile");
const QString KEY_ASSET_FILE = QStringLiteral("assetFile");
const QString KEY_WAIT_NOTIFICATION_TIMEOUT = QStringLiteral("waitNotificationTimeout");
const QString KEY_DOWNLOAD_ERROR_TIMEOUT = QStringLiteral("downloadErrorTimeout");
const QString KEY_CLIENT_START_TIMEOUT = QStringLiteral("clientStartTimeout");
const QString KEY_MAX_CACHED_CHUNKS = QStringLiteral("maxCachedChunks");
const QString KEY_MAX_CONCURRENT_DOWNLOADS = QStringLiteral("maxConcurrentDownloads");
const QString KEY_SKIP_VERIFICATION = QStringLiteral("skipVerification");
const QString KEY_FAST_SCAN = QStringLiteral("fastScan");
const QString KEY_CHUNK_VERIFICATION = QStringLiteral("chunkVerification");

// The marker names of the built-in settings file.
const QString BUILT_IN_PACKAGE_FILE = QStringLiteral("package.json");
const QString BUILT_IN_PARTIAL_PACKAGE_FILE = QStringLiteral("partial-package.json");
const QString BUILT_IN_ASSET_FILE = QStringLiteral("assets.json");

QVariant readValue(QSettings& settings, const QString& group, const QString& key)
{
    // Each read opens and closes its own group, so the next read starts at the top level again
    // instead of nesting one group inside another.
    settings.beginGroup(group);
    // With no default, a missing key gives an invalid QVariant, which converts to an empty URL or
    // string, false or 0.
    const QVariant value = settings.value(key, QVariant());
    settings.endGroup();
    return value;
}

bool isPlainFileName(const QString& name)
{
    // "package.json" is accepted. "", ".", "..", "sub/x.json" and "sub\x.json" are refused, and so
    // is any name with a NUL character.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\')
        && !name.contains(QChar(0));
}

// A marker name is joined to the package directory and later moved and deleted: a
// name that is empty or not a plain file name would make the marker path the package
// directory itself or a path outside it, so it takes the built-in name instead.
QString markerFileName(const QVariant& value, const QString& builtInName)
{
    const QString name = value.toString();
    return isPlainFileName(name) ? name : builtInName;
}

}

TLauncherSettings::TLauncherSettings(const QString& path)
{
    QSettings settings(path, QSettings::IniFormat);

    m_configurationUrl = readValue(settings, GROUP_URLS, KEY_LAUNCHER_CONFIGURATION).toUrl();
    m_cdnDiagnosticsTraceUrl = readValue(settings, GROUP_URLS, KEY_CDN_DIAGNOSTICS_TRACE).toUrl();
    m_appendNocacheToJsonFiles = readValue(settings, GROUP_URLS, KEY_APPEND_NOCACHE).toBool();
    // There is no fallback here: an absent key leaves the packages subdirectory name empty.
    m_packageSubdirectoryName = readValue(settings, GROUP_DIRECTORIES, KEY_PACKAGES).toString();
    // A packageFile value of "../package.json" is not a plain name and falls back to
    // "package.json".
    m_packageFileName = markerFileName(readValue(settings, GROUP_FILES, KEY_PACKAGE_FILE), BUILT_IN_PACKAGE_FILE);
    m_partialPackageFileName = markerFileName(readValue(settings, GROUP_FILES, KEY_PARTIAL_PACKAGE_FILE), BUILT_IN_PARTIAL_PACKAGE_FILE);
    m_assetFileName = markerFileName(readValue(settings, GROUP_FILES, KEY_ASSET_FILE), BUILT_IN_ASSET_FILE);
    // A missing or non-numeric value gives 0.
    m_waitNotificationTimeout = readValue(settings, GROUP_TIMING, KEY_WAIT_NOTIFICATION_TIMEOUT).toInt();
    m_downloadErrorTimeout = readValue(settings, GROUP_TIMING, KEY_DOWNLOAD_ERROR_TIMEOUT).toInt();
    m_clientStartTimeout = readValue(settings, GROUP_TIMING, KEY_CLIENT_START_TIMEOUT).toInt();

    settings.beginGroup(GROUP_OPTIONS);
    // These defaults apply only when the key is absent. A value that does not convert to a number,
    // such as "many", gives 0.
    m_maxCachedChunks = settings.value(KEY_MAX_CACHED_CHUNKS, 100).toInt();
    m_maxConcurrentDownloads = settings.value(KEY_MAX_CONCURRENT_DOWNLOADS, 10).toInt();
    // Verification is skipped and fast scanning is on unless the file says otherwise.
    m_skipVerification = settings.value(KEY_SKIP_VERIFICATION, true).toBool();
    m_fastScan = settings.value(KEY_FAST_SCAN, true).toBool();
    settings.endGroup();

    settings.beginGroup(GROUP_DEBUG);
    // Chunk verification is off unless the DEBUG group turns it on.
    m_chunkVerification = settings.value(KEY_CHUNK_VERIFICATION, QVariant()).toBool();
    settings.endGroup();
}

QUrl TLauncherSettings::configurationUrl() const { return m_configurationUrl; }
QUrl TLauncherSettings::cdnDiagnosticsTraceUrl() const { return m_cdnDiagnosticsTraceUrl; }
bool TLauncherSettings::appendNocacheToJsonFiles() const { return m_appendNocacheToJsonFiles; }
QString TLauncherSettings::packageSubdirectoryName() const { return m_packageSubdirectoryName; }
QString TLauncherSettings::packageFileName() const { return m_packageFileName; }
// The package file and the installed-package marker are the same file name.
QString TLauncherSettings::installedPackageMarker() const { return m_packageFileName; }
QString TLauncherSettings::partiallyInstalledPackageMarker() const { return m_partialPackageFileName; }
QString TLauncherSettings::assetFileName() const { return m_assetFileName; }
int64_t TLauncherSettings::waitNotificationTimeout() const { return m_waitNotificationTimeout; }
int64_t TLauncherSettings::downloadErrorTimeout() const { return m_downloadErrorTimeout; }
int64_t TLauncherSettings::clientStartTimeout() const { return m_clientStartTimeout; }
bool TLauncherSettings::fastScan() const { return m_fastScan; }
bool TLauncherSettings::skipVerification() const { return m_skipVerification; }
bool TLauncherSettings::chunkVerification() const { return m_chunkVerification; }
int32_t TLauncherSettings::maxCachedChunks() const { return m_maxCachedChunks; }
int32_t TLauncherSettings::maxConcurrentDownloads() const { return m_maxConcurrentDownloads; }

}
