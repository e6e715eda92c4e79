#pragma once

#include <QByteArray>
#include <QUrl>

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
    TPackageDownloadData(TPackageBuild* build, TPackageUrls&& urls);

    bool containsUrl(const QUrl& url) const;
    // A build may name one document for both configurations: it then fills both.
    void setJsonDataForUrl(const QUrl& url, const QByteArray& data);
    // An empty (invalid) address is not waited for.
    bool allDataAvailable() const;
    // Attaches the configuration to the build when it initialised; a document that
    // did not parse or was refused is dropped, so the build keeps no configuration
    // that someone could install, remove or start from. Returns whether it attached.
    bool constructPackageConfigurationReader(const TLauncherSettings& settings);

    TPackageBuild* build = nullptr;
    QUrl packageUrl;
    QUrl assetUrl;
    QByteArray packageJson;
    QByteArray assetJson;
};

}
