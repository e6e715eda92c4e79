/*
 * Checks that TPieceCutter cuts a file into the same piece lengths as splitIntoChunks with the
 * same average, and that the pieces joined give back the file's bytes exactly. Each case is
 * written to disk first, in one mode with alternate stretches dropped from the page cache, and is
 * then cut by one of two cutters, one per average. Those cutters live through all cases of a mode,
 * so each one is reused on files that grow and then shrink. Paths that cannot be opened as a
 * regular file are expected to give no piece at all.
 */
#include "engine/installation/piececutter.h"
#include "shared/codec/chunker.h"
#include "support/testhome.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

const int MiB = 1024 * 1024;

// What a cut delivered: one length per callback, and all bytes in the order they arrived.
struct TPieces
{
    std::vector<unsigned long> lengths;
    QByteArray joined;
};

TPieces cutWith(TPieceCutter& cutter, const QString& path)
{
    TPieces pieces;
    // Appending in callback order means joined equals the file only if pieces arrive in order,
    // with no gap and no overlap.
    cutter.cut(path, [&](const unsigned char* data, std::uint32_t length) {
        pieces.lengths.push_back(length);
        pieces.joined.append(reinterpret_cast<const char*>(data), int(length));
    });
    return pieces;
}

std::vector<unsigned long> splitLengths(unsigned long average, const QString& path)
{
    std::vector<unsigned long> lengths;
    // This is the reference: only the lengths are kept, and the path is encoded the same way a
    // file name is.
    splitIntoChunks(average, QFile::encodeName(path).toStdString(),
        [&](unsigned char*, unsigned long length) { lengths.push_back(length); });
    return lengths;
}

// Writes the file and drops every other stretch of it from the page cache, so that
// cached and uncached pages take turns under the cuts.
void writeFile(const QString& path, const QByteArray& contents, bool partlyUncached)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(contents), contents.size());
    ASSERT_TRUE(file.flush());
    // The data is flushed to disk before any advice, so the pages are clean when DONTNEED asks for
    // them to be dropped.
    ASSERT_EQ(fdatasync(file.handle()), 0);
    if (!partlyUncached)
        return;
    // The stretch is 3 MiB plus five 4096-byte pages, 3,166,208 bytes; stepping by twice that
    // drops the stretches at offsets 0, 6,332,416 and so on, and keeps the ones between them
    // cached.
    const off_t stretch = 3 * MiB + 4096 * 5;
    for (off_t offset = 0; offset < contents.size(); offset += 2 * stretch)
        posix_fadvise(file.handle(), offset, stretch, POSIX_FADV_DONTNEED);
}

TEST(PieceCutterTest, CutsWhereSplitIntoChunksCuts)
{
    struct Case {
        const char* name;
        unsigned long average;
        QByteArray contents;
    };
    // In this order one cutter also goes from large files back to small ones.
    const std::vector<Case> cases {
        {"empty", 512, QByteArray()},
        {"one byte", 512, "x"},
        {"the minimum", 512, pseudoRandomBytes(256, 1)},
        {"one more than the maximum", 512, pseudoRandomBytes(1025, 2)},
        {"zeros, cut at the maximum", 512, QByteArray(5000, '\0')},
        {"many pieces", 512, pseudoRandomBytes(MiB + 77, 3)},
        {"pieces across the read and release steps", 8 * MiB, pseudoRandomBytes(40 * MiB + 4321, 4)},
        {"small again", 8 * MiB, pseudoRandomBytes(5 * MiB, 5)},
    };
    struct Mode {
        const char* name;
        bool mapped;
        bool partlyUncached;
    };
    const std::vector<Mode> modes {
        {"mapped", true, false},
        {"mapped, partly uncached", true, true},
        {"read", false, false},
    };
    const QString directory = TTestHome::makeDirectory("piece-cutter");
    for (const Mode& mode : modes) {
        // Fresh cutters for each mode: index 0 for average 512, index 1 for 8 MiB, matching the
        // choice made per case below.
        std::vector<std::unique_ptr<TPieceCutter>> cutters;
        for (const unsigned long average : {512ul, 8ul * MiB})
            cutters.push_back(std::make_unique<TPieceCutter>(average, mode.mapped));
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + ", " + mode.name);
            const QString path = directory + "/" + test.name;
            writeFile(path, test.contents, mode.partlyUncached);

            // The same cutter object is used again, so any state it kept from the previous file
            // would show up here.
            const TPieces pieces = cutWith(*cutters[test.average == 512 ? 0 : 1], path);

            EXPECT_EQ(pieces.lengths, splitLengths(test.average, path));
            EXPECT_TRUE(pieces.joined == test.contents);
        }
    }
}

TEST(PieceCutterTest, WhatCannotBeOpenedAsAFileGivesNoPiece)
{
    const QString directory = TTestHome::makeDirectory("piece-cutter-unreadable");
    for (const bool mapped : {true, false}) {
        TPieceCutter cutter(512, mapped);
        // A path that does not exist, and the directory itself, which exists but is no regular
        // file; neither may produce a callback.
        for (const QString& path : {directory + "/missing", directory}) {
            SCOPED_TRACE(path.toStdString() + (mapped ? ", mapped" : ", read"));
            EXPECT_TRUE(cutWith(cutter, path).lengths.empty());
        }
    }
}

}
