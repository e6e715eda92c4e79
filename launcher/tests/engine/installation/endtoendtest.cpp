// The engine without a window, driven the way the installation manager drives it:
// markers, scan, download, verification, against the test server and the test
// publisher. An installation, an update, a verification that finds a damaged chunk
// and the update that mends it.

#include "engine/installation/chunkedfileinpackage.h"
#include "engine/installation/installationmanager.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/packageinstallation.h"
#include "shared/codec/chunker.h"
#include "shared/codec/sha256.h"
#include "support/httptestserver.h"
#include "support/publisher.h"
#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTest>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

constexpr int MiB = 1024 * 1024;
constexpr int GENEROUS_WAIT_MS = 300000;
constexpr int MAX_CONCURRENT_DOWNLOADS = 3;
const QString CDN = QStringLiteral("/cdn");

// Text of pseudo-random words: it compresses as game data roughly does, and the
// content-defined cuts fall as in any varied data.
QByteArray wordText(int size, std::uint64_t seed)
{
    std::uint64_t state = seed;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return std::uint32_t(state >> 33);
    };
    std::vector<QByteArray> words;
    for (int index = 0; index < 4096; ++index) {
        QByteArray word;
        const int length = 2 + int(next() % 9);
        for (int letter = 0; letter < length; ++letter)
            word += char('a' + next() % 26);
        words.push_back(word);
    }
    QByteArray text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[next() % words.size()];
        text += (next() % 13 == 0) ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

// The hashes of the pieces that the installed-file scan cuts from these bytes.
QSet<QByteArray> pieceHashes(const QByteArray& bytes)
{
    const shared::TChunkBoundaryFinder finder(8 * MiB);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    QSet<QByteArray> hashes;
    for (qint64 offset = 0; offset < bytes.size();) {
        const std::uint32_t length = finder.pieceLength(data + offset, std::uint64_t(bytes.size() - offset));
        hashes.insert(::shared::TSha256::hash(data + offset, length));
        offset += length;
    }
    return hashes;
}

class EndToEndTest : public ::testing::Test
{
protected:
    struct TRun {
        bool downloaded = false;
        bool verified = false;
        EPackageDownloaderError reason = EPackageDownloaderError::NoError;
        QStringList requests;
    };

    void SetUp() override
    {
        const QString served = TTestHome::makeDirectory("endtoend-served");
        server.serveDirectory(served);
        cdn = served + CDN;
        const QString executableDirectory = TTestHome::makeDirectory("endtoend-executable");
        writeFile(executableDirectory + "/launchersettings.ini",
            QStringLiteral("[DIRECTORIES]\npackages=Packages\n[OPTIONS]\nmaxConcurrentDownloads=%1\nskipVerification=false\n"
                           "fastScan=false\nmaxCachedChunks=1\n")
                .arg(MAX_CONCURRENT_DOWNLOADS)
                .toUtf8());
        helper = std::make_shared<TLauncherFilesystemHelper>(executableDirectory);
        manager = std::make_unique<TInstallationManager>(nullptr, helper);
        package = std::make_shared<TPackage>(1, QJsonObject {{"name", "Quillon"}, {"directoryname", "Quillon"}}, server.url(CDN + "/"));
        directory = manager->getPackageDirectory(package).absolutePath();
        QDir(directory).removeRecursively();
    }

    // Publishes the files as the next version; the documents replace the previous ones.
    TPackageConfigurationReader publish(const QMap<QString, QByteArray>& files)
    {
        const QString source = TTestHome::makeDirectory(QStringLiteral("endtoend-source-%1").arg(++version));
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(source + "/" + file.key(), file.value());
        TPublishOptions options;
        options.lzmaPreset = 0;
        TPublication publication;
        publication.source = source;
        publication.version = QString::number(version);
        publication.executable = "bin/quillon";
        published = TTestPublisher(options).publish(publication, cdn);
        sources = files;
        return serverConfiguration();
    }

    TPackageConfigurationReader serverConfiguration() const
    {
        return TPackageConfigurationReader(published.packageJson, QByteArray(), server.url(CDN), QUrl(), *helper->launcherSettings());
    }

    // Install or update: the markers, the scan, the download, the verification.
    TRun installOrUpdate()
    {
        TRun outcome;
        const QDir packageDirectory(directory);
        const TPackageConfigurationReader installed = manager->readPackageConfigurationFromInstallationDirectory(packageDirectory);
        const TPackageConfigurationReader server = serverConfiguration();
        manager->markPackageAsPartiallyInstalled(package, published.packageJson, QByteArray());
        auto run = makeRun(installed, server);
        bool downloadEnded = false;
        QObject::connect(run.get(), &TPackageInstallation::downloadFinished, [&] { downloadEnded = true; });
        const int requestsBefore = this->server.requests().size();

        run->startScan(installed, server, false);
        if (!QTest::qWaitFor([&] { return downloadEnded; }, GENEROUS_WAIT_MS)) {
            ADD_FAILURE() << "the download did not end";
            return outcome;
        }
        outcome.requests = this->server.requestTargets().mid(requestsBefore);
        outcome.downloaded = run->isInstalledWithoutError();
        outcome.reason = run->installationErrorReason();
        if (!outcome.downloaded)
            return outcome;

        manager->updatePartiallyInstalledPackage(package, published.packageJson, QByteArray());
        verify(*run, manager->readPackageConfigurationFromInstallationDirectory(packageDirectory), false, outcome);
        if (outcome.verified)
            manager->markPackageAsFullyInstalled(package, published.packageJson, QByteArray());
        return outcome;
    }

    // A verification that the user asked for.
    TRun verifyInstallation()
    {
        TRun outcome;
        const TPackageConfigurationReader installed = manager->readPackageConfigurationFromInstallationDirectory(QDir(directory));
        manager->markPackageAsPartiallyInstalled(package, published.packageJson, QByteArray());
        auto run = makeRun(installed, serverConfiguration());
        verify(*run, installed, true, outcome);
        if (outcome.verified)
            manager->markPackageAsFullyInstalled(package, published.packageJson, QByteArray());
        return outcome;
    }

    std::unique_ptr<TPackageInstallation> makeRun(const TPackageConfigurationReader& installed, const TPackageConfigurationReader& server)
    {
        auto run = std::make_unique<TPackageInstallation>(package, helper);
        run->setInstallationBaseDirectory(QDir(directory));
        run->setInstallVersions(installed.combinedPackageAndAssetVersion(), server.combinedPackageAndAssetVersion());
        return run;
    }

    void verify(TPackageInstallation& run, const TPackageConfigurationReader& installed, bool forced, TRun& outcome)
    {
        bool ended = false;
        QObject::connect(&run, &TPackageInstallation::verificationFinished, [&] { ended = true; });
        run.verify(installed, forced);
        if (!QTest::qWaitFor([&] { return ended; }, GENEROUS_WAIT_MS)) {
            ADD_FAILURE() << "the verification did not end";
            return;
        }
        outcome.verified = run.isInstalledWithoutError();
        outcome.reason = run.installationErrorReason();
    }

    // The chunk paths that an update has to fetch when the package directory holds
    // these files, worked out from the chunks alone: a file of at most one chunk is
    // fetched unless it is unchanged, a larger one needs the chunks that no piece of
    // its installed copy has.
    QSet<QString> chunksToFetch(const QMap<QString, QByteArray>& local) const
    {
        const TPackageConfigurationReader server = serverConfiguration();
        QSet<QString> paths;
        for (const TFileInPackage& file : server.containedFiles()) {
            const std::vector<TChunkInPackage> chunks = TChunkedFileInPackage(file, server.containedChunks()).chunks();
            const auto installed = local.constFind(file.relativeLocalPath());
            if (chunks.size() <= 1) {
                if (installed == local.constEnd() || *installed != sources.value(file.relativeLocalPath())) {
                    for (const TChunkInPackage& chunk : chunks)
                        paths.insert(chunk.fileUrl().path());
                }
                continue;
            }
            const QSet<QByteArray> pieces = installed == local.constEnd() ? QSet<QByteArray>() : pieceHashes(*installed);
            for (const TChunkInPackage& chunk : chunks) {
                if (!pieces.contains(chunk.unpackedFileMetadata().fileHash()))
                    paths.insert(chunk.fileUrl().path());
            }
        }
        return paths;
    }

    // Every file of the package directory besides the markers.
    QMap<QString, QByteArray> installedFiles() const
    {
        QMap<QString, QByteArray> files;
        const TLauncherSettings& settings = *helper->launcherSettings();
        QDirIterator iterator(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (iterator.hasNext()) {
            const QString path = QDir(directory).relativeFilePath(iterator.next());
            if (path != settings.installedPackageMarker() && path != settings.partiallyInstalledPackageMarker())
                files.insert(path, readFile(directory + "/" + path));
        }
        return files;
    }

    void expectInstalledAsPublished(const char* when) const
    {
        SCOPED_TRACE(when);
        const QMap<QString, QByteArray> files = installedFiles();
        EXPECT_EQ(files.keys(), sources.keys()) << "nothing missing, nothing left behind";
        for (auto file = sources.begin(); file != sources.end(); ++file)
            EXPECT_TRUE(files.value(file.key()) == file.value()) << file.key().toStdString();
        EXPECT_TRUE(QFileInfo(directory + "/bin/quillon").permissions() & QFileDevice::ExeOwner);
        const auto [fullMarker, partialMarker] = manager->packageInstallationMarkerNames(QDir(directory));
        EXPECT_TRUE(readFile(fullMarker) == published.packageJson);
        EXPECT_FALSE(QFileInfo::exists(partialMarker));
        EXPECT_EQ(package->localPackageStatus(), EPackageStatus::UpToDate);
    }

    static QStringList sorted(const QSet<QString>& paths)
    {
        QStringList list = paths.values();
        list.sort();
        return list;
    }

    QString cdn;
    QString directory;
    THttpTestServer server;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
    std::unique_ptr<TInstallationManager> manager;
    std::shared_ptr<TPackage> package;
    TPublishResult published;
    QMap<QString, QByteArray> sources;
    int version = 0;
};

TEST_F(EndToEndTest, InstallUpdateVerifyAndMend)
{
    const QByteArray big1 = wordText(20 * MiB, 1);
    const QByteArray big2 = wordText(24 * MiB, 2);
    const QByteArray big3 = wordText(20 * MiB, 3);
    const QMap<QString, QByteArray> version1 {
        {"data/big1.pak", big1},
        {"data/big2.pak", big2},
        {"data/big3.pak", big3},
        {"config/settings.txt", "resolution=1920x1080\n"},
        {"readme.txt", "version one\n"},
        {"bin/quillon", "#!/bin/sh\necho quillon\n"},
    };
    TPackageConfigurationReader configuration = publish(version1);
    ASSERT_TRUE(configuration.initializedSuccessfully());
    const std::vector<TChunkInPackage> big2Chunks
        = TChunkedFileInPackage(*configuration.findFileByRelativePath("data/big2.pak"), configuration.containedChunks()).chunks();
    ASSERT_GE(big2Chunks.size(), 3u);

    // Installation: every chunk once.
    TRun run = installOrUpdate();
    ASSERT_TRUE(run.downloaded) << int(run.reason);
    EXPECT_TRUE(run.verified);
    QStringList everyChunk;
    for (const TChunkInPackage& chunk : configuration.containedChunks())
        everyChunk << chunk.fileUrl().path();
    everyChunk.sort();
    everyChunk.removeDuplicates();
    run.requests.sort();
    EXPECT_EQ(run.requests, everyChunk);
    expectInstalledAsPublished("installed");

    // Version 2: bytes inserted near the start of a large file, its first two chunks
    // swapped in another, a third one shortened, a small file changed, one removed
    // and a new one that begins with the new first chunk of the first large file.
    const TFileSize first = big2Chunks[0].unpackedFileMetadata().fileSize();
    const TFileSize second = big2Chunks[1].unpackedFileMetadata().fileSize();
    const QByteArray big1v2 = big1.left(1000) + wordText(5000, 4) + big1.mid(1000);
    const QByteArray big2v2 = big2.mid(int(first), int(second)) + big2.left(int(first)) + big2.mid(int(first + second));
    const shared::TChunkBoundaryFinder finder(8 * MiB);
    const std::uint32_t big1v2FirstChunk
        = finder.pieceLength(reinterpret_cast<const unsigned char*>(big1v2.constData()), std::uint64_t(big1v2.size()));
    QMap<QString, QByteArray> version2 = version1;
    version2["data/big1.pak"] = big1v2;
    version2["data/big2.pak"] = big2v2;
    version2["data/big3.pak"] = big3.left(13 * MiB + 12345);
    version2["config/settings.txt"] = "resolution=2560x1440\n";
    version2.remove("readme.txt");
    version2["data/extra.pak"] = big1v2.left(int(big1v2FirstChunk)) + wordText(3 * MiB, 5);
    const QMap<QString, QByteArray> beforeUpdate = installedFiles();
    configuration = publish(version2);
    ASSERT_TRUE(configuration.initializedSuccessfully());
    const auto firstChunkOf = [&](const QString& path) {
        return configuration.containedChunks().at(size_t(configuration.findFileByRelativePath(path)->chunks().at(0))).fileUrl();
    };
    ASSERT_EQ(firstChunkOf("data/extra.pak"), firstChunkOf("data/big1.pak")) << "one chunk for two files";
    const QSet<QString> expected = chunksToFetch(beforeUpdate);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_LT(expected.size(), int(configuration.containedChunks().size())) << "an update, not a new installation";

    run = installOrUpdate();
    ASSERT_TRUE(run.downloaded) << int(run.reason);
    EXPECT_TRUE(run.verified);
    EXPECT_EQ(run.requests.size(), expected.size()) << "each chunk once";
    EXPECT_EQ(sorted(QSet<QString>(run.requests.begin(), run.requests.end())), sorted(expected));
    EXPECT_LE(server.peakInFlight(), MAX_CONCURRENT_DOWNLOADS);
    expectInstalledAsPublished("updated");

    // A verification finds one damaged byte in the middle of a chunk.
    run = verifyInstallation();
    EXPECT_TRUE(run.verified);
    const std::vector<TChunkInPackage> big2v2Chunks
        = TChunkedFileInPackage(*configuration.findFileByRelativePath("data/big2.pak"), configuration.containedChunks()).chunks();
    const qint64 damaged = qint64(big2v2Chunks[0].unpackedFileMetadata().fileSize() + big2v2Chunks[1].unpackedFileMetadata().fileSize() / 2);
    {
        QFile file(directory + "/data/big2.pak");
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(damaged);
        const char byte = file.read(1).at(0);
        file.seek(damaged);
        file.write(QByteArray(1, char(~byte)));
    }
    run = verifyInstallation();
    EXPECT_FALSE(run.verified);
    EXPECT_EQ(run.reason, EPackageDownloaderError::VerificationFailed);
    EXPECT_EQ(package->localPackageStatus(), EPackageStatus::PartiallyInstalled);
    EXPECT_TRUE(QFileInfo::exists(manager->packageInstallationMarkerNames(QDir(directory)).second));

    // The update after it fetches that chunk alone.
    EXPECT_EQ(chunksToFetch(installedFiles()), QSet<QString> {big2v2Chunks[1].fileUrl().path()});
    run = installOrUpdate();
    ASSERT_TRUE(run.downloaded) << int(run.reason);
    EXPECT_TRUE(run.verified);
    EXPECT_EQ(run.requests, QStringList {big2v2Chunks[1].fileUrl().path()});
    expectInstalledAsPublished("mended");
}

}
