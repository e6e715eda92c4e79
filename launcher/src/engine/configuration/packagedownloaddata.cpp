/*
 * Collects the package and asset configuration documents of one build as they arrive and, once
 * every valid address has its document, builds a configuration reader from them and attaches it to
 * the build. Callers pass each downloaded document through containsUrl and setJsonDataForUrl,
 * check allDataAvailable, then call constructPackageConfigurationReader. The reader gets both
 * documents, plus the directory of each address as the base for links inside that document.
 */
#include "engine/configuration/packagedownloaddata.h"

#include "engine/package/packagebuild.h"
#include "engine/configuration/packageconfigurationreader.h"

#include <QDebug>

#include <memory>
#include <utility>

namespace korva::launcher {

TPackageUrls::TPackageUrls(QUrl packageUrl, QUrl assetUrl)
    : packageUrl(std::move(packageUrl))
    , assetUrl(std::move(assetUrl))
{
}

bool TPackageUrls::containsUrl(const QUrl& url) const
{
    return url == packageUrl || url == assetUrl;
}

TPackageDownloadData::TPackageDownloadData(TPackageBuild* build, TPackageUrls&& urls, std::shared_ptr<const TLauncherSettings> settings)
    : build(build)
    , packageUrl(std::move(urls.packageUrl))
    , assetUrl(std::move(urls.assetUrl))
    , settings(std::move(settings))
{
}

bool TPackageDownloadData::containsUrl(const QUrl& url) const
{
    return url == packageUrl || url == assetUrl;
}

void TPackageDownloadData::setJsonDataForUrl(const QUrl& url, const QByteArray& data)
{
    if (url == packageUrl)
        packageJson = data;
    if (url == assetUrl)
        assetJson = data;
}

bool TPackageDownloadData::allDataAvailable() const
{
    if (packageUrl.isValid() && packageJson.isEmpty())
        return false;
    if (assetUrl.isValid() && assetJson.isEmpty())
        return false;
    return true;
}

bool TPackageDownloadData::constructPackageConfigurationReader()
{
    // A null build or a document still awaited ends here with no reader and no change of state, so
    // the call can be made again after more data arrives.
    if (!build || !allDataAvailable())
        return false;
    const QUrl packageBase = packageUrl.adjusted(QUrl::RemoveFilename);
    const QUrl assetBase = assetUrl.adjusted(QUrl::RemoveFilename);
    auto reader = settings
        ? std::make_unique<TPackageConfigurationReader>(packageJson, assetJson, packageBase, assetBase, *settings)
        : std::make_unique<TPackageConfigurationReader>(packageJson, assetJson, packageBase, assetBase);
    if (!reader->initializedSuccessfully()) {
        qCritical() << "Package configuration from" << packageUrl << "dropped: it did not initialise";
        return false;
    }
    build->setPackageConfiguration(std::move(reader));
    return true;
}

}
