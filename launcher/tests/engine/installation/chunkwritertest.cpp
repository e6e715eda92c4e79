/*
 * Drives TChunkWriter with chunks generated from single letters and checks what reaches the
 * package directory. Positions are written only in order, and early arrivals wait in memory and
 * then in temporary files. Content needed at several positions or under several URLs is held once
 * until its last position is written. Symbolic links, blocked folders and cancellation stop
 * writes. Each test makes a writer from a settings file of its own, submits file layouts, keeps
 * the returned downloads by letter and saves a chunk by handing it its generated content.
 */
#include "engine/installation/chunkedfileinpackage.h"
#include "engine/installation/chunktodownload.h"
#include "engine/installation/chunkwriter.h"
#include "engine/package/fileinpackage.h"
#include "engine/installation/filetodownload.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "shared/codec/sha256.h"
#include "support/testhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

const QUrl BASE("https://cdn.example/p/package.json");

// A helper whose settings file sets the cache size and the chunk verification log.
std::shared_ptr<TLauncherFilesystemHelper> helperWith(const QString& name, int maxCachedChunks, bool chunkVerification)
{
    // Each call gets a directory of its own, so every writer reads its own settings.
    const QString directory = TTestHome::makeDirectory("writer-executable-" + name);
    const QByteArray ini = QStringLiteral("[OPTIONS]\nmaxCachedChunks=%1\n[DEBUG]\nchunkVerification=%2\n")
                               .arg(maxCachedChunks)
                               .arg(chunkVerification ? "true" : "false")
                               .toUtf8();
    writeFile(directory + "/launchersettings.ini", ini);
    return std::make_shared<TLauncherFilesystemHelper>(directory);
}

// A chunk is named by a letter; chunks whose names differ only in case have the same
// content under two URLs.
QByteArray contentOf(char name)
{
    const char lower = char(std::tolower(name));
    // The lower-case letter repeated 1000 + 37 × its place in the alphabet: a is 1000 bytes, b
    // 1037, c 1074. Every letter has a different size, so a misplaced chunk shows as wrong bytes
    // at wrong offsets.
    return QByteArray(1000 + 37 * (lower - 'a'), lower);
}

TChunkInPackage chunkNamed(char name)
{
    const QByteArray content = contentOf(name);
    // The URL keeps the letter's case while size and hash come from the lower-case content, so x
    // and X are two chunks with one hash.
    return TChunkInPackage(QUrl(QStringLiteral("https://cdn.example/c/%1").arg(name)), TFileMetadata(),
        TFileMetadata(TFileSize(content.size()), ::shared::TSha256::hash(content)), false);
}

struct TFileLayout
{
    TFileLayout(QString path, std::string layout, std::vector<int> kept = {}, bool executable = false)
        : path(std::move(path))
        , layout(std::move(layout))
        , kept(std::move(kept))
        , executable(executable)
    {
    }

    QString path;
    // One chunk name per position.
    std::string layout;
    // Positions already in place on disk; every other position is fetched.
    std::vector<int> kept;
    bool executable;

    QByteArray content() const
    {
        QByteArray bytes;
        for (char name : layout)
            bytes += contentOf(name);
        return bytes;
    }

    // What the scan leaves on disk: the kept positions in place, others of the right
    // size but with other bytes.
    QByteArray keptContent() const
    {
        QByteArray bytes;
        for (int position = 0; position < int(layout.size()); ++position) {
            const bool isKept = std::find(kept.begin(), kept.end(), position) != kept.end();
            // Filler of the same size keeps every later position at the offset the layout gives
            // it.
            bytes += isKept ? contentOf(layout[size_t(position)]) : QByteArray(contentOf(layout[size_t(position)]).size(), '?');
        }
        return bytes;
    }
};

TFileToDownload toDownload(const TFileLayout& layout)
{
    std::vector<TChunkInPackage> chunks;
    QJsonArray indices;
    // Each position gets a chunk entry of its own. A letter used twice, like x in pxqx, appears
    // twice in the chunk list with one URL.
    for (char name : layout.layout) {
        indices.append(int(chunks.size()));
        chunks.push_back(chunkNamed(name));
    }
    const QByteArray content = layout.content();
    // unpackedsize is the whole file, the sum of its positions.
    const QJsonObject object {{"localfile", layout.path}, {"chunks", indices}, {"executable", layout.executable},
        {"unpackedsize", content.size()}};
    TFileToDownload file(TChunkedFileInPackage(TFileInPackage(object, BASE), chunks));
    for (int position = 0; position < int(layout.layout.size()); ++position) {
        // Only positions not kept are queued, so the writer has to leave the kept bytes in place.
        if (std::find(layout.kept.begin(), layout.kept.end(), position) == layout.kept.end())
            file.addChunk(position);
    }
    return file;
}

class ChunkWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        root = TTestHome::makeDirectory("writer-" + name);
        // The package lies one level below root, so link tests can point at root/outside, beyond
        // it.
        directory = root + "/Quillon.app";
    }

    // Only the files of the package, nothing left behind by the cache.
    QStringList entries() const
    {
        QStringList found;
        // Hidden entries count too, so a leftover temporary or cache file in the package directory
        // shows.
        QDirIterator iterator(directory, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (iterator.hasNext())
            found << QDir(directory).relativeFilePath(iterator.next());
        found.sort();
        return found;
    }

    std::shared_ptr<TChunkWriter> makeWriter(const std::vector<TFileLayout>& files, int maxCachedChunks, bool chunkVerification = false,
        EFileRemovalStrategy strategy = EFileRemovalStrategy::PropagateError)
    {
        // The counter gives every writer of a test its own settings directory.
        auto writer = std::make_shared<TChunkWriter>(
            helperWith(name + QString::number(++writers), maxCachedChunks, chunkVerification), QDir(directory), strategy);
        TFileToDownloadVector toFetch;
        for (const TFileLayout& file : files)
            toFetch.push_back(toDownload(file));
        chunks.clear();
        // Downloads are keyed by the first letter of their URL's file name; emplace keeps the
        // first entry for a letter.
        for (const TChunkToDownload& chunk : writer->submitFiles(toFetch))
            chunks.emplace(chunk.chunkData().fileUrl().fileName().at(0).toLatin1(), chunk);
        return writer;
    }

    void save(TChunkWriter& writer, char name)
    {
        const auto chunk = chunks.find(name);
        // A letter missing from the map fails the test and returns without saving.
        ASSERT_NE(chunk, chunks.end()) << "no URL of its own: " << name;
        writer.saveDownloadedData(chunk->second, contentOf(name));
    }

    QString name;
    QString root;
    QString directory;
    int writers = 0;
    std::map<char, TChunkToDownload> chunks;
};

TEST_F(ChunkWriterTest, ChunksAreWrittenInPositionOrderWhateverTheOrderOfArrival)
{
    struct Step {
        char chunk;
        // inMemory and inTemporaryFiles are the writer's counts expected right after the chunk is
        // saved.
        int inMemory;
        int inTemporaryFiles;
    };
    struct Case {
        const char* name;
        std::vector<TFileLayout> files;
        int maxCachedChunks;
        std::vector<Step> steps;
    };
    // In the pxqx case, x sits at positions 1 and 3 of a.bin and at 1 of b.bin. It waits after
    // arriving; p's arrival writes p and x, q's writes q and the second x, and only r's writes the
    // last x and frees it. With a cache of 0, the first waiting chunk is still counted in memory
    // and the next goes to a temporary file.
    const std::vector<Case> cases {
        {"in order, nothing is cached", {{"a.bin", "abc"}}, 100, {{'a', 0, 0}, {'b', 0, 0}, {'c', 0, 0}}},
        {"the last first: it waits in memory", {{"a.bin", "abc"}}, 100, {{'c', 1, 0}, {'a', 1, 0}, {'b', 0, 0}}},
        {"beyond the memory cache chunks wait in temporary files", {{"a.bin", "abcd"}}, 0,
            {{'d', 1, 0}, {'c', 1, 1}, {'a', 1, 1}, {'b', 0, 0}}},
        {"kept positions stay and the write lands behind them", {{"a.bin", "abc", {0, 1}}}, 100, {{'c', 0, 0}}},
        {"a kept position between two fetched ones", {{"a.bin", "abc", {1}}}, 100, {{'c', 1, 0}, {'a', 0, 0}}},
        {"a content at two positions of one file and one of another is released after the third",
            {{"a.bin", "pxqx"}, {"b.bin", "rx"}}, 100, {{'x', 1, 0}, {'p', 1, 0}, {'q', 1, 0}, {'r', 0, 0}}},
        {"the same content under two URLs is cached once", {{"a.bin", "px"}, {"b.bin", "qX"}}, 0,
            {{'x', 1, 0}, {'X', 1, 0}, {'p', 1, 0}, {'q', 0, 0}}},
        {"executable bits come with the last position", {{"bin/client", "ab", {}, true}, {"data.bin", "c"}}, 100,
            {{'b', 1, 0}, {'c', 1, 0}, {'a', 0, 0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(directory).removeRecursively();
        for (const TFileLayout& file : test.files) {
            // Kept positions are laid down first, as a scan would leave them; a file without any
            // starts absent.
            if (!file.kept.empty())
                writeFile(directory + "/" + file.path, file.keptContent());
        }
        const std::shared_ptr<TChunkWriter> writer = makeWriter(test.files, test.maxCachedChunks);

        for (const Step& step : test.steps) {
            SCOPED_TRACE(std::string("after ") + step.chunk);
            save(*writer, step.chunk);
            EXPECT_EQ(writer->chunksCachedInMemory(), step.inMemory);
            EXPECT_EQ(writer->chunksCachedInTemporaryFiles(), step.inTemporaryFiles);
            for (const TFileLayout& file : test.files) {
                const QString path = directory + "/" + file.path;
                // Compared whole: a file counts as complete only once every position is right.
                const bool complete = readFile(path) == file.content();
                if (file.executable) {
                    // The owner's execute bit has to appear exactly when the file becomes
                    // complete, never earlier.
                    EXPECT_EQ(bool(QFileInfo(path).permissions() & QFileDevice::ExeOwner), complete) << file.path.toStdString();
                }
            }
        }
        for (const TFileLayout& file : test.files)
            EXPECT_TRUE(readFile(directory + "/" + file.path) == file.content()) << file.path.toStdString();
        EXPECT_EQ(writer->pendingChunkCount(), 0) << "every content is released once all its positions are written";
        QStringList expected;
        for (const TFileLayout& file : test.files) {
            expected << file.path;
            // A file in a subfolder also brings that folder; nothing else may remain in the
            // package directory.
            if (file.path.contains('/'))
                expected << QFileInfo(file.path).path();
        }
        expected.sort();
        EXPECT_EQ(entries(), expected);
    }
}

TEST_F(ChunkWriterTest, APositionIsNeverWrittenBeforeTheFetchedOnesInFrontOfIt)
{
    const std::shared_ptr<TChunkWriter> writer = makeWriter({{"a.bin", "abc"}}, 100);

    save(*writer, 'b');
    save(*writer, 'c');
    // Neither b nor c may be written while a is missing, so not even the file appears.
    EXPECT_FALSE(QFileInfo::exists(directory + "/a.bin")) << "nothing can be written while the first position is missing";

    save(*writer, 'a');
    EXPECT_TRUE(readFile(directory + "/a.bin") == contentOf('a') + contentOf('b') + contentOf('c'));
}

TEST_F(ChunkWriterTest, TheEndOfARunTakesTheWaitingChunksAndTheirTemporaryFilesAway)
{
    const std::shared_ptr<TChunkWriter> writer = makeWriter({{"a.bin", "abcd"}}, 0);
    save(*writer, 'c');
    save(*writer, 'd');
    // With a cache of 0, c waits in memory and d in a temporary file.
    ASSERT_EQ(writer->chunksCachedInMemory(), 1);
    ASSERT_EQ(writer->chunksCachedInTemporaryFiles(), 1);

    // The first position never comes (its chunk was given up).
    writer->releaseCache();

    EXPECT_EQ(writer->chunksCachedInMemory(), 0);
    EXPECT_EQ(writer->chunksCachedInTemporaryFiles(), 0);
    EXPECT_EQ(writer->pendingChunkCount(), 0);
    EXPECT_EQ(entries(), QStringList {}) << "the first position was never written";
}

TEST_F(ChunkWriterTest, ChunkVerificationChecksTheKeptDataInFrontOfEachWrite)
{
    struct Case {
        const char* name;
        bool chunkVerification;
        std::string error;
        QByteArray logLine;
    };
    const std::vector<Case> cases {
        {"with the log", true, "I/O error on file '%1': invalid hash", "0: check failed\n"},
        {"without it", false, "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(directory).removeRecursively();
        const TFileLayout file {"a.bin", "abc", {0, 1}, false};
        QByteArray altered = file.content();
        // Byte 10 lies inside the first position, a, which is 1000 bytes and kept.
        altered[10] = 'z';
        writeFile(directory + "/a.bin", altered);
        const std::shared_ptr<TChunkWriter> writer = makeWriter({file}, 100, test.chunkVerification);

        // Saving c, the one fetched position, triggers the check of the kept bytes in front of it.
        const std::string error = runtimeErrorOf([&] { save(*writer, 'c'); });

        EXPECT_EQ(error, test.error.empty() ? "" : QString::fromStdString(test.error).arg(directory + "/a.bin").toStdString());
        // The log sits next to the file as a.bin.log. Each line gives the offset of a position and
        // what happened there, and the log stays empty when verification is off.
        EXPECT_EQ(readFile(directory + "/a.bin.log"), test.logLine);
    }
}

TEST_F(ChunkWriterTest, TheChunkVerificationLogRecordsEveryWrite)
{
    // With a cache of 0, c arrives first and waits in memory, and b waits in a temporary file.
    const std::shared_ptr<TChunkWriter> writer = makeWriter({{"a.bin", "abc"}}, 0, true);
    save(*writer, 'c');
    save(*writer, 'b');
    save(*writer, 'a');

    // a is written at 0 as it arrives, then b from its temporary file at 1000, and c from memory
    // at 1000 + 1037 = 2037.
    const int b = contentOf('a').size();
    const int c = b + contentOf('b').size();
    EXPECT_EQ(readFile(directory + "/a.bin.log"),
        QStringLiteral("0: write succeeded\n%1: write tmp file correct\n%2: write cache correct\n").arg(b).arg(c).toUtf8());
}

TEST_F(ChunkWriterTest, NothingIsWrittenThroughASymbolicLink)
{
    struct Case {
        const char* name;
        std::vector<TFileLayout> files;
        // Below the package directory; its target lies outside.
        QString link;
        bool saved;
    };
    const std::vector<Case> cases {
        {"a linked directory on the path", {{"data/a.bin", "ab"}}, "data", false},
        {"a linked directory, the file's first chunk arriving last", {{"data/a.bin", "abc"}}, "data", false},
        {"a linked directory, a chunk also needed elsewhere", {{"data/a.bin", "ab"}, {"b.bin", "ba"}}, "data", false},
        {"a link in the file's place, nothing kept", {{"a.bin", "ab"}}, "a.bin", true},
        {"a link in the file's place, part of it kept", {{"a.bin", "ab", {0}}}, "a.bin", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(directory).removeRecursively();
        QDir(root + "/outside").removeRecursively();
        writeFile(root + "/outside/a.bin", "outside");
        QDir().mkpath(QFileInfo(directory + "/" + test.link).absolutePath());
        // A directory link for data and a file link for a.bin, both pointing into root/outside.
        const QString target = test.link == "data" ? root + "/outside" : root + "/outside/a.bin";
        ASSERT_TRUE(QFile::link(target, directory + "/" + test.link));
        const std::shared_ptr<TChunkWriter> writer = makeWriter(test.files, 100);

        // Last chunk first: a file refused once stays refused.
        int failedSaves = 0;
        // The map is ordered by letter, so rbegin starts with the highest one and the first
        // position comes last.
        for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk)
            failedSaves += runtimeErrorOf([&] { writer->saveDownloadedData(chunk->second, contentOf(chunk->first)); }).empty() ? 0 : 1;

        // Either every save reports an error or none does. In the shared-chunk case both saves
        // fail, yet b.bin, beyond the link, is still checked complete below.
        EXPECT_EQ(failedSaves, test.saved ? 0 : int(chunks.size()));
        // Nothing may be added to or changed in the outside directory.
        EXPECT_EQ(readFile(root + "/outside/a.bin"), "outside");
        EXPECT_EQ(QDir(root + "/outside").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {"a.bin"});
        for (const TFileLayout& file : test.files) {
            // Files behind a refused link are skipped; the rest must be whole regular files.
            if (file.path.startsWith(test.link) && !test.saved)
                continue;
            EXPECT_FALSE(QFileInfo(directory + "/" + file.path).isSymLink()) << file.path.toStdString();
            EXPECT_TRUE(readFile(directory + "/" + file.path) == file.content()) << file.path.toStdString();
        }
    }
}

TEST_F(ChunkWriterTest, AFailedFolderCreationFailsTheSave)
{
    // A plain file named data blocks the folders the path needs.
    writeFile(directory + "/data", "a file where a folder is needed");
    const std::shared_ptr<TChunkWriter> writer = makeWriter({{"data/inner/a.bin", "a"}}, 100);

    // The error names the deepest folder of the path, data/inner.
    EXPECT_EQ(runtimeErrorOf([&] { save(*writer, 'a'); }),
        QStringLiteral("Failed to create folder: '%1'.").arg(directory + "/data/inner").toStdString());
}

TEST_F(ChunkWriterTest, ACancelledWriterWritesNothingMore)
{
    const std::shared_ptr<TChunkWriter> writer = makeWriter({{"a.bin", "ab"}}, 100);
    writer->cancel();

    EXPECT_FALSE(runtimeErrorOf([&] { save(*writer, 'a'); }).empty());
    EXPECT_FALSE(QFileInfo::exists(directory + "/a.bin"));
}

}
