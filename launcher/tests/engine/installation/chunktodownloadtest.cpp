/*
 * Tests the bookkeeping around chunks to fetch. A chunked file resolves its list of chunk indices
 * into chunk entries. A chunk to download collects the file states that contain it and reports the
 * earliest offset where any of them needs it. The vector of downloads sorts by that offset or by
 * URL, and searches by exact URL once sorted by URL. The helpers build chunks with a per-name
 * hash, file entries from JSON and shared file states.
 */
#include "engine/installation/chunkedfileinpackage.h"
#include "engine/installation/chunkedfilestate.h"
#include "engine/installation/chunktodownload.h"
#include "engine/installation/filetodownload.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>
#include <list>
#include <memory>
#include <vector>

using namespace korva::launcher;

namespace {

const QUrl BASE("https://cdn.example/p/package.json");
// The largest file size: firstNeededOffset gives it for a chunk that no added file contains.
const TFileSize NOWHERE = std::numeric_limits<TFileSize>::max();

TChunkInPackage chunk(const char* name, TFileSize size)
{
    // Only the unpacked size and a hash made from the name are set, and each name gets its own URL
    // under /c/.
    return TChunkInPackage(QUrl(QStringLiteral("https://cdn.example/c/%1").arg(name)), TFileMetadata(),
        TFileMetadata(size, QByteArray("hash-") + name), true);
}

TFileInPackage file(const QString& path, const std::vector<int>& indices, const QString& url = {})
{
    QJsonArray chunks;
    for (int index : indices)
        chunks.append(index);
    // Each index points into the package's chunk list. The unpacked size is 1 whatever the chunks
    // add up to; only the layout matters here.
    QJsonObject object {{"localfile", path}, {"chunks", chunks}, {"unpackedsize", 1}};
    // With a url the entry stands for a whole file, which the one-argument TChunkedFileInPackage
    // turns into a single full chunk.
    if (!url.isEmpty())
        object.insert("url", url);
    return TFileInPackage(object, BASE);
}

std::shared_ptr<TChunkedFileState> state(const TFileInPackage& entry, const std::vector<TChunkInPackage>& chunks)
{
    return std::make_shared<TChunkedFileState>(TChunkedFileInPackage(entry, chunks), std::list<int> {}, "/nowhere");
}

TEST(ChunkedFileInPackageTest, ResolvesTheIndicesInOrderWithRepetitions)
{
    const std::vector<TChunkInPackage> chunks {chunk("a", 1), chunk("b", 2), chunk("c", 3)};

    // Indices {2, 0, 2} give c, a, c: the list order is kept and a repeated index is resolved each
    // time.
    const TChunkedFileInPackage repeated(file("f", {2, 0, 2}), chunks);
    ASSERT_EQ(repeated.chunks().size(), 3u);
    EXPECT_EQ(repeated.chunks()[0].fileUrl(), chunks[2].fileUrl());
    EXPECT_EQ(repeated.chunks()[1].fileUrl(), chunks[0].fileUrl());
    EXPECT_EQ(repeated.chunks()[2].fileUrl(), chunks[2].fileUrl());

    EXPECT_TRUE(TChunkedFileInPackage(file("f", {}), chunks).chunks().empty());

    const TFileInPackage wholeFile = file("f", {}, "whole.bin");
    const TChunkedFileInPackage whole(wholeFile);
    ASSERT_EQ(whole.chunks().size(), 1u);
    EXPECT_FALSE(whole.chunks()[0].fileUrl().isEmpty());
    EXPECT_EQ(whole.chunks()[0].fileUrl(), wholeFile.fullChunk().fileUrl());
}

TEST(ChunkToDownloadTest, FirstNeededOffsetIsTheEarliestPlaceOverAllFiles)
{
    const TFileSize MiB = 1024 * 1024;
    // x is the content under test; the other chunks only take room before it.
    const std::vector<TChunkInPackage> chunks {
        chunk("x", 4), chunk("a", 1), chunk("b", 2), chunk("c", 8), chunk("d", 16), chunk("big", 4 * MiB)};
    // Offsets add up the sizes in front. In twiceFile, x follows a and b at 3, and again after c
    // and d at 3 + 4 + 8 + 16 = 31, so 3 is expected. In laterFile it follows big at 4 MiB.
    const auto laterFile = state(file("later", {5, 0}), chunks);
    const auto firstFile = state(file("first", {0, 5}), chunks);
    const auto twiceFile = state(file("twice", {1, 2, 0, 3, 4, 0}), chunks);
    const auto otherFile = state(file("other", {1, 2}), chunks);

    struct Case {
        const char* name;
        std::vector<std::shared_ptr<TChunkedFileState>> files;
        TFileSize offset;
    };
    const std::vector<Case> cases {
        {"the first of two positions in one file", {twiceFile}, 3},
        {"offset 0 in one file, 4 MiB in another", {laterFile, firstFile}, 0},
        {"4 MiB in the only file", {laterFile}, 4 * MiB},
        {"no file", {}, NOWHERE},
        {"a file without the content", {otherFile}, NOWHERE},
        {"a file without the content and one with it", {otherFile, twiceFile}, 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts a fresh download of x, so file states from one case do not carry over.
        TChunkToDownload download(chunks[0]);
        for (const auto& fileState : test.files)
            download.addFile(fileState);
        EXPECT_EQ(download.firstNeededOffset(), test.offset);
    }
}

TEST(ChunkToDownloadTest, SortByOffsetPutsChunksWithoutPlaceLast)
{
    const std::vector<TChunkInPackage> chunks {chunk("a", 10), chunk("b", 20), chunk("c", 30), chunk("unused", 1)};
    // The file uses chunks 0 to 2. unused is added with it but has no place in it, and orphan gets
    // no file at all.
    const auto fileState = state(file("f", {0, 1, 2}), chunks);
    TChunksToDownloadVector downloads;
    // Added out of order so the sort has to move them.
    for (const int index : {3, 2, 0, 1}) {
        downloads.emplace_back(chunks[size_t(index)]);
        downloads.back().addFile(fileState);
    }
    downloads.emplace_back(chunk("orphan", 5));

    downloads.sortByOffset();

    std::vector<QString> order;
    for (const TChunkToDownload& download : downloads)
        order.push_back(download.chunkData().fileUrl().fileName());
    ASSERT_EQ(order.size(), 5u);
    // a, b and c lie at 0, 10 and 30. The two without a place may come in either order, so only
    // the comparison is checked for them.
    EXPECT_EQ(std::vector<QString>(order.begin(), order.begin() + 3), (std::vector<QString> {"a", "b", "c"}));
    EXPECT_TRUE(ChunkToDownloadComparisonByOffset(downloads[2], downloads[3]));
    EXPECT_FALSE(ChunkToDownloadComparisonByOffset(downloads[3], downloads[4])) << "both have no place";
}

TEST(ChunkToDownloadTest, FindByUrlFindsOnlyTheExactUrl)
{
    TChunksToDownloadVector downloads;
    // These names sort differently as text than as numbers, and some are prefixes of others.
    for (const char* name : {"chunk-10", "chunk-2", "chunk-1", "chunk-1b"})
        downloads.emplace_back(chunk(name, 1));
    // findByUrlWhenSortedByUrl relies on this sort having run.
    downloads.sortByUrl();

    struct Case {
        const char* url;
        bool found;
    };
    const std::vector<Case> cases {
        {"https://cdn.example/c/chunk-1", true},
        {"https://cdn.example/c/chunk-10", true},
        {"https://cdn.example/c/chunk-1b", true},
        // Each a prefix or an extension of present URL texts.
        {"https://cdn.example/c/chunk", false},
        {"https://cdn.example/c/chunk-", false},
        {"https://cdn.example/c/chunk-100", false},
        {"https://cdn.example/c/chunk-3", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url);
        const auto found = downloads.findByUrlWhenSortedByUrl(QUrl(test.url));
        ASSERT_EQ(found != downloads.end(), test.found);
        if (test.found) {
            EXPECT_EQ(found->chunkData().fileUrl(), QUrl(test.url));
        }
    }
    // An empty vector yields its end.
    TChunksToDownloadVector empty;
    EXPECT_TRUE(empty.findByUrlWhenSortedByUrl(QUrl("https://cdn.example/c/chunk-1")) == empty.end());
}

}
