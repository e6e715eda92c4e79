/*
 * Builds a one-package publication for launcher tests. The test client script and the extra files
 * are written into a new source directory under the test home, and bin/client is made executable.
 * The tree is published as version 1 into the quillon directory below the given CDN. The returned
 * launcher configuration describes it as one automatically installed package with a single linux
 * x86_64 build.
 */
#include "support/publishedclient.h"

#include "publish/launcherconfigurationdocument.h"
#include "support/testclient.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QFile>

namespace korva::testing {

QByteArray publishAutomaticallyInstalledClient(
    const QString& cdn, const QMap<QString, QByteArray>& otherFiles, publish::EChunkStorage storage, const QStringList& assetPaths,
    publish::TPublishResult* published)
{
    const QString source = TTestHome::makeDirectory("client-source");
    QMap<QString, QByteArray> files = otherFiles;
    files.insert("bin/client", TTestClient::script());
    for (auto file = files.begin(); file != files.end(); ++file)
        writeFile(source + "/" + file.key(), file.value());
    // Only the owner's execute bit is added; the file's other permission bits are kept.
    QFile::setPermissions(source + "/bin/client", QFile::permissions(source + "/bin/client") | QFileDevice::ExeOwner);
    publish::TPublication publication;
    publication.source = source;
    publication.version = "1";
    publication.executable = "bin/client";
    // Only with asset paths does the publication get an asset version, and the build names
    // quillon/assets.json; without them the build's asset address stays empty.
    if (!assetPaths.isEmpty()) {
        publication.assetPaths = assetPaths;
        publication.assetVersion = "1";
    }
    const publish::TPublishResult result = publish::TPublisher(publish::TPublishOptions {64 * 1024, storage}).publish(publication, cdn + "/quillon");
    if (published)
        *published = result;
    publish::TLauncherConfigurationDocument configuration;
    publish::TLauncherConfigurationDocument::TPackageEntry package;
    package.name = "Quillon";
    package.directoryName = "quillon";
    package.installAutomatically = true;
    package.builds.push_back({"linux", "x86_64", "quillon/package.json", assetPaths.isEmpty() ? QString() : "quillon/assets.json"});
    configuration.packages.push_back(package);
    return configuration.toJson();
}

}
