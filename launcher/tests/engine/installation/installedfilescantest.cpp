/*
 * Tests the scan that compares an installed directory with the installed and server package
 * configurations and decides which chunks of each file must still be downloaded. The fixture
 * publishes file trees with the publisher to obtain real configurations and writes the old tree
 * into a fresh installation directory. It runs the scan either through a package installation or
 * directly with a chosen saved-chunk memory, then replays the listed downloads from the target
 * contents. Finally it checks that every file ends up byte for byte as published. The cases cover
 * reordered and shifted chunks, whole-file fallbacks, fast scans, failed moves under a file-size
 * limit, executable bits, empty files, symbolic links, rejected configurations and names that a
 * case-folding file system merges.
 */
#include "engine/installation/chunkedfileinpackage.h"
#include "engine/installation/filetodownload.h"
#include "engine/installation/installedfilescan.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/package/package.h"
#include "engine/installation/packagedifference.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/packageinstallation.h"
#include "shared/codec/chunker.h"
#include "publish/publisher.h"
#include "support/gamespartition.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QStringList>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace korva::launcher;
using namespace korva::publish;
using namespace korva::testing;

namespace {

const int MiB = 1024 * 1024;

// Writes each entry of the map under root at its relative path, in key order.
void writeTree(const QString& root, const QMap<QString, QByteArray>& files)
{
    for (auto file = files.begin(); file != files.end(); ++file)
        writeFile(root + '/' + file.key(), file.value());
}

// A large file of several 8 MiB pieces, made once per test process, and its pieces as
// the chunker cuts them: the scan finds a chunk again only at those cuts.
struct TLargeFile
{
    // The whole 40 MiB content; the tests build new files from it by rejoining pieces.
    QByteArray bytes;
    // Pieces in the order the chunker emitted them, so join({0, 1, ...}) lays them out as they
    // were cut.
    std::vector<QByteArray> pieces;

    static const TLargeFile& get()
    {
        // A function-local static is initialised exactly once, even when reached from several
        // threads, so the file is written and split only once per test process.
        static const TLargeFile file = [] {
            TLargeFile made;
            // Fixed seed 7, so every run of the process sees the same bytes and therefore the same
            // cuts.
            made.bytes = pseudoRandomBytes(40 * MiB, 7);
            const QString path = TTestHome::makeDirectory("large-file") + "/large.bin";
            writeFile(path, made.bytes);
            // Each piece is copied into a QByteArray of its own from the chunker's buffer and
            // length.
            splitIntoChunks(8 * MiB, path.toStdString(), [&](unsigned char* data, unsigned long length) {
                made.pieces.emplace_back(reinterpret_cast<const char*>(data), int(length));
            });
            return made;
        }();
        return file;
    }

    // Concatenates pieces by index, for example join({1, 0, 2, 3}) swaps the first two. at()
    // throws on an index past the last piece.
    QByteArray join(const std::vector<int>& order) const
    {
        QByteArray joined;
        for (int index : order)
            joined += pieces.at(size_t(index));
        return joined;
    }
};

struct TPublishSettings
{
    // Relative paths the publisher is told to mark executable.
    QStringList executableFiles;
    // Chooses the files published with a whole-file chunk; empty means none.
    std::function<bool(const QString&)> wholeFileChunk;
    // The default equals the 8 MiB average at which TLargeFile is cut, so published chunks line up
    // with its pieces.
    unsigned long averageChunkSize = 8 * MiB;
};

class InstalledFileScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Directories are named after the running test, so no two tests share files.
        const QString name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        root = TTestHome::makeDirectory("scan-" + name);
        helper = std::make_shared<TLauncherFilesystemHelper>(TTestHome::makeDirectory("scan-executable-" + name));
        package = std::make_shared<TPackage>(1, QJsonObject {{"name", "Quillon"}}, QUrl("https://cdn.example/"));
    }

    // The configuration that the publisher makes of these files.
    TPackageConfigurationReader publish(const QMap<QString, QByteArray>& files, const TPublishSettings& settings = {})
    {
        // publications is incremented here, so every call gets fresh source-N and cdn-N
        // directories and version N. The second line reuses the already incremented value.
        const QString source = QStringLiteral("%1/source-%2").arg(root).arg(++publications);
        const QString output = QStringLiteral("%1/cdn-%2").arg(root).arg(publications);
        QDir().mkpath(source);
        writeTree(source, files);
        TPublishOptions options;
        options.storage = EChunkStorage::Raw;
        options.averageChunkSize = settings.averageChunkSize;
        TPublication publication;
        publication.source = source;
        publication.version = QString::number(publications);
        // Only a tree containing bin/client gets an executable, so other trees publish without
        // one.
        publication.executable = files.contains("bin/client") ? QStringLiteral("bin/client") : QString();
        publication.executableFiles = settings.executableFiles;
        publication.wholeFileChunk = settings.wholeFileChunk;
        const TPublishResult result = TPublisher(options).publish(publication, output);
        TPackageConfigurationReader reader(result.packageJson, QByteArray(), QUrl("https://cdn.example/p/package.json"), QUrl(),
            *helper->launcherSettings());
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_TRUE(reader.initializedSuccessfully());
        return reader;
    }

    QString installationDirectory(const QString& name) const { return root + "/" + name + ".app"; }

    // Goes through the package installation's own difference search, so the scan runs with the
    // settings an installation uses, including its default saved-chunk memory.
    TPackageDifference scan(const QString& directory, const TPackageConfigurationReader& installed,
        const TPackageConfigurationReader& server, bool fastScan)
    {
        TPackageInstallation run(package, helper);
        run.setInstallationBaseDirectory(QDir(directory));
        return run.FindDifferencesBetweenLocalPackageAndServerPackage(QDir(directory), helper, server, installed, fastScan);
    }

    // The scan on its own, with the memory in which each worker may keep the chunks
    // that it saves aside (beyond it they wait in a temporary file).
    TPackageDifference scanWithMemory(const QString& directory, const TPackageConfigurationReader& installed,
        const TPackageConfigurationReader& server, bool fastScan, TFileSize savedChunkMemory)
    {
        // Builds the scan directly so setSavedChunkMemory can be applied before run(). Files to
        // remove come from the static comparison of the two configurations, mirroring what scan()
        // returns.
        const auto scan = TInstalledFileScan::create(QDir(directory), helper, server.containedFiles(),
            server.containedChunks(), installed.containedFiles(), installed.containedChunks(), fastScan);
        scan->setSavedChunkMemory(savedChunkMemory);
        TPackageDifference difference;
        difference.filesToRemove = TInstalledFileScan::findFilesToRemove(server, installed);
        difference.filesToDownload = scan->run();
        return difference;
    }

    // Writes what the downloader would fetch: the listed chunks at their offsets.
    static void applyDownloads(const QString& directory, const TPackageDifference& difference, const QMap<QString, QByteArray>& target)
    {
        // Stands in for the downloader: for each listed file it writes only the requested chunks,
        // copied from the target contents, at their offsets.
        for (const TFileToDownload& file : difference.filesToDownload) {
            const QString path = directory + "/" + file.fileData().relativeLocalPath();
            const QByteArray& content = target.value(file.fileData().relativeLocalPath());
            QDir().mkpath(QFileInfo(path).absolutePath());
            // ReadWrite does not truncate, so bytes the scan kept or moved stay in place and only
            // the listed chunks are overwritten.
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::ReadWrite)) << path.toStdString();
            std::vector<quint64> offsets;
            // Chunk offsets are running sums of the unpacked sizes; chunks of 8, 9 and 10 MiB
            // start at 0, 8 and 17 MiB.
            quint64 offset = 0;
            for (const TChunkInPackage& chunk : file.fileData().chunks()) {
                offsets.push_back(offset);
                offset += chunk.unpackedFileMetadata().fileSize();
            }
            for (int position : file.chunksToDownload()) {
                const quint64 size = file.fileData().chunks().at(size_t(position)).unpackedFileMetadata().fileSize();
                ASSERT_TRUE(out.seek(qint64(offsets[size_t(position)])));
                ASSERT_EQ(out.write(content.mid(int(offsets[size_t(position)]), int(size))), qint64(size));
            }
        }
    }

    // Returns an empty list both for a file without an entry and for one with nothing to fetch;
    // entryOf tells these apart.
    static std::vector<int> positionsOf(const TPackageDifference& difference, const QString& path)
    {
        for (const TFileToDownload& file : difference.filesToDownload) {
            if (file.fileData().relativeLocalPath() == path)
                return file.chunksToDownload();
        }
        return {};
    }

    static const TFileToDownload* entryOf(const TPackageDifference& difference, const QString& path)
    {
        for (const TFileToDownload& file : difference.filesToDownload) {
            if (file.fileData().relativeLocalPath() == path)
                return &file;
        }
        return nullptr;
    }

    // The chunks of the new file whose contents the old file does not hold.
    static int chunksMissingFrom(const TPackageConfigurationReader& server, const TPackageConfigurationReader& installed,
        const QString& path)
    {
        // Counts the new file's chunks whose unpacked hash appears in none of the old file's
        // chunks. The old chunks {0,1,2} against the new {0,2,2,1} give 0, and with no old file
        // every chunk counts.
        QSet<QByteArray> present;
        const auto old = installed.findFileByRelativePath(path);
        if (old != installed.containedFiles().end()) {
            for (int index : old->chunks())
                present.insert(installed.containedChunks().at(size_t(index)).unpackedFileMetadata().fileHash());
        }
        int missing = 0;
        // Each position counts separately, so a missing content used twice adds 2.
        for (int index : server.findFileByRelativePath(path)->chunks())
            missing += present.contains(server.containedChunks().at(size_t(index)).unpackedFileMetadata().fileHash()) ? 0 : 1;
        return missing;
    }

    QString root;
    // Number of publish() calls so far, used for directory names and versions.
    int publications = 0;
    std::shared_ptr<TLauncherFilesystemHelper> helper;
    std::shared_ptr<TPackage> package;
};

TEST_F(InstalledFileScanTest, KeepsWhatTheInstalledFilesHoldAndListsTheRest)
{
    const TLargeFile& large = TLargeFile::get();
    // At least four pieces, because the cases below join indices up to 3.
    ASSERT_GE(large.pieces.size(), 4u);
    const int last = int(large.pieces.size()) - 1;
    ASSERT_GT(large.pieces[size_t(last)].size(), 8 * MiB) << "a chunk must be longer than the blocks it is moved in";
    std::vector<int> all;
    for (int index = 0; index <= last; ++index)
        all.push_back(index);
    // Every piece in reverse order, which moves almost every chunk away from its old offset.
    std::vector<int> reversed(all.rbegin(), all.rend());

    QByteArray changed = large.bytes;
    // Overwrites 4096 bytes starting 1000 bytes into piece 2, so the change stays inside one
    // region of the file.
    changed.replace(int(large.pieces[0].size() + large.pieces[1].size() + 1000), 4096, pseudoRandomBytes(4096, 99));
    // One MiB in front shifts every later byte, so old chunks are found only at new offsets.
    const QByteArray inserted = pseudoRandomBytes(MiB, 11) + large.bytes;

    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    const std::vector<Case> cases {
        {"unchanged", large.bytes, large.bytes},
        {"changed in the middle", large.bytes, changed},
        {"bytes inserted at the front", large.bytes, inserted},
        {"first two chunks swapped", large.bytes, large.join({1, 0, 2, 3})},
        {"all chunks reversed", large.bytes, large.join(reversed)},
        {"shortened", large.bytes, large.join({0, 1})},
        {"one content twice", large.join({0, 1, 2}), large.join({0, 2, 2, 1})},
        {"grown at the end", large.join({0, 1}), large.join({0, 1, 2})},
        // The chunk moves by less than its size, over its own old place.
        {"pushed back by a new chunk", large.join({last}), large.join({1, last})},
    };

    struct Variant {
        const char* name;
        bool fastScan;
        std::optional<TFileSize> savedChunkMemory; // none: as the installation runs it
    };
    const std::vector<Variant> variants {
        {"normal scan", false, std::nullopt},
        {"normal scan, chunks saved in the temporary file", false, 0},
        {"normal scan, memory for one saved chunk", false, 16 * MiB},
        {"fast scan", true, std::nullopt},
    };

    const QByteArray smallOld = "the old read-me text\n";
    const QByteArray smallNew = "the new read-me text, a little longer\n";
    const QByteArray client = "#!/bin/sh\necho client\n";
    for (const Case& test : cases) {
        // obsolete.txt exists only in the old tree and new/fresh.txt only in the new one, while
        // bin/client is identical in both.
        const QMap<QString, QByteArray> oldFiles {
            {"data/game.bin", test.before}, {"readme.txt", smallOld}, {"bin/client", client}, {"obsolete.txt", "gone"}};
        const QMap<QString, QByteArray> newFiles {
            {"data/game.bin", test.after}, {"readme.txt", smallNew}, {"bin/client", client}, {"new/fresh.txt", "fresh"}};
        // Published once per case and shared by all variants. Each variant scans its own copy of
        // the old tree, named after the publication count and the variant index.
        const TPackageConfigurationReader installed = publish(oldFiles);
        const TPackageConfigurationReader server = publish(newFiles);
        for (size_t variant = 0; variant < variants.size(); ++variant) {
            const Variant& scanned = variants[variant];
            SCOPED_TRACE(std::string(test.name) + " (" + scanned.name + ")");
            const QString directory = installationDirectory(QStringLiteral("case-%1-%2").arg(publications).arg(variant));
            writeTree(directory, oldFiles);

            const TPackageDifference difference = scanned.savedChunkMemory
                ? scanWithMemory(directory, installed, server, scanned.fastScan, *scanned.savedChunkMemory)
                : scan(directory, installed, server, scanned.fastScan);

            // Only the count of fetched positions is compared, because with repeated or moved
            // contents the exact positions depend on which copy the scan reuses.
            EXPECT_EQ(int(positionsOf(difference, "data/game.bin").size()), chunksMissingFrom(server, installed, "data/game.bin"));
            // An unchanged executable needs no download, so it has no entry at all.
            EXPECT_EQ(entryOf(difference, "bin/client"), nullptr);
            // Both small files are a single chunk, so a changed or new one fetches exactly
            // position 0.
            EXPECT_EQ(positionsOf(difference, "readme.txt"), std::vector<int> {0});
            EXPECT_EQ(positionsOf(difference, "new/fresh.txt"), std::vector<int> {0});
            ASSERT_EQ(difference.filesToRemove.size(), 1u);
            EXPECT_EQ(difference.filesToRemove[0].relativeLocalPath(), "obsolete.txt");
            EXPECT_TRUE(QFile::exists(directory + "/obsolete.txt")) << "the run removes obsolete files, not the scan";

            // After replaying the downloads every new file must match exactly, which proves the
            // kept chunks were moved to the right offsets.
            applyDownloads(directory, difference, newFiles);
            for (auto file = newFiles.begin(); file != newFiles.end(); ++file)
                EXPECT_TRUE(readFile(directory + "/" + file.key()) == file.value()) << file.key().toStdString();
        }
    }
}

TEST_F(InstalledFileScanTest, FilesWithNothingReusableAreDeletedAndFetchedWholeOrByChunk)
{
    const TLargeFile& large = TLargeFile::get();
    const QByteArray other = pseudoRandomBytes(20 * MiB, 5);
    struct Case {
        const char* name;
        QString path;
        QByteArray before; // empty: not installed
        QByteArray after;
        bool wholeFileUrl;
        bool expectWhole;
    };
    const std::vector<Case> cases {
        {"small file changed, whole-file URL", "small-url.txt", "old", "new", true, true},
        {"small file changed, no whole-file URL", "small.txt", "old", "new", false, false},
        {"large file missing, whole-file URL", "missing-url.bin", {}, large.join({0, 1}), true, true},
        {"large file missing, no whole-file URL", "missing.bin", {}, large.join({0, 1}), false, false},
        {"large file with nothing in common", "replaced.bin", other, large.join({0, 1}), false, false},
    };
    QMap<QString, QByteArray> oldFiles;
    QMap<QString, QByteArray> newFiles;
    QSet<QString> withUrl;
    for (const Case& test : cases) {
        // An empty before leaves the file out of the old tree, so it is missing on disk.
        if (!test.before.isEmpty())
            oldFiles.insert(test.path, test.before);
        newFiles.insert(test.path, test.after);
        if (test.wholeFileUrl)
            withUrl.insert(test.path);
    }
    const TPackageConfigurationReader installed = publish(oldFiles);
    const TPackageConfigurationReader server
        = publish(newFiles, {{}, [withUrl](const QString& path) { return withUrl.contains(path); }});
    const QString directory = installationDirectory("fallback");
    writeTree(directory, oldFiles);

    const TPackageDifference difference = scan(directory, installed, server, false);

    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const TFileToDownload* entry = entryOf(difference, test.path);
        ASSERT_NE(entry, nullptr);
        const size_t chunkCount = server.findFileByRelativePath(test.path)->chunks().size();
        // A whole-file fetch is expected as a single chunk whose URL is the server file's
        // full-chunk URL. Otherwise the entry keeps the server's chunk list.
        if (test.expectWhole) {
            ASSERT_EQ(entry->fileData().chunks().size(), 1u);
            EXPECT_EQ(entry->fileData().chunks()[0].fileUrl(), server.findFileByRelativePath(test.path)->fullChunk().fileUrl());
        } else {
            EXPECT_EQ(entry->fileData().chunks().size(), chunkCount);
        }
        // Nothing is reusable, so every chunk of the entry is listed.
        EXPECT_EQ(entry->chunksToDownload().size(), entry->fileData().chunks().size());
        EXPECT_FALSE(QFile::exists(directory + "/" + test.path)) << "nothing reusable is deleted";
    }
}

TEST_F(InstalledFileScanTest, FastScanTakesTheInstalledChunkListForTheContents)
{
    const TLargeFile& large = TLargeFile::get();
    const QMap<QString, QByteArray> files {{"data/game.bin", large.join({0, 1, 2})}};
    const TPackageConfigurationReader installed = publish(files);
    const QString directory = installationDirectory("fast");
    // Changed on disk behind the installed configuration's back.
    writeTree(directory, {{"data/game.bin", large.join({2, 1, 0})}});

    // Installed and server configurations are the same, so a fast scan sees nothing to do.
    EXPECT_TRUE(scan(directory, installed, installed, true).filesToDownload.empty());
    EXPECT_TRUE(readFile(directory + "/data/game.bin") == large.join({2, 1, 0})) << "a fast scan reads nothing";
    // Parentheses keep the braced initializer from being split by the macro's commas. The normal
    // scan reads the file and rebuilds 0,1,2 from chunks already on disk, so nothing is fetched.
    EXPECT_EQ(positionsOf(scan(directory, installed, installed, false), "data/game.bin"), (std::vector<int> {}))
        << "the normal scan moves the chunks back";
    EXPECT_TRUE(readFile(directory + "/data/game.bin") == large.join({0, 1, 2}));
}

// What quillon-publish --average promises: the installed list serves at any average,
// the scan's own cut only at 8 MiB.
TEST_F(InstalledFileScanTest, OfAPackageCutAtAnotherAverageOnlyTheFastScanKeepsTheChunksOfAChangedFile)
{
    // Flipping one bit at 1 MiB of a 2 MiB file cut at a 64 KiB average changes few chunks; the
    // asserts below allow one or two out of at least 16.
    const QByteArray before = pseudoRandomBytes(2 * MiB, 21);
    QByteArray after = before;
    after[MiB] = char(after[MiB] ^ 1);
    const TPublishSettings smallChunks {{}, {}, 64 * 1024};
    const TPackageConfigurationReader installed = publish({{"data/game.bin", before}}, smallChunks);
    const TPackageConfigurationReader server = publish({{"data/game.bin", after}}, smallChunks);
    const int chunkCount = int(server.findFileByRelativePath("data/game.bin")->chunks().size());
    const int changed = chunksMissingFrom(server, installed, "data/game.bin");
    ASSERT_GE(chunkCount, 16);
    ASSERT_GE(changed, 1);
    ASSERT_LE(changed, 2);

    struct Case {
        const char* name;
        bool fastScan;
        int fetched;
    };
    // The fast scan fetches only the changed chunks. The normal scan fetches all of them, since
    // its own 8 MiB cut finds none of the 64 KiB chunks.
    for (const Case& test : {Case {"fast scan", true, changed}, Case {"normal scan", false, chunkCount}}) {
        SCOPED_TRACE(test.name);
        const QString directory = installationDirectory(QStringLiteral("average-%1").arg(test.fastScan));
        writeTree(directory, {{"data/game.bin", before}});

        const TPackageDifference difference = scan(directory, installed, server, test.fastScan);

        EXPECT_EQ(int(positionsOf(difference, "data/game.bin").size()), test.fetched);
        applyDownloads(directory, difference, {{"data/game.bin", after}});
        EXPECT_TRUE(readFile(directory + "/data/game.bin") == after);
    }
}

TEST_F(InstalledFileScanTest, FastScanReadsAFileWhoseSizeChanged)
{
    const TLargeFile& large = TLargeFile::get();
    const QByteArray installedBytes = large.join({0, 1, 2});
    const TPackageConfigurationReader installed = publish({{"data/game.bin", installedBytes}});
    struct Case {
        const char* name;
        QByteArray onDisk;
        std::vector<int> fetched;
    };
    const std::vector<Case> cases {
        {"cut short", installedBytes.left(large.pieces[0].size() + large.pieces[1].size() + 100), {2}},
        {"grown", installedBytes + pseudoRandomBytes(1000, 12), {}},
        {"a directory in its place", QByteArray(), {0, 1, 2}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString directory = installationDirectory(QStringLiteral("fast-%1").arg(test.name));
        if (test.onDisk.isEmpty())
            writeFile(directory + "/data/game.bin/inner.txt", "in the way");
        else
            writeTree(directory, {{"data/game.bin", test.onDisk}});

        const TPackageDifference difference = scan(directory, installed, installed, true);

        EXPECT_EQ(positionsOf(difference, "data/game.bin"), test.fetched);
        // When nothing is fetched the file must already equal the installed bytes, so a grown file
        // has to be cut back.
        if (test.fetched.empty()) {
            EXPECT_TRUE(readFile(directory + "/data/game.bin") == installedBytes);
        }
    }
}

// Limits the size up to which this process may write files, as a full disk would.
class TFileSizeLimit
{
public:
    // Lowers the soft limit on file size and ignores SIGXFSZ, so a write past the limit fails with
    // an error instead of ending the process. The hard limit is kept.
    explicit TFileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_previous;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Restores the old limit first, then the old signal handler, so the signal cannot stop the
    // process while the lowered limit still applies.
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
};

TEST_F(InstalledFileScanTest, AChunkWhoseMoveFailsIsFetched)
{
    const TLargeFile& large = TLargeFile::get();
    // The two pieces must differ in size, otherwise neither would be the longer one and the layout
    // below would not force a save aside.
    ASSERT_NE(large.pieces[0].size(), large.pieces[1].size());
    const int longer = large.pieces[0].size() > large.pieces[1].size() ? 0 : 1;
    const int shorter = 1 - longer;
    const rlim_t longerSize = rlim_t(large.pieces[size_t(longer)].size());
    const rlim_t shorterSize = rlim_t(large.pieces[size_t(shorter)].size());
    // The new layout puts the shorter chunk at the front, over the old place of the
    // longer one, which has to be saved aside first and then written behind it.
    const QByteArray before = large.join({longer, shorter});
    const QByteArray after = large.join({shorter, longer});
    const QMap<QString, QByteArray> newFiles {{"game.bin", after}};

    struct Case {
        const char* name;
        QByteArray onDisk;
        bool fastScan;
        rlim_t writeLimit;
        int fetchedPosition;
    };
    const std::vector<Case> cases {
        // The installed configuration promises both chunks, the file holds only the
        // first: the source of the chunk that goes to the front cannot be read.
        {"source cannot be read", large.pieces[size_t(longer)], true, RLIM_INFINITY, 0},
        {"overwritten source cannot be saved aside", before, false, longerSize - 1, 1},
        {"chunk cannot be written at its place", before, false, longerSize + shorterSize - 1, 1},
    };
    const TPackageConfigurationReader installed = publish({{"game.bin", before}});
    const TPackageConfigurationReader server = publish(newFiles);
    // Saved aside in the temporary file, which the limit also holds, or in memory.
    for (const TFileSize savedChunkMemory : {TFileSize(0), TInstalledFileScan::SAVED_CHUNK_MEMORY}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + (savedChunkMemory ? ", saved in memory" : ", saved in a file"));
            const QString directory = installationDirectory(QStringLiteral("move-%1-%2").arg(test.name).arg(savedChunkMemory));
            writeTree(directory, {{"game.bin", test.onDisk}});

            TPackageDifference difference;
            {
                // The limit applies only to the scan; the downloads and reads below run without
                // it.
                const TFileSizeLimit limit(test.writeLimit);
                difference = scanWithMemory(directory, installed, server, test.fastScan, savedChunkMemory);
            }

            // Exactly the chunk whose move failed is listed, and replaying it repairs the file.
            EXPECT_EQ(positionsOf(difference, "game.bin"), std::vector<int> {test.fetchedPosition});
            applyDownloads(directory, difference, newFiles);
            EXPECT_TRUE(readFile(directory + "/game.bin") == after);
        }
    }
}

TEST_F(InstalledFileScanTest, KeptExecutablesGetTheirBitsAndMissingEmptyFilesAreCreated)
{
    const TLargeFile& large = TLargeFile::get();
    const QMap<QString, QByteArray> files {{"bin/tool", "#!/bin/sh\n"}, {"bin/large-tool", large.join({0, 1})},
        {"empty.dat", QByteArray()}, {"logs/empty.log", QByteArray()}};
    // The installed tree has no empty files and holds the large tool's pieces in the order 1,0,
    // while the server order is 0,1.
    const TPackageConfigurationReader installed = publish({{"bin/tool", "#!/bin/sh\n"}, {"bin/large-tool", large.join({1, 0})}});
    // Both tools are published as executable files.
    const TPackageConfigurationReader server = publish(files, {{"bin/tool", "bin/large-tool"}, {}});
    const QString directory = installationDirectory("bits");
    writeTree(directory, {{"bin/tool", "#!/bin/sh\n"}, {"bin/large-tool", large.join({1, 0})}});

    const TPackageDifference difference = scan(directory, installed, server, false);

    // Nothing is downloaded: the large tool is rebuilt from its own chunks and the empty files are
    // created by the scan itself.
    EXPECT_TRUE(difference.filesToDownload.empty());
    for (const QString path : {"bin/tool", "bin/large-tool"})
        EXPECT_TRUE(QFile::permissions(directory + "/" + path) & QFileDevice::ExeOwner) << path.toStdString();
    for (const QString path : {"empty.dat", "logs/empty.log"}) {
        const QFileInfo info(directory + "/" + path);
        EXPECT_TRUE(info.isFile()) << path.toStdString();
        EXPECT_EQ(info.size(), 0);
    }
    EXPECT_TRUE(readFile(directory + "/bin/large-tool") == files.value("bin/large-tool"));
}

TEST_F(InstalledFileScanTest, NothingIsReadOrWrittenThroughASymbolicLink)
{
    const TLargeFile& large = TLargeFile::get();
    const QByteArray before = large.join({0, 1});
    const QMap<QString, QByteArray> oldFiles {{"small.txt", "same"}, {"large.bin", before}, {"data/inner.bin", before}};
    const QMap<QString, QByteArray> newFiles {{"small.txt", "same"}, {"large.bin", large.join({1, 0})},
        {"data/inner.bin", large.join({1, 0})}};
    const TPackageConfigurationReader installed = publish(oldFiles);
    const TPackageConfigurationReader server = publish(newFiles);

    // The outside copies equal the old contents, so following the links would find everything
    // reusable.
    const QString outside = root + "/outside";
    writeTree(outside, {{"small.txt", "same"}, {"large.bin", before}, {"data/inner.bin", before}});
    const QString directory = installationDirectory("links");
    QDir().mkpath(directory);
    ASSERT_TRUE(QFile::link(outside + "/small.txt", directory + "/small.txt"));
    ASSERT_TRUE(QFile::link(outside + "/large.bin", directory + "/large.bin"));
    ASSERT_TRUE(QFile::link(outside + "/data", directory + "/data"));

    // The second pass runs on what the first left: the links at file places are already gone,
    // while the data link is still there.
    for (const bool fastScan : {false, true}) {
        SCOPED_TRACE(fastScan ? "fast scan" : "normal scan");
        const TPackageDifference difference = scan(directory, installed, server, fastScan);

        for (const QString path : {"small.txt", "large.bin", "data/inner.bin"}) {
            const TFileToDownload* entry = entryOf(difference, path);
            ASSERT_NE(entry, nullptr) << path.toStdString();
            // Nothing behind a link counts as reusable, so every chunk is fetched.
            EXPECT_EQ(entry->chunksToDownload().size(), entry->fileData().chunks().size()) << path.toStdString();
            // The targets outside the installation must be unchanged after each pass.
            EXPECT_TRUE(readFile(outside + "/" + path) == oldFiles.value(path)) << path.toStdString();
        }
        EXPECT_FALSE(QFileInfo(directory + "/small.txt").isSymLink()) << "a link at the file's place is removed";
        EXPECT_FALSE(QFileInfo(directory + "/large.bin").isSymLink());
        EXPECT_TRUE(QFileInfo(directory + "/data").isSymLink()) << "a linked directory is left alone";
    }
}

TEST_F(InstalledFileScanTest, AnUninitialisedServerConfigurationRemovesNothing)
{
    const TPackageConfigurationReader installed = publish({{"a.txt", "a"}, {"b.txt", "b"}});
    // Malformed JSON leaves the reader uninitialised. Although a.txt and b.txt are not in it, the
    // scan must neither remove nor fetch anything.
    const TPackageConfigurationReader rejected("{ not json", QByteArray(), QUrl(), QUrl(), *helper->launcherSettings());
    const QString directory = installationDirectory("rejected");
    writeTree(directory, {{"a.txt", "a"}, {"b.txt", "b"}});

    const TPackageDifference difference = scan(directory, installed, rejected, false);

    EXPECT_TRUE(difference.filesToRemove.empty());
    EXPECT_TRUE(difference.filesToDownload.empty());
}

// Two names that the data folder's file system takes for one stop the scan before it
// touches anything: not even a file that it would delete for its other contents.
TEST_F(InstalledFileScanTest, NamesTheFileSystemTakesForOneStopTheScanBeforeItTouchesAFile)
{
    // Data/Readme.txt and Data/README.txt differ only in case, and a 1 MiB average cuts data.bin
    // into several chunks.
    const TPackageConfigurationReader server =
        publish({{"Data/Readme.txt", "lower"}, {"Data/README.txt", "upper"}, {"data.bin", pseudoRandomBytes(3 * MiB, 5)}},
            {{}, {}, 1 * MiB});
    const QMap<QString, QByteArray> before {{"data.bin", "other bytes"}, {"partial-package.json", "{}"}};

    // exFAT folds case. The twins are found before the workers start, on this thread,
    // which alone sees the partition.
    const QString folding = installationDirectory("twins");
    QDir().mkpath(folding);
    // The test is skipped where no such partition can be provided.
    const TGamesPartition partition(TGamesPartition::EFileSystem::ExFat, folding, 8);
    if (!partition.whyUnavailable().isEmpty())
        GTEST_SKIP() << "no games partition: " << partition.whyUnavailable().toStdString();
    writeTree(folding, before);
    // No installed configuration, so everything on disk would have to be read or replaced.
    const auto scan = TInstalledFileScan::create(
        QDir(folding), helper, server.containedFiles(), server.containedChunks(), {}, {}, false);
    // Files to remove are set before run(), and the check below expects the list to be emptied.
    scan->setFilesToRemove(publish({{"old.txt", "old"}}).containedFiles());

    EXPECT_TRUE(scan->run().empty());
    EXPECT_TRUE(scan->filesToRemove().empty());
    ASSERT_EQ(scan->nameTwins().size(), 1u);
    // The pair is expected with README.txt first; upper-case E sorts before lower-case e.
    EXPECT_EQ(QStringList({scan->nameTwins()[0].first, scan->nameTwins()[0].second}),
        QStringList({"Data/README.txt", "Data/Readme.txt"}));
    EXPECT_TRUE(scan->nameTwins()[0].undecided.isEmpty());
    // Nothing was created or deleted: no Data folder, data.bin untouched, and the partial package
    // file left in place.
    EXPECT_EQ(QDir(folding).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList({"data.bin", "partial-package.json"}));
    EXPECT_TRUE(readFile(folding + "/data.bin") == before["data.bin"]);

    // Where the names stay apart the same scan goes on as always.
    const QString apart = installationDirectory("apart");
    writeTree(apart, before);
    const auto scanApart = TInstalledFileScan::create(
        QDir(apart), helper, server.containedFiles(), server.containedChunks(), {}, {}, false);
    // One entry for each of the three server files.
    EXPECT_EQ(scanApart->run().size(), 3u);
    EXPECT_TRUE(scanApart->nameTwins().empty());
}

}
