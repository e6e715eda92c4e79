#pragma once

#include <QByteArray>
#include <QUrl>

#include <memory>

namespace korva::launcher {

class TLauncherSettings;
class TPackageBuild;

// The two configuration addresses of one build; the asset address may be empty.
class TPackageUrls
{
public:
    TPackageUrls() = default;
    TPackageUrls(QUrl packageUrl, QUrl assetUrl);

    bool containsUrl(const QUrl& url) const;

    QUrl packageUrl;
    QUrl assetUrl;
};

// A build whose package and asset configuration are awaited, with what has arrived.
class TPackageDownloadData
{
public:
    // The settings, when given, name the marker files that no entry may name; else
    // those of the built-in settings hold.
    TPackageDownloadData(TPackageBuild* build, TPackageUrls&& urls, std::shared_ptr<const TLauncherSettings> settings = nullptr);

    bool containsUrl(const QUrl& url) const;
    // A build may name one document for both configurations: it then fills both.
    void setJsonDataForUrl(const QUrl& url, const QByteArray& data);
    // An empty (invalid) address is not waited for.
    bool allDataAvailable() const;
    // Attaches the configuration to the build when it initialised; a document that
    // did not parse or was refused is dropped, so the build keeps no configuration
    // that someone could install, remove or start from. Returns whether it attached.
    bool constructPackageConfigurationReader();

    TPackageBuild* build = nullptr;
    QUrl packageUrl;
    QUrl assetUrl;
    QByteArray packageJson;
    QByteArray assetJson;
    std::shared_ptr<const TLauncherSettings> settings;
};

}
