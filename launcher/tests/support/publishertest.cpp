/*
 * Checks the publisher by reading what it writes back through the launcher's own readers. Each
 * test publishes a source tree into a CDN directory under the test home, then compares files,
 * sizes, hashes, executable bits, chunk indices and stored chunk files with the source. The
 * parameterised cases vary the average chunk size, the chunk storage, the asset layout and
 * whole-file chunks. Further tests check that large files are cut as the installed-file scan cuts
 * them, that republishing is stable, that invalid publications are refused, and that launcher
 * configuration documents read back.
 */
#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "shared/codec/chunker.h"
#include "shared/codec/compressionhelper.h"
#include "publish/publisher.h"
#include "publish/launcherconfigurationdocument.h"
#include "support/testhome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace korva::launcher;
using namespace korva::publish;
using namespace korva::testing;

namespace {

const TLauncherSettings& builtInSettings()
{
    // Built on first use from the built-in resource and shared by every reader in these tests.
    static const TLauncherSettings settings(QStringLiteral(":/settings/launchersettings.ini"));
    return settings;
}

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// The ASSERT macros inside this void helper return only from the helper, so a failed write stops
// the tree there while the calling test goes on. Keys listed in executables get the owner's
// execute bit after the file is closed.
void writeTree(const QString& root, const QMap<QString, QByteArray>& files, const QSet<QString>& executables = {})
{
    for (auto file = files.begin(); file != files.end(); ++file) {
        const QString path = root + '/' + file.key();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(file.value()), file.value().size());
        out.close();
        if (executables.contains(file.key()))
            out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
    }
}

// The bytes a chunk stands for, read from the published directory as the downloader would.
QByteArray unpackedChunk(const TChunkInPackage& chunk)
{
    // Chunk URLs are file URLs below the output directory here, so the stored bytes are read
    // straight from disk.
    const QByteArray stored = readFile(chunk.fileUrl().toLocalFile());
    // The stored bytes must match the packed metadata, and the bytes after optional LZMA
    // decompression the unpacked metadata, so a wrong flag, size or hash fails here.
    EXPECT_EQ(chunk.packedFileMetadata(), TFileMetadata(quint64(stored.size()), sha256(stored)));
    const QByteArray unpacked
        = chunk.unpackAfterDownload() ? shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(stored) : stored;
    EXPECT_EQ(chunk.unpackedFileMetadata(), TFileMetadata(quint64(unpacked.size()), sha256(unpacked)));
    return unpacked;
}

// 20000 bytes from seed 1. Two package files and one asset file hold these same bytes, so their
// chunks are expected to be shared and never stored twice.
const QByteArray LEVEL = pseudoRandomBytes(20000, 1);

// Package files: the executable, files that repeat each other, a run of zeros that cuts
// into identical pieces at a small average, an empty file and a hidden one.
const QMap<QString, QByteArray> PACKAGE_FILES {
    {"bin/quillon", pseudoRandomBytes(3000, 2)},
    {"data/level.pak", LEVEL},
    {"data/copy.pak", LEVEL},
    {"data/zeros.bin", QByteArray(5000, '\0')},
    {"empty.txt", QByteArray()},
    {".hidden/config", "volume=3\n"},
    {"lib/tool.sh", "#!/bin/sh\n"},
    {"lib/plugin.so", pseudoRandomBytes(700, 3)},
};
// An asset file that repeats a package file names the package's chunks.
const QMap<QString, QByteArray> ASSET_FILES {
    {"assets/music.ogg", pseudoRandomBytes(9000, 4)},
    {"assets/level-copy.pak", LEVEL},
};

// None publishes no asset document, SecondDirectory takes assets from a separate source tree, and
// Subset moves some package paths into the asset document.
enum class EAssets { None, SecondDirectory, Subset };

struct TPublishCase
{
    const char* name;
    // Passed as the publisher's averageChunkSize; wholeFileChunks asks for a whole-file chunk for
    // every file but data/zeros.bin.
    unsigned long average;
    EChunkStorage storage;
    EAssets assets;
    bool wholeFileChunks;
};

// Lets gtest show a case by its name in failure messages.
void PrintTo(const TPublishCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class TPublisherRoundTrip : public ::testing::TestWithParam<TPublishCase>
{
};

TEST_P(TPublisherRoundTrip, DocumentsReadBackWithTheSourceFilesAndChunks)
{
    const TPublishCase& testCase = GetParam();
    const QString source = TTestHome::makeDirectory("source");
    const QString assetSource = TTestHome::makeDirectory("asset-source");
    const QString output = TTestHome::makeDirectory("cdn");
    writeTree(source, PACKAGE_FILES, {"bin/quillon", "lib/plugin.so"});
    writeTree(assetSource, ASSET_FILES);

    TPublishOptions options;
    options.averageChunkSize = testCase.average;
    options.storage = testCase.storage;
    // Preset 0 is LZMA's fastest, which keeps the round trips quick.
    options.lzmaPreset = 0;
    TPublication publication;
    publication.source = source;
    publication.version = "1.4";
    publication.assetVersion = "27";
    publication.executable = "bin/quillon";
    // The empty parameter checks that an empty string survives the round trip too.
    publication.parameters = QStringList {"--fullscreen", ""};
    publication.generation = "second";
    publication.variant = "beta";
    publication.executableFiles = QStringList {"lib/tool.sh"};
    QMap<QString, QByteArray> assetFiles;
    if (testCase.assets == EAssets::SecondDirectory) {
        publication.assetSource = assetSource;
        assetFiles = ASSET_FILES;
    } else if (testCase.assets == EAssets::Subset) {
        // In the Subset case these package files also make up the asset side, with their package
        // content as the expected content.
        publication.assetPaths = QStringList {"data/copy.pak", ".hidden/config"};
        for (const QString& path : publication.assetPaths)
            assetFiles.insert(path, PACKAGE_FILES.value(path));
    }
    // Every file except data/zeros.bin also gets a whole-file chunk.
    if (testCase.wholeFileChunks)
        publication.wholeFileChunk = [](const QString& path) { return path != "data/zeros.bin"; };
    const TPublishResult result = TPublisher(options).publish(publication, output);

    // The reader combines both documents, so the expected files are the package files plus the
    // asset files. In the Subset case the keys coincide and the map keeps its size.
    QMap<QString, QByteArray> expected = PACKAGE_FILES;
    for (auto file = assetFiles.begin(); file != assetFiles.end(); ++file)
        expected.insert(file.key(), file.value());
    const QUrl base = QUrl::fromLocalFile(output + '/');
    // An empty assetConfigurationPath means no asset document was written, and an empty byte array
    // tells the reader there is none.
    const QByteArray assetJson = result.assetConfigurationPath.isEmpty() ? QByteArray() : readFile(result.assetConfigurationPath);
    const TPackageConfigurationReader reader(readFile(result.packageConfigurationPath), assetJson, base, base, builtInSettings());
    ASSERT_TRUE(reader.initializedSuccessfully());
    EXPECT_EQ(reader.rawPackageJsonData(), result.packageJson);
    EXPECT_EQ(reader.rawAssetJsonData(), result.assetJson);
    // Without an asset document the asset version set on the publication does not show, and A?
    // stands in its place.
    EXPECT_EQ(reader.combinedPackageAndAssetVersion(), testCase.assets == EAssets::None ? "P1.4 A?" : "P1.4 A27");
    EXPECT_EQ(reader.relativeExecutablePath(), "bin/quillon");
    EXPECT_EQ(reader.executableParameters(), publication.parameters);
    EXPECT_EQ(reader.clientGeneration(), EClientGeneration::Second);
    EXPECT_EQ(reader.clientVariant(), EClientVariant::Beta);

    // The package document alone lists exactly the files that did not go to the assets.
    const TPackageConfigurationReader packageOnly(result.packageJson, QByteArray(), base, base, builtInSettings());
    ASSERT_TRUE(packageOnly.initializedSuccessfully());
    QStringList packagePaths;
    for (const TFileInPackage& file : packageOnly.containedFiles())
        packagePaths.append(file.relativeLocalPath());
    QStringList expectedPackagePaths;
    for (const QString& path : PACKAGE_FILES.keys()) {
        if (!publication.assetPaths.contains(path))
            expectedPackagePaths.append(path);
    }
    // The test expects the reader to list the files in path order.
    std::sort(expectedPackagePaths.begin(), expectedPackagePaths.end());
    EXPECT_EQ(packagePaths, expectedPackagePaths);

    const TChunkInPackageVector& chunks = reader.containedChunks();
    // The result lists its chunks in the order the combined documents index them, so
    // result.chunks[i] and chunks[i] are the same chunk.
    ASSERT_EQ(result.chunks.size(), chunks.size());
    // Package chunks come first: the package document alone holds packageChunkCount of them, and
    // asset chunks follow at higher indices.
    EXPECT_EQ(std::size_t(result.packageChunkCount), packageOnly.containedChunks().size());
    QSet<QByteArray> chunkHashes;
    QSet<QString> referencedFiles;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        chunkHashes.insert(chunks[index].unpackedFileMetadata().fileHash());
        referencedFiles.insert(chunks[index].fileUrl().toLocalFile());
        EXPECT_EQ(result.chunks[index].filePath, chunks[index].fileUrl().toLocalFile());
        // LzmaWhereSmaller keeps the LZMA frame only where it is smaller than the plain bytes.
        // Otherwise Lzma always marks a chunk for unpacking and Raw never does.
        if (testCase.storage == EChunkStorage::LzmaWhereSmaller) {
            const bool smaller = chunks[index].packedFileMetadata().fileSize() < chunks[index].unpackedFileMetadata().fileSize();
            EXPECT_EQ(chunks[index].unpackAfterDownload(), smaller) << "framed where the frame is smaller, else stored";
        } else {
            EXPECT_EQ(chunks[index].unpackAfterDownload(), testCase.storage == EChunkStorage::Lzma);
        }
    }
    // Comparing distinct unpacked hashes with the list length shows that no content is listed
    // twice. That holds even though LEVEL is in three files and the zeros cut into identical
    // pieces.
    EXPECT_EQ(chunkHashes.size(), int(chunks.size())) << "a chunk is listed twice";

    ASSERT_EQ(reader.containedFiles().size(), std::size_t(expected.size()));
    bool someFileHasSeveralChunks = false;
    for (const TFileInPackage& file : reader.containedFiles()) {
        const QString path = file.relativeLocalPath();
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(expected.contains(path));
        const QByteArray& content = expected.value(path);
        EXPECT_EQ(file.unpackedFileMetadata(), TFileMetadata(quint64(content.size()), sha256(content)));
        // lib/tool.sh is executable only through executableFiles; the other two through the owner
        // execute bit that writeTree set.
        EXPECT_EQ(file.isExecutable(), path == "bin/quillon" || path == "lib/plugin.so" || path == "lib/tool.sh");

        QByteArray joined;
        for (int index : file.chunks()) {
            ASSERT_GE(index, 0);
            ASSERT_LT(std::size_t(index), chunks.size());
            // A file of the package alone may use only chunk indices below packageChunkCount, so
            // the package document works without the asset one. Asset files may reuse package
            // chunks.
            if (!assetFiles.contains(path)) {
                EXPECT_LT(index, result.packageChunkCount) << "a package file names an asset chunk";
            }
            // The file's chunks, joined in their listed order, must give back its content exactly.
            joined += unpackedChunk(chunks[std::size_t(index)]);
        }
        EXPECT_TRUE(joined == content);
        someFileHasSeveralChunks = someFileHasSeveralChunks || file.chunks().size() > 1;

        // fullChunk has an empty URL for every file without a whole-file chunk, which includes
        // data/zeros.bin in every case.
        const bool wholeFile = testCase.wholeFileChunks && path != "data/zeros.bin";
        EXPECT_EQ(file.fullChunk().fileUrl().isEmpty(), !wholeFile);
        if (wholeFile) {
            // A whole-file chunk is a stored file as well, so it joins the referenced set that is
            // compared with the chunks directory below.
            referencedFiles.insert(file.fullChunk().fileUrl().toLocalFile());
            EXPECT_TRUE(unpackedChunk(file.fullChunk()) == content);
        }
    }
    // LEVEL has 20000 bytes, so averages of 512 and 1024 cut it into several chunks, while at 8
    // MiB no file is cut. Hence the test expects several chunks exactly when the average is below
    // 10000.
    EXPECT_EQ(someFileHasSeveralChunks, testCase.average < 20000 / 2);

    // Every stored chunk file is named by a document, each by its unpacked hash, once.
    QSet<QString> storedFiles;
    for (const QString& name : QDir(output + "/chunks").entryList(QDir::Files | QDir::Hidden))
        storedFiles.insert(output + "/chunks/" + name);
    // Compared as sets: a stored file that no document names fails, and so does a named file that
    // was never stored.
    EXPECT_EQ(storedFiles, referencedFiles);

    // Served from a directory, the same documents name chunk URLs below the server's.
    const QUrl served("http://127.0.0.1:8080/cdn/");
    // The same documents read against an HTTP base. Each chunk URL is the base, then chunks/, then
    // the hex of the chunk's unpacked hash.
    const TPackageConfigurationReader remote(result.packageJson, result.assetJson, served, served, builtInSettings());
    ASSERT_FALSE(remote.containedChunks().empty());
    const TChunkInPackage& first = remote.containedChunks().front();
    EXPECT_EQ(first.fileUrl().toString(),
        "http://127.0.0.1:8080/cdn/chunks/" + QString::fromLatin1(first.unpackedFileMetadata().fileHash().toHex()));
}

// The cases cover one chunk per file with LZMA, small chunks with a separate asset directory, raw
// small chunks with an asset subset and whole-file chunks, and LZMA or LZMA-where-smaller with
// whole-file chunks. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Publications, TPublisherRoundTrip,
    ::testing::Values(TPublishCase {"LzmaOneChunkPerFile", 8 * 1024 * 1024, EChunkStorage::Lzma, EAssets::None, false},
        TPublishCase {"LzmaSmallChunksWithAssetDirectory", 512, EChunkStorage::Lzma, EAssets::SecondDirectory, false},
        TPublishCase {"RawSmallChunksWithAssetSubset", 512, EChunkStorage::Raw, EAssets::Subset, true},
        TPublishCase {"LzmaSmallChunksWithWholeFiles", 1024, EChunkStorage::Lzma, EAssets::SecondDirectory, true},
        TPublishCase {"LzmaWhereSmallerWithWholeFiles", 1024, EChunkStorage::LzmaWhereSmaller, EAssets::SecondDirectory, true}),
    [](const ::testing::TestParamInfo<TPublishCase>& info) { return std::string(info.param.name); });

TEST(TPublisher, CutsLargeFilesWhereTheInstalledFileScanCuts)
{
    const QString source = TTestHome::makeDirectory("source");
    const QString output = TTestHome::makeDirectory("cdn");
    const QByteArray large = pseudoRandomBytes(40 * 1024 * 1024, 5);
    writeTree(source, {{"client", large}});
    // The average chunk size is left at the publisher's default. The test expects the same cuts as
    // splitIntoChunks at 8 * 1024 * 1024 over the same 40 MiB file.
    TPublishOptions options;
    options.storage = EChunkStorage::Raw;
    TPublication publication;
    publication.source = source;
    publication.executable = "client";
    TPublisher(options).publish(publication, output);

    const QUrl base = QUrl::fromLocalFile(output + '/');
    const TPackageConfigurationReader reader(readFile(output + "/package.json"), QByteArray(), base, base, builtInSettings());
    ASSERT_TRUE(reader.initializedSuccessfully());
    std::vector<QByteArray> published;
    for (int index : reader.containedFiles().at(0).chunks())
        published.push_back(reader.containedChunks().at(std::size_t(index)).unpackedFileMetadata().fileHash());
    std::vector<QByteArray> scanned;
    splitIntoChunks(8 * 1024 * 1024, (source + "/client").toStdString(),
        [&](unsigned char* piece, unsigned long length) {
            scanned.push_back(sha256(QByteArray(reinterpret_cast<char*>(piece), int(length))));
        });
    // More than one chunk shows that the file really was cut, so the equal hash lists compare real
    // cut points.
    EXPECT_GT(published.size(), std::size_t(1));
    EXPECT_EQ(published, scanned);
}

TEST(TPublisher, RepublishingKeepsChunkFilesAndRefusesToReplaceThem)
{
    const QString source = TTestHome::makeDirectory("source");
    const QString output = TTestHome::makeDirectory("cdn");
    writeTree(source, {{"client", pseudoRandomBytes(3000, 6)}, {"data", pseudoRandomBytes(5000, 7)}});
    TPublication publication;
    publication.source = source;
    publication.executable = "client";
    TPublishOptions options;
    options.averageChunkSize = 512;
    const TPublishResult first = TPublisher(options).publish(publication, output);
    // With the same options and source, a second publish into the same output gives the same
    // package document.
    EXPECT_EQ(TPublisher(options).publish(publication, output).packageJson, first.packageJson);

    // Raw chunks under the names of the framed ones would break the first document.
    options.storage = EChunkStorage::Raw;
    // The loop after it checks that every chunk file of the first publication still has its packed
    // size, so the refused publish replaced none of them.
    EXPECT_THROW(TPublisher(options).publish(publication, output), std::runtime_error);
    for (const TPublishedChunk& chunk : first.chunks)
        EXPECT_EQ(readFile(chunk.filePath).size(), int(chunk.packedSize));
}

TEST(TPublisher, RefusesPublicationsTheLauncherWouldReject)
{
    struct TCase
    {
        const char* name;
        QMap<QString, QByteArray> packageFiles;
        QMap<QString, QByteArray> assetFiles;
        QStringList assetPaths;
        QString executable;
        // missingSource points the publication at a path below the source directory that was never
        // made.
        bool missingSource;
    };
    const QMap<QString, QByteArray> client {{"client", "x"}};
    // Each case breaks one rule and must be refused with std::invalid_argument: a bad executable
    // path, a marker file at the root, a path in both sources, an unknown asset path, or a missing
    // source.
    const std::vector<TCase> cases {
        {"executable that is no file of the package", client, {}, {}, "bin/client", false},
        {"executable outside the package", client, {}, {}, "../client", false},
        {"absolute executable", client, {}, {}, "/client", false},
        {"marker file at the root", {{"client", "x"}, {"package.json", "{}"}}, {}, {}, "client", false},
        {"patch request marker at the root", {{"client", "x"}, {"FORCE_PATCH", ""}}, {}, {}, "client", false},
        {"path in both sources", {{"client", "x"}, {"a/b", "1"}}, {{"a/b", "2"}}, {}, "client", false},
        {"asset path not in the source", client, {}, {"missing"}, "client", false},
        {"missing source directory", client, {}, {}, "client", true},
    };
    for (const TCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString source = TTestHome::makeDirectory("source");
        const QString assetSource = TTestHome::makeDirectory("asset-source");
        writeTree(source, testCase.packageFiles);
        writeTree(assetSource, testCase.assetFiles);
        TPublication publication;
        publication.source = testCase.missingSource ? source + "/absent" : source;
        // assetSource is set only for a case with asset files, so the other cases publish from the
        // package source alone.
        if (!testCase.assetFiles.isEmpty())
            publication.assetSource = assetSource;
        publication.assetPaths = testCase.assetPaths;
        publication.executable = testCase.executable;
        EXPECT_THROW(TPublisher().publish(publication, TTestHome::makeDirectory("cdn")), std::invalid_argument);
    }
    // A marker name below the root is an ordinary file.
    const QString source = TTestHome::makeDirectory("source");
    writeTree(source, {{"client", "x"}, {"sub/package.json", "{}"}});
    TPublication publication;
    publication.source = source;
    publication.executable = "client";
    const TPublishResult result = TPublisher().publish(publication, TTestHome::makeDirectory("cdn"));
    // Empty base URLs suffice here, since only the document's acceptance is checked.
    EXPECT_TRUE(TPackageConfigurationReader(result.packageJson, {}, QUrl(), QUrl(), builtInSettings()).initializedSuccessfully());
}

TEST(TPublisher, PathsAreRelativeToTheSourceAndTheExecutableMayBeLeftOut)
{
    // A relative source directory, as one is given on a command line.
    const QString home = TTestHome::makeDirectory("relative");
    writeTree(home + "/src", {{"client", "x"}, {"data/a.bin", "a"}});
    // This changes the current directory for the rest of the process, and the relative source
    // "src" resolves against it.
    ASSERT_TRUE(QDir::setCurrent(home));
    // An empty executable is accepted; the reader then returns an empty executable path.
    for (const QString executable : {"client", ""}) {
        SCOPED_TRACE(executable.toStdString());
        TPublication publication;
        publication.source = "src";
        publication.executable = executable;
        const TPublishResult result = TPublisher().publish(publication, TTestHome::makeDirectory("cdn"));
        const TPackageConfigurationReader reader(result.packageJson, {}, QUrl(), QUrl(), builtInSettings());
        ASSERT_TRUE(reader.initializedSuccessfully());
        QStringList paths;
        for (const TFileInPackage& file : reader.containedFiles())
            paths << file.relativeLocalPath();
        // Paths are relative to src, not to the current directory.
        EXPECT_EQ(paths, (QStringList {"client", "data/a.bin"}));
        EXPECT_EQ(reader.relativeExecutablePath(), executable);
    }
}

TEST(TLauncherConfigurationDocument, DocumentReadsBackWithPackagesBuildsAndAddresses)
{
    TLauncherConfigurationDocument configuration;
    // Entry fields, in order: name, directory name, logo link, install automatically, and builds
    // of operating system, architecture, package address and assets address.
    configuration.launcher = TLauncherConfigurationDocument::TPackageEntry {
        "Launcher", "Launcher", "", false, {{"linux", "x86_64", "launcher/package.json", ""}}};
    configuration.packages = {
        {"Quillon", "Quillon", "https://www.example/quillon", true,
            {{"windows", "x86_64", "win/package.json", ""},
                {"linux", "x86_64", "http://127.0.0.1:9000/cdn/quillon/package.json", "quillon/assets.json"}}},
        {"Preview", "QuillonPreview", "", false, {}},
    };
    configuration.hardwareSurvey = "http://127.0.0.1:9000/survey";
    configuration.hints = "http://127.0.0.1:9000/hints.json";
    configuration.funnel = "http://127.0.0.1:9000/funnel";
    configuration.preventDefaultAutostart = true;
    configuration.showPackageNames = true;
    const QString path = TTestHome::makeDirectory("cdn") + "/launcher/launcher.json";
    configuration.writeTo(path);

    const QUrl base("http://127.0.0.1:9000/cdn/");
    const TLauncherConfigurationReader reader(readFile(path), base);
    ASSERT_TRUE(reader.initializedSuccessfully());
    // The raw JSON the reader keeps equals toJson, so writeTo writes exactly those bytes.
    EXPECT_EQ(reader.rawJsonData(), configuration.toJson());
    ASSERT_TRUE(reader.launcherPackage());
    EXPECT_EQ(reader.launcherPackage()->packageName(), "Launcher");
    ASSERT_EQ(reader.launcherPackage()->builds().size(), 1u);
    // A relative build address resolves against the base, while the absolute one in Quillon's
    // linux build stays as given.
    EXPECT_EQ(reader.launcherPackage()->builds()[0]->packageUrl(), QUrl("http://127.0.0.1:9000/cdn/launcher/package.json"));

    ASSERT_EQ(reader.packages().size(), 2u);
    const TPackage& quillon = *reader.packages()[0];
    EXPECT_EQ(quillon.packageName(), "Quillon");
    // The reader's directory name carries an .app suffix that the document's entry does not.
    EXPECT_EQ(quillon.directoryName(), "Quillon.app");
    EXPECT_EQ(quillon.logoLinkTarget(), QUrl("https://www.example/quillon"));
    EXPECT_TRUE(quillon.isInstallAutomatically());
    ASSERT_EQ(quillon.builds().size(), 2u);
    EXPECT_EQ(quillon.builds()[0]->operatingSystem(), EOperatingSystem::Windows);
    EXPECT_TRUE(quillon.builds()[0]->assetsUrl().isEmpty());
    // The builds for linux / x86_64 are the ones this machine picks.
    const TPackageBuild* build = quillon.findBuildMatchingLocalArchitectureAndOS();
    // The test assumes a linux x86_64 machine, where the Windows build is passed over and the
    // second build is found.
    ASSERT_EQ(build, quillon.builds()[1].get());
    EXPECT_EQ(build->packageUrl(), QUrl("http://127.0.0.1:9000/cdn/quillon/package.json"));
    EXPECT_EQ(build->assetsUrl(), QUrl("http://127.0.0.1:9000/cdn/quillon/assets.json"));
    EXPECT_TRUE(reader.launcherPackage()->findBuildMatchingLocalArchitectureAndOS());

    const TPackage& preview = *reader.packages()[1];
    EXPECT_EQ(preview.directoryName(), "QuillonPreview.app");
    EXPECT_TRUE(preview.builds().empty());
    EXPECT_FALSE(preview.isInstallAutomatically());

    EXPECT_EQ(reader.hardwareSurveyUrl(), QUrl("http://127.0.0.1:9000/survey"));
    EXPECT_EQ(reader.hintsUrl(), QUrl("http://127.0.0.1:9000/hints.json"));
    EXPECT_EQ(reader.funnelUrl(), QUrl("http://127.0.0.1:9000/funnel"));
    EXPECT_TRUE(reader.preventDefaultAutostart());
    EXPECT_TRUE(reader.showPackageNames());

    // Without the optional parts the document still reads, with nothing made up.
    TLauncherConfigurationDocument minimal;
    minimal.packages = {{"Quillon", "Quillon", "", false, {{"linux", "x86_64", "q/package.json", ""}}}};
    const TLauncherConfigurationReader minimalReader(minimal.toJson(), base);
    ASSERT_TRUE(minimalReader.initializedSuccessfully());
    // Without a launcher entry, addresses, logo link or autostart flag, the reader gives null,
    // empty URLs and false.
    EXPECT_FALSE(minimalReader.launcherPackage());
    EXPECT_TRUE(minimalReader.hintsUrl().isEmpty());
    EXPECT_TRUE(minimalReader.hardwareSurveyUrl().isEmpty());
    EXPECT_TRUE(minimalReader.funnelUrl().isEmpty());
    EXPECT_TRUE(minimalReader.packages()[0]->logoLinkTarget().isEmpty());
    EXPECT_FALSE(minimalReader.preventDefaultAutostart());
}

TEST(TLauncherConfigurationDocument, RefusesDirectoryNamesThatAreNotPlainNames)
{
    // An empty name, one with a slash, one with a backslash and .., and .. alone are each refused
    // by toJson with std::invalid_argument.
    for (const char* name : {"", "a/b", "..\\up", ".."}) {
        TLauncherConfigurationDocument configuration;
        configuration.packages = {{"Quillon", name, "", false, {}}};
        EXPECT_THROW(configuration.toJson(), std::invalid_argument) << name;
    }
}

}
