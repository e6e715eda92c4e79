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
#include "support/messagecapture.h"
#include "publish/publisher.h"
#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

using namespace korva::launcher;
using namespace korva::publish;
using namespace korva::testing;

namespace {

constexpr int MiB = 1024 * 1024;
// Five minutes in milliseconds. qWaitFor returns as soon as its condition holds, so this only
// bounds a hung run.
constexpr int GENEROUS_WAIT_MS = 300000;
// Written into the launcher settings and compared with the test server's peak of requests in
// flight.
constexpr int MAX_CONCURRENT_DOWNLOADS = 3;
// Publications go below this subdirectory of the served directory, and chunk URL paths start with
// it.
const QString CDN = QStringLiteral("/cdn");

// Text of pseudo-random words: it compresses as game data roughly does, and the
// content-defined cuts fall as in any varied data.
QByteArray wordText(int size, std::uint64_t seed)
{
    std::uint64_t state = seed;
    const auto next = [&state] {
        // A 64-bit linear congruential step that hands out the top 31 bits, so a given seed always
        // yields the same text.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return std::uint32_t(state >> 33);
    };
    std::vector<QByteArray> words;
    // A vocabulary of 4096 words of 2 to 10 letters, drawn from the same sequence.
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
        // About one separator in 13 is a line break.
        text += (next() % 13 == 0) ? '\n' : ' ';
    }
    // The last word is cut so the text has exactly the asked size.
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
        // Pieces are cut one after another, each as long as the finder says for the bytes still
        // left.
        const std::uint32_t length = finder.pieceLength(data + offset, std::uint64_t(bytes.size() - offset));
        hashes.insert(::shared::TSha256::hash(data + offset, length));
        offset += length;
    }
    return hashes;
}

// A line of /proc/self/status in bytes: "VmHWM", the most memory that this process has
// held at once, or "VmRSS", what it holds now; -1 if unknown.
qint64 residentBytes(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Without /proc the answer is -1.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Starts the peak again from what the process holds now, so that the tests run before
// in the same process do not count.
qint64 restartPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // If the file cannot be opened the peak stays as it was, and the baseline is still what the
    // process holds now.
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
    return residentBytes("VmRSS");
}

class EndToEndTest : public ::testing::Test
{
protected:
    // What one run yields: whether the download ended without error and whether the verification
    // passed. It also holds the error reason of the last step run and the request targets the
    // server saw during the download.
    struct TRun {
        bool downloaded = false;
        bool verified = false;
        EPackageDownloaderError reason = EPackageDownloaderError::NoError;
        QStringList requests;
    };

    void SetUp() override
    {
        const QString served = TTestHome::makeDirectory("endtoend-served");
        // The server serves this directory; the publisher writes into its /cdn subdirectory.
        server.serveDirectory(served);
        cdn = served + CDN;
        const QString executableDirectory = TTestHome::makeDirectory("endtoend-executable");
        // A memory cache of one chunk, full scans and no skipped verification, with the download
        // concurrency the test checks later.
        writeFile(executableDirectory + "/launchersettings.ini",
            QStringLiteral("[DIRECTORIES]\npackages=Packages\n[OPTIONS]\nmaxConcurrentDownloads=%1\nskipVerification=false\n"
                           "fastScan=false\nmaxCachedChunks=1\n")
                .arg(MAX_CONCURRENT_DOWNLOADS)
                .toUtf8());
        helper = std::make_shared<TLauncherFilesystemHelper>(executableDirectory);
        // The manager has no parent object. The package, id 1 and named Quillon, takes the served
        // /cdn/ directory as its base URL.
        manager = std::make_unique<TInstallationManager>(nullptr, helper);
        package = std::make_shared<TPackage>(1, QJsonObject {{"name", "Quillon"}, {"directoryname", "Quillon"}}, server.url(CDN + "/"));
        directory = manager->getPackageDirectory(package).absolutePath();
        // The manager places the package directory from the settings. It is emptied so every test
        // starts with nothing installed.
        QDir(directory).removeRecursively();
    }

    // Publishes the files as the next version; the documents replace the previous ones.
    TPackageConfigurationReader publish(const QMap<QString, QByteArray>& files)
    {
        // Each publication gets a new source directory and the next version number, counting from
        // 1.
        const QString source = TTestHome::makeDirectory(QStringLiteral("endtoend-source-%1").arg(++version));
        for (auto file = files.begin(); file != files.end(); ++file)
            writeFile(source + "/" + file.key(), file.value());
        TPublication publication;
        publication.source = source;
        publication.version = QString::number(version);
        publication.executable = executable;
        // published keeps the package JSON that the markers and the server configuration use;
        // sources keeps the files for the comparisons after a run.
        published = TPublisher(publishOptions).publish(publication, cdn);
        sources = files;
        return serverConfiguration();
    }

    TPackageConfigurationReader serverConfiguration() const
    {
        // The published JSON, read with the served /cdn URL as its base and with the launcher's
        // settings.
        return TPackageConfigurationReader(published.packageJson, QByteArray(), server.url(CDN), QUrl(), *helper->launcherSettings());
    }

    // Install or update: the markers, the scan, the download, the verification.
    TRun installOrUpdate()
    {
        TRun outcome;
        const QDir packageDirectory(directory);
        // Read before the markers change, so the scan compares with what the last run left.
        const TPackageConfigurationReader installed = manager->readPackageConfigurationFromInstallationDirectory(packageDirectory);
        const TPackageConfigurationReader server = serverConfiguration();
        // The partial marker goes down with the new package JSON before any file is touched, so a
        // failed run leaves the package partially installed.
        manager->markPackageAsPartiallyInstalled(package, published.packageJson, QByteArray());
        auto run = makeRun(installed, server);
        bool downloadEnded = false;
        QObject::connect(run.get(), &TPackageInstallation::downloadFinished, [&] { downloadEnded = true; });
        // Requests are counted before the start, so only this run's show in the outcome.
        const int requestsBefore = this->server.requests().size();

        run->startScan(installed, server, false);
        // QTest::qWaitFor keeps processing events while it waits for the flag.
        if (!QTest::qWaitFor([&] { return downloadEnded; }, GENEROUS_WAIT_MS)) {
            ADD_FAILURE() << "the download did not end";
            return outcome;
        }
        outcome.requests = this->server.requestTargets().mid(requestsBefore);
        outcome.downloaded = run->isInstalledWithoutError();
        outcome.reason = run->installationErrorReason();
        // A failed download skips verification and leaves the markers as they are.
        if (!outcome.downloaded)
            return outcome;

        // The partial marker is rewritten before verification, which then reads its configuration
        // back from the installation directory.
        manager->updatePartiallyInstalledPackage(package, published.packageJson, QByteArray());
        verify(*run, manager->readPackageConfigurationFromInstallationDirectory(packageDirectory), false, outcome);
        // Only a passed verification turns the partial marker into the full one.
        if (outcome.verified)
            manager->markPackageAsFullyInstalled(package, published.packageJson, QByteArray());
        return outcome;
    }

    // A verification that the user asked for.
    TRun verifyInstallation()
    {
        TRun outcome;
        const TPackageConfigurationReader installed = manager->readPackageConfigurationFromInstallationDirectory(QDir(directory));
        // The partial marker goes down first, so a failed verification leaves the package
        // partially installed, as the mend step checks.
        manager->markPackageAsPartiallyInstalled(package, published.packageJson, QByteArray());
        auto run = makeRun(installed, serverConfiguration());
        // forced is true here and false after a download.
        verify(*run, installed, true, outcome);
        if (outcome.verified)
            manager->markPackageAsFullyInstalled(package, published.packageJson, QByteArray());
        return outcome;
    }

    std::unique_ptr<TPackageInstallation> makeRun(const TPackageConfigurationReader& installed, const TPackageConfigurationReader& server)
    {
        auto run = std::make_unique<TPackageInstallation>(package, helper);
        run->setInstallationBaseDirectory(QDir(directory));
        // The run gets the combined package and asset versions of both sides.
        run->setInstallVersions(installed.combinedPackageAndAssetVersion(), server.combinedPackageAndAssetVersion());
        return run;
    }

    void verify(TPackageInstallation& run, const TPackageConfigurationReader& installed, bool forced, TRun& outcome)
    {
        bool ended = false;
        // Connected before verify is called, so an end signalled during the call is not missed.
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
        // Suppose the installed big file cuts into pieces A, B, C and the new one is made of
        // chunks B, A, D: only D is fetched. Paths form a set, so a chunk shared by two files
        // counts once.
        const TPackageConfigurationReader server = serverConfiguration();
        QSet<QString> paths;
        for (const TFileInPackage& file : server.containedFiles()) {
            const std::vector<TChunkInPackage> chunks = TChunkedFileInPackage(file, server.containedChunks()).chunks();
            const auto installed = local.constFind(file.relativeLocalPath());
            // A file of zero or one chunk is compared whole with the newly published bytes.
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
        // Hidden files count, so a stray temporary file fails the comparison.
        QDirIterator iterator(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (iterator.hasNext()) {
            const QString path = QDir(directory).relativeFilePath(iterator.next());
            // The marker names from the settings are compared as paths relative to the package
            // directory.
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
        if (!executable.isEmpty()) {
            EXPECT_TRUE(QFileInfo(directory + "/" + executable).permissions() & QFileDevice::ExeOwner);
        }
        // The marker paths come from the manager, so they follow whatever names the settings give.
        const auto [fullMarker, partialMarker] = manager->packageInstallationMarkerNames(QDir(directory));
        EXPECT_TRUE(readFile(fullMarker) == published.packageJson);
        EXPECT_FALSE(QFileInfo::exists(partialMarker));
        EXPECT_EQ(package->localPackageStatus(), EPackageStatus::UpToDate);
    }

    // Where the test server reads the chunk from.
    QString publishedFile(const TChunkInPackage& chunk) const { return cdn + chunk.fileUrl().path().mid(CDN.size()); }

    std::vector<TChunkInPackage> chunksOf(const QString& path) const
    {
        const TPackageConfigurationReader server = serverConfiguration();
        // Resolves the file's chunk indices against the package's chunk list, in file order.
        return TChunkedFileInPackage(*server.findFileByRelativePath(path), server.containedChunks()).chunks();
    }

    static QStringList entriesBelow(const QString& path)
    {
        QStringList entries;
        QDirIterator iterator(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (iterator.hasNext())
            entries << QDir(path).relativeFilePath(iterator.next());
        entries.sort();
        return entries;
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
    // The lowest LZMA preset; tests that need other options set them before publishing.
    TPublishOptions publishOptions = [] {
        TPublishOptions options;
        options.lzmaPreset = 0;
        return options;
    }();
    // Published as executable and checked for the owner's execute bit; a test may clear it.
    QString executable = QStringLiteral("bin/quillon");
};

TEST_F(EndToEndTest, InstallUpdateVerifyAndMend)
{
    // Different seeds give three unrelated texts, each large enough for several chunks.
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
    // The later steps swap big2's first two chunks and damage its second, so three chunks are
    // needed.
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
    // Requests are not deduplicated, so a chunk fetched twice would make the lists differ.
    EXPECT_EQ(run.requests, everyChunk);
    expectInstalledAsPublished("installed");

    // Version 2: bytes inserted near the start of a large file, its first two chunks
    // swapped in another, a third one shortened, a small file changed, one removed
    // and a new one that begins with the new first chunk of the first large file.
    const TFileSize first = big2Chunks[0].unpackedFileMetadata().fileSize();
    const TFileSize second = big2Chunks[1].unpackedFileMetadata().fileSize();
    // 5000 new bytes after the first 1000 shift the rest of the file.
    const QByteArray big1v2 = big1.left(1000) + wordText(5000, 4) + big1.mid(1000);
    // The second chunk's bytes, then the first chunk's, then the rest unchanged.
    const QByteArray big2v2 = big2.mid(int(first), int(second)) + big2.left(int(first)) + big2.mid(int(first + second));
    const shared::TChunkBoundaryFinder finder(8 * MiB);
    // The first piece of big1v2, cut by the same finder that pieceHashes uses. extra.pak begins
    // with exactly those bytes, and the assertion below expects the publisher to give both files
    // that chunk.
    const std::uint32_t big1v2FirstChunk
        = finder.pieceLength(reinterpret_cast<const unsigned char*>(big1v2.constData()), std::uint64_t(big1v2.size()));
    QMap<QString, QByteArray> version2 = version1;
    version2["data/big1.pak"] = big1v2;
    version2["data/big2.pak"] = big2v2;
    // big3 is cut to its first 13 MiB and 12345 bytes.
    version2["data/big3.pak"] = big3.left(13 * MiB + 12345);
    version2["config/settings.txt"] = "resolution=2560x1440\n";
    version2.remove("readme.txt");
    version2["data/extra.pak"] = big1v2.left(int(big1v2FirstChunk)) + wordText(3 * MiB, 5);
    // The files on disk before the update, for working out what it should fetch.
    const QMap<QString, QByteArray> beforeUpdate = installedFiles();
    configuration = publish(version2);
    ASSERT_TRUE(configuration.initializedSuccessfully());
    const auto firstChunkOf = [&](const QString& path) {
        // The URL of the first chunk in the file's index list.
        return configuration.containedChunks().at(size_t(configuration.findFileByRelativePath(path)->chunks().at(0))).fileUrl();
    };
    ASSERT_EQ(firstChunkOf("data/extra.pak"), firstChunkOf("data/big1.pak")) << "one chunk for two files";
    const QSet<QString> expected = chunksToFetch(beforeUpdate);
    ASSERT_FALSE(expected.isEmpty());
    // Fewer chunks than the whole package, so the update reuses installed data.
    ASSERT_LT(expected.size(), int(configuration.containedChunks().size())) << "an update, not a new installation";

    run = installOrUpdate();
    ASSERT_TRUE(run.downloaded) << int(run.reason);
    EXPECT_TRUE(run.verified);
    // Equal sizes and equal sets: every expected chunk once and no other.
    EXPECT_EQ(run.requests.size(), expected.size()) << "each chunk once";
    EXPECT_EQ(sorted(QSet<QString>(run.requests.begin(), run.requests.end())), sorted(expected));
    EXPECT_LE(server.peakInFlight(), MAX_CONCURRENT_DOWNLOADS);
    expectInstalledAsPublished("updated");

    // A verification finds one damaged byte in the middle of a chunk.
    run = verifyInstallation();
    // Before the damage, a verification of the updated installation passes.
    EXPECT_TRUE(run.verified);
    const std::vector<TChunkInPackage> big2v2Chunks
        = TChunkedFileInPackage(*configuration.findFileByRelativePath("data/big2.pak"), configuration.containedChunks()).chunks();
    // The end of the first chunk plus half the second. With chunks of 5,000,000 and 3,000,000
    // bytes it is the byte at 6,500,000, in the middle of the second chunk.
    const qint64 damaged = qint64(big2v2Chunks[0].unpackedFileMetadata().fileSize() + big2v2Chunks[1].unpackedFileMetadata().fileSize() / 2);
    {
        QFile file(directory + "/data/big2.pak");
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(damaged);
        const char byte = file.read(1).at(0);
        file.seek(damaged);
        // All bits of the byte are inverted, so it differs from what was there.
        file.write(QByteArray(1, char(~byte)));
    }
    run = verifyInstallation();
    EXPECT_FALSE(run.verified);
    EXPECT_EQ(run.reason, EPackageDownloaderError::VerificationFailed);
    // A failed verification leaves the partial marker in place and the status at
    // PartiallyInstalled.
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

// Small chunks, so that small files have several.
constexpr unsigned long SMALL_CHUNKS = 16 * 1024;

TEST_F(EndToEndTest, NothingIsWrittenThroughALinkedDirectory)
{
    publishOptions.averageChunkSize = SMALL_CHUNKS;
    const QMap<QString, QByteArray> files {
        {"data/user.txt", pseudoRandomBytes(100000, 1)},
        {"data/second.bin", pseudoRandomBytes(60000, 2)},
        {"bin/quillon", "#!/bin/sh\n"},
    };
    ASSERT_TRUE(publish(files).initializedSuccessfully());
    ASSERT_TRUE(installOrUpdate().verified);
    const std::vector<TChunkInPackage> userChunks = chunksOf("data/user.txt");
    // At least three chunks, so some arrive and are refused before the delayed first one.
    ASSERT_GE(userChunks.size(), 3u);

    // The package's data directory now leads to a directory of the user's, which
    // holds a file of the same name as one of the package.
    const QString outside = TTestHome::makeDirectory("endtoend-outside");
    writeFile(outside + "/user.txt", "the user's own file\n");
    ASSERT_TRUE(QDir(directory + "/data").removeRecursively());
    // The link replaces the installed data directory, so every path under data/ now leads outside.
    ASSERT_TRUE(QFile::link(outside, directory + "/data"));
    // Its first chunk arrives last, after its other chunks were refused.
    server.setAnswer(userChunks[0].fileUrl().path(), THttpAnswer::ok(readFile(publishedFile(userChunks[0]))).delayedBy(2000));

    const TRun run = installOrUpdate();

    EXPECT_FALSE(run.downloaded);
    EXPECT_EQ(run.reason, EPackageDownloaderError::SavingFailed);
    EXPECT_EQ(readFile(outside + "/user.txt"), "the user's own file\n");
    EXPECT_EQ(entriesBelow(outside), QStringList {"user.txt"}) << "nothing is created outside";
    // A file outside the linked directory is left as published.
    EXPECT_TRUE(readFile(directory + "/bin/quillon") == files.value("bin/quillon"));
}

TEST_F(EndToEndTest, AnEndlessAnswerForAChunkIsCutAndTheChunkGivenUp)
{
    publishOptions.averageChunkSize = SMALL_CHUNKS;
    ASSERT_TRUE(publish({{"data/a.bin", pseudoRandomBytes(100000, 3)}, {"bin/quillon", "#!/bin/sh\n"}}).initializedSuccessfully());
    // The second chunk of a.bin gets an answer whose body never ends.
    const TChunkInPackage endless = chunksOf("data/a.bin").at(1);
    // Its guard ends the body only should the launcher never stop reading.
    constexpr qint64 GUARD = 512 * 1024 * 1024;
    server.setAnswer(endless.fileUrl().path(), THttpAnswer::ok("endless").withFault(EHttpFault::EndlessBody, GUARD));
    const TMessageCapture log;
    // The baseline for the peak, taken right before the run.
    const qint64 before = restartPeakResident();
    ASSERT_GT(before, 0);

    const TRun run = installOrUpdate();

    EXPECT_FALSE(run.downloaded);
    EXPECT_EQ(run.reason, EPackageDownloaderError::DownloadFailed);
    EXPECT_EQ(server.requestCount(endless.fileUrl().path()), 4) << "cut each time, and fetched again like any failed chunk";
    // The peak rises by less than 256 MiB, half the guard, while the answer runs.
    EXPECT_LT(residentBytes("VmHWM") - before, GUARD / 2) << "the answer was not held";
    // Exactly one log line names the chunk's URL and its packed size as the limit exceeded.
    EXPECT_EQ(log.matching(QRegularExpression(
                          QStringLiteral("^Download of  QUrl\\(\"%1\"\\) failed: \"More than the chunk's %2 bytes received\"$")
                              .arg(QRegularExpression::escape(endless.fileUrl().toString()))
                              .arg(endless.packedFileMetadata().fileSize())))
                  .size(),
        1);
}

TEST_F(EndToEndTest, AFileGoesWhereItsPathIsAndAPathThatCannotBecomeTheFileFailsTheRun)
{
    publishOptions.averageChunkSize = SMALL_CHUNKS;
    const QMap<QString, QByteArray> files {
        {"logs/empty.log", QByteArray()},
        {"readme.txt", "read me\n"},
        {"bin/quillon", "#!/bin/sh\n"},
    };
    ASSERT_TRUE(publish(files).initializedSuccessfully());
    struct Case {
        const char* name;
        // Put in place of the installed file.
        QString path;
        bool directory;
        bool installed;
    };
    // Only a file standing where a folder is needed makes the run fail. A directory where a file
    // belongs, even a non-empty one, is replaced.
    const std::vector<Case> cases {
        {"a directory where the empty file belongs", "logs/empty.log", true, true},
        {"a directory where a file belongs", "readme.txt", true, true},
        {"a file where the folder of the empty file belongs", "logs", false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(directory).removeRecursively();
        // Every case starts from a clean installation that verified.
        ASSERT_TRUE(installOrUpdate().verified);
        const QString path = directory + "/" + test.path;
        // The path is removed whether it is a file or a folder.
        ASSERT_TRUE(QFile::remove(path) || QDir(path).removeRecursively());
        if (test.directory)
            writeFile(path + "/inner/left.txt", "left");
        else
            writeFile(path, "in the way");

        const TRun run = installOrUpdate();

        if (test.installed) {
            EXPECT_TRUE(run.verified);
            // The path holds a regular file again, with the published contents.
            EXPECT_TRUE(QFileInfo(path).isFile());
            expectInstalledAsPublished(test.name);
        } else {
            EXPECT_FALSE(run.downloaded);
            EXPECT_EQ(run.reason, EPackageDownloaderError::SavingFailed);
            EXPECT_EQ(package->localPackageStatus(), EPackageStatus::PartiallyInstalled);
        }
    }
}

TEST_F(EndToEndTest, APackageThatNamesNoExecutableInstallsUpdatesAndVerifies)
{
    // Cleared before publishing, so the publication names no executable and no execute bit is
    // checked.
    executable.clear();
    QMap<QString, QByteArray> files {{"data/a.bin", pseudoRandomBytes(50000, 4)}, {"readme.txt", "one\n"}};
    ASSERT_TRUE(publish(files).initializedSuccessfully());
    ASSERT_FALSE(QJsonDocument::fromJson(published.packageJson).object().contains("executable"));
    const TMessageCapture log;

    TRun run = installOrUpdate();
    EXPECT_TRUE(run.verified);
    expectInstalledAsPublished("installed");
    // The configuration read back from the installed marker has an empty executable path too.
    EXPECT_TRUE(manager->readPackageConfigurationFromInstallationDirectory(QDir(directory)).relativeExecutablePath().isEmpty());

    files["readme.txt"] = "two\n";
    ASSERT_TRUE(publish(files).initializedSuccessfully());
    run = installOrUpdate();
    EXPECT_TRUE(run.verified);
    // Only readme.txt changed, so one request.
    EXPECT_EQ(run.requests.size(), 1) << "the changed file alone";
    expectInstalledAsPublished("updated");
    EXPECT_TRUE(verifyInstallation().verified);

    // The marker lines as the log stream writes them.
    const QString thread = QStringLiteral("  Thread:  0x[0-9a-f]+$");
    // Each marker transition is logged with the package name and the thread.
    for (const char* transition : {"markPackageAsPartiallyInstalled", "updatePartiallyInstalledPackage", "markPackageAsFullyInstalled"})
        EXPECT_FALSE(log.matching(QRegularExpression(QStringLiteral("^%1:  \"Quillon\"").arg(transition) + thread)).isEmpty()) << transition;
    const auto [fullMarker, partialMarker] = manager->packageInstallationMarkerNames(QDir(directory));
    // The marker lines name assets.json in the package directory after the marker path.
    const QString assets = QRegularExpression::escape(directory + "/assets.json");
    EXPECT_FALSE(log.matching(QRegularExpression(QStringLiteral("^FullInstallationMarker  \"%1\" \"%2\"  Thread: 0x[0-9a-f]+$")
                                                     .arg(QRegularExpression::escape(fullMarker), assets)))
                     .isEmpty());
    EXPECT_FALSE(log.matching(QRegularExpression(QStringLiteral("^PartialInstallationMarker  \"%1\" \"%2\"  Thread: 0x[0-9a-f]+$")
                                                     .arg(QRegularExpression::escape(partialMarker), assets)))
                     .isEmpty());
    // The fixture's settings have no FILES section, so the logged marker names are the defaults,
    // package.json and partial-package.json.
    EXPECT_FALSE(log.matching(QRegularExpression(
                         QStringLiteral("^readPackageConfigurationFromInstallationDirectory m_pLauncherFilesystemHelper:  0x[0-9a-f]+"
                                        "  launcherSettings:  0x[0-9a-f]+  installedPackageMarker:  \"package.json\""
                                        "  partiallyInstalledPackageMarker:  \"partial-package.json\"")
                         + thread))
                     .isEmpty());
}


// Pictures and sound do not compress: their chunks go unframed, the text's keep their
// frames, and the installation puts both back byte for byte.
TEST_F(EndToEndTest, FramesKeptOnlyWhereSmallerInstallByteExact)
{
    // LzmaWhereSmaller keeps a chunk's frame only where that is smaller, here with 64 KiB chunks
    // on average.
    publishOptions.storage = EChunkStorage::LzmaWhereSmaller;
    publishOptions.averageChunkSize = 64 * 1024;
    // A megabyte of word text compresses; a megabyte of pseudo-random bytes does not.
    const QMap<QString, QByteArray> files {{"bin/quillon", "#!/bin/sh\n"}, {"data/story.txt", wordText(MiB, 7)},
        {"data/theme.ogg", pseudoRandomBytes(MiB, 8)}};
    const TPackageConfigurationReader server = publish(files);
    ASSERT_TRUE(server.initializedSuccessfully());

    const std::vector<TChunkInPackage> text = chunksOf("data/story.txt");
    const std::vector<TChunkInPackage> noise = chunksOf("data/theme.ogg");
    ASSERT_GT(text.size(), 4u);
    ASSERT_GT(noise.size(), 4u);
    // Each row holds a file, its chunks and whether they should arrive framed; the small script
    // goes unframed too.
    for (const auto& [path, chunks, framed] : {std::tuple {"data/story.txt", text, true}, std::tuple {"data/theme.ogg", noise, false},
             std::tuple {"bin/quillon", chunksOf("bin/quillon"), false}}) {
        SCOPED_TRACE(path);
        for (const TChunkInPackage& chunk : chunks) {
            EXPECT_EQ(chunk.unpackAfterDownload(), framed);
            const QByteArray stored = readFile(publishedFile(chunk));
            // The chunk stored on the server is exactly its packed size.
            EXPECT_EQ(quint64(stored.size()), chunk.packedFileMetadata().fileSize());
            if (framed) {
                EXPECT_LT(chunk.packedFileMetadata().fileSize(), chunk.unpackedFileMetadata().fileSize());
            } else {
                EXPECT_EQ(chunk.packedFileMetadata().fileSize(), chunk.unpackedFileMetadata().fileSize());
                // Unframed, the packed and unpacked metadata are the same, hash included.
                EXPECT_EQ(chunk.packedFileMetadata().fileHash(), chunk.unpackedFileMetadata().fileHash()) << "the chunk's own bytes";
            }
        }
    }

    // A fresh install from these mixed chunks has to reproduce every file.
    const TRun run = installOrUpdate();
    ASSERT_TRUE(run.downloaded) << int(run.reason);
    EXPECT_TRUE(run.verified);
    expectInstalledAsPublished("installed");
}

}
