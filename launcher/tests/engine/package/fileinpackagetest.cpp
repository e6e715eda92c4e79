/*
 * Tests how package file descriptions are read from JSON objects against a base address. It covers
 * TFileMetadata equality, TChunkInPackage and TFileInPackage with their addresses, sizes, hashes
 * and patches, and lookup in a sorted TFileInPackageVector. Values of the wrong JSON type fall
 * back to defaults instead of failing. Relative URLs resolve against the base without its query,
 * and hex hashes are read regardless of letter case or colons.
 */
#include "engine/package/chunkinpackage.h"
#include "engine/package/fileinpackage.h"
#include "engine/package/filemetadata.h"
#include "engine/package/patchfile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace korva::launcher;

namespace {

// The query on the base is not carried into resolved relative addresses, as the expected chunk
// URLs show.
const QUrl BASE("https://cdn.example/game/1.0/?sig=abc");

QJsonObject object(const char* json)
{
    // Text that is not a JSON object gives an empty object, so every field takes its default.
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(TFileMetadata, EqualOnlyWithEqualSizeAndHashBytes)
{
    struct Case {
        TFileMetadata a;
        TFileMetadata b;
        bool equal;
    };
    const std::vector<Case> cases {
        {TFileMetadata(), TFileMetadata(0, QByteArray()), true},
        {TFileMetadata(4, "\x01\x02"), TFileMetadata(4, "\x01\x02"), true},
        {TFileMetadata(4, "\x01\x02"), TFileMetadata(5, "\x01\x02"), false},
        {TFileMetadata(4, "\x01\x02"), TFileMetadata(4, QByteArray("\x01\x02\x00", 3)), false},
        {TFileMetadata(4, "\x01\x02"), TFileMetadata(4, "\x01\x03"), false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << i;
        EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal) << i;
    }
}

TEST(TChunkInPackage, ReadsChunkObjectsLeniently)
{
    struct Case {
        const char* json;
        const char* url;
        TFileSize packedSize;
        TFileSize unpackedSize;
        QByteArray unpackedHash;
        bool unpack;
    };
    const std::vector<Case> cases {
        {R"({})", "", 0, 0, QByteArray(), true},
        {R"({"url":""})", "", 0, 0, QByteArray(), true},
        {R"({"url":7,"unpack":"false"})", "", 0, 0, QByteArray(), true},
        {R"({"url":"chunks/c1","packedsize":10,"unpackedsize":"1024","unpackedhash":"ABcd","unpack":false})",
            "https://cdn.example/game/1.0/chunks/c1", 10, 1024, QByteArray("\xab\xcd"), false},
        {R"({"url":"https://other.example/c?x=1","unpackedsize":"abc","unpackedhash":"ab:cd"})",
            "https://other.example/c?x=1", 0, 0, QByteArray("\xab\xcd"), true},
    };
    for (const Case& c : cases) {
        const TChunkInPackage chunk(object(c.json), BASE);
        EXPECT_EQ(chunk.fileUrl().toString().toStdString(), c.url) << c.json;
        EXPECT_EQ(chunk.packedFileMetadata().fileSize(), c.packedSize) << c.json;
        EXPECT_EQ(chunk.unpackedFileMetadata(), TFileMetadata(c.unpackedSize, c.unpackedHash)) << c.json;
        EXPECT_EQ(chunk.unpackAfterDownload(), c.unpack) << c.json;
    }
    // Packed hashes that differ only in letter case must read to the same bytes.
    EXPECT_EQ(TChunkInPackage(object(R"({"packedhash":"00FF"})"), BASE).packedFileMetadata().fileHash(),
        TChunkInPackage(object(R"({"packedhash":"00ff"})"), BASE).packedFileMetadata().fileHash());
}

TEST(TFileInPackage, ReadsFileObjectsWithTheirWholeFileChunk)
{
    const TFileInPackage file(object(R"({"localfile":"bin/game","unpackedsize":3000,"unpackedhash":"0a0b","executable":true,
        "url":"whole/game.lz","packedsize":1200,"unpack":false,"chunks":[3,"x",5],
        "patches":[{"url":"patches/game-12-13.patch","fromversion":12,"toversion":13,"size":77},"junk"]})"),
        BASE);
    EXPECT_EQ(file.relativeLocalPath(), "bin/game");
    EXPECT_EQ(file.unpackedFileMetadata(), TFileMetadata(3000, "\x0a\x0b"));
    EXPECT_TRUE(file.isExecutable());
    // The non-number entry in chunks becomes index 0 and keeps its place between the others.
    EXPECT_EQ(file.chunks(), (std::vector<int> {3, 0, 5}));
    // The file's own url, packedsize and unpack form its whole-file chunk, which shares the file's
    // unpacked metadata.
    EXPECT_EQ(file.fullChunk().fileUrl(), QUrl("https://cdn.example/game/1.0/whole/game.lz"));
    EXPECT_EQ(file.fullChunk().unpackedFileMetadata(), file.unpackedFileMetadata());
    EXPECT_EQ(file.fullChunk().packedFileMetadata().fileSize(), 1200u);
    EXPECT_FALSE(file.fullChunk().unpackAfterDownload());

    ASSERT_EQ(file.patches().size(), 2u);
    const TPatchFile& patch = file.patches()[0];
    EXPECT_EQ(patch.patchFileUrl(), QUrl("https://cdn.example/game/1.0/patches/game-12-13.patch"));
    // The patch's local path is the last segment of its url.
    EXPECT_EQ(patch.relativeLocalPath(), "game-12-13.patch");
    // Versions given as JSON numbers are read as text.
    EXPECT_EQ(patch.originalFileVersion(), "12");
    EXPECT_EQ(patch.patchedFileVersion(), "13");
    EXPECT_EQ(patch.patchSize(), 77);
    EXPECT_TRUE(patch.isValid());
    // A patch that is not an object still gets the defaults, its address the base without query.
    const TPatchFile& junk = file.patches()[1];
    EXPECT_EQ(junk.patchFileUrl(), QUrl("https://cdn.example/game/1.0/"));
    EXPECT_EQ(junk.originalFileVersion(), "0");
    EXPECT_TRUE(junk.isValid());
    EXPECT_FALSE(TPatchFile().isValid());

    const TFileInPackage bare(object(R"({"localfile":"a"})"), BASE);
    EXPECT_TRUE(bare.fullChunk().fileUrl().isEmpty());
    EXPECT_TRUE(bare.chunks().empty());
    EXPECT_FALSE(bare.isExecutable());
}

// Numbers that are not whole ints must not be rounded or wrapped onto a real chunk.
TEST(TFileInPackage, ChunkIndicesThatNameNoChunkStayOutOfRange)
{
    // 1.5, 2^32+1 and -2 are all expected to read as negative indices; only 2 is a whole int
    // naming a chunk.
    const TFileInPackage file(object(R"({"localfile":"a","chunks":[1.5,4294967297,-2,2]})"), BASE);
    const std::vector<int> indices = file.chunks();
    ASSERT_EQ(indices.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_LT(indices[i], 0) << i;
    EXPECT_EQ(indices[3], 2);
}

TEST(TFileInPackageVector, LooksUpExactPathsAfterSorting)
{
    TFileInPackageVector files;
    // The paths include a duplicate and names that differ only by case, so both sorting and lookup
    // have to be case-sensitive.
    for (const char* path : {"b/x", "B/x", "a", "c", "a", "b"})
        files.emplace_back(QUrl(), QString::fromLatin1(path), TFileMetadata(), TFileMetadata(), false, false);
    files.sortByLocalFilename();
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), FileInPackageComparisonByLocalFilename));

    struct Case {
        const char* path;
        bool found;
    };
    // Lookup is exact: the other letter case and the empty path are not found.
    const std::vector<Case> cases {{"a", true}, {"b/x", true}, {"B/x", true}, {"b/X", false}, {"A", false}, {"d", false}, {"", false}};
    for (const Case& c : cases) {
        const auto position = files.findByFilenameWhenSortedByFilename(QString::fromLatin1(c.path));
        EXPECT_EQ(position != files.end(), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(position->relativeLocalPath(), c.path);
        }
    }
    // Of two files with one path the first in sorted order is found.
    const auto first = files.findByFilenameWhenSortedByFilename("a");
    // Something sorts before "a", which among these paths can only be "B/x", so stepping back from
    // the match stays in range.
    ASSERT_NE(first, files.begin());
    EXPECT_NE(std::prev(first)->relativeLocalPath(), "a");
    EXPECT_EQ(std::next(first)->relativeLocalPath(), "a");
}

}
