/*
 * Tests the content-defined chunker. `splitIntoChunks` reads a file and hands each piece to a
 * callback, and `TChunkBoundaryFinder::pieceLength` gives the length of the next piece over bytes
 * held in memory. The fixture writes each input into a temporary directory. `split` records the
 * streamed piece lengths and joins the pieces back together, while `splitInMemory` applies
 * `pieceLength` repeatedly over the whole buffer. `definedPieceLength` is the plain reference that
 * the faster search is compared against, and most tests check that these three routes agree.
 */
#include "shared/codec/chunker.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using korva::testing::pseudoRandomBytes;

namespace {

using TLengths = std::vector<unsigned long>;

// The cut rule byte by byte as it is defined (the small-piece search never runs for an
// accepted average), to check the block-wise search against.
std::uint32_t definedPieceLength(std::uint32_t average, const unsigned char* p, std::uint64_t n)
{
    // Integer halving, so an odd average rounds down: 777 gives a minimum of 388.
    const std::uint32_t minimum = average / 2;
    // Input no longer than the minimum becomes one last piece. With average 512, 256 pending bytes
    // give a single piece of 256.
    if (n <= minimum)
        return static_cast<std::uint32_t>(n);
    // The search stops at twice the average, or at the end of the input if that comes first.
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 2 * average));
    // The rounding matters for averages that are not powers of two: 512 and 600 give 9 bits, while
    // 777 and 1000 give 10.
    const auto bits = static_cast<std::uint32_t>(std::lround(std::log2(average)));
    // The mask keeps one bit fewer than `bits`. For average 512 it is 0xFF, so a cut needs the
    // hash's low 8 bits to be zero.
    const std::uint32_t mask = (1u << (bits - 1)) - 1;
    std::uint32_t hash = 0;
    for (std::uint32_t i = minimum; i < size; ++i) {
        // Shifting right before each addition makes older bytes weigh less, so the hash depends
        // mostly on the most recent bytes.
        hash = (hash >> 1) + shared::CHUNK_GEAR_TABLE[p[i]];
        if ((hash & mask) == 0)
            return i + 1;
    }
    // With no match, the piece is as long as the search allowed.
    return size;
}

class ChunkerTest : public ::testing::Test
{
protected:
    std::string writeFile(const QByteArray& contents)
    {
        // The running count gives every written file a fresh name inside the one directory.
        const QString path = m_directory.filePath(QString("file%1").arg(m_fileCount++));
        QFile file(path);
        // These are EXPECT rather than ASSERT checks because ASSERT cannot be used in a function
        // that returns a value; a failed write still shows up in the comparisons that follow.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(contents), contents.size());
        // The path is encoded to local 8-bit form because `splitIntoChunks` takes a `std::string`.
        return QFile::encodeName(path).toStdString();
    }

    // Splits the file and returns the piece lengths, checking on the way that the
    // pieces are the file's bytes in order.
    static TLengths split(unsigned long average, const std::string& path,
                          const QByteArray& expectedContents)
    {
        TLengths lengths;
        QByteArray joined;
        splitIntoChunks(average, path, [&](unsigned char* data, unsigned long length) {
            lengths.push_back(length);
            joined.append(reinterpret_cast<const char*>(data), static_cast<int>(length));
        });
        // This catches pieces that are dropped, repeated or out of order, which the lengths alone
        // would not reveal.
        EXPECT_EQ(joined, expectedContents);
        return lengths;
    }

    // The cut rule over the whole input held in one piece of memory.
    static TLengths splitInMemory(unsigned long average, const QByteArray& contents)
    {
        const shared::TChunkBoundaryFinder finder(average);
        const auto* data = reinterpret_cast<const unsigned char*>(contents.constData());
        TLengths lengths;
        std::uint64_t offset = 0;
        const std::uint64_t size = static_cast<std::uint64_t>(contents.size());
        // Each length advances the offset, so the loop ends once the lengths add up to the input
        // size.
        while (offset < size) {
            lengths.push_back(finder.pieceLength(data + offset, size - offset));
            offset += lengths.back();
        }
        return lengths;
    }

    QTemporaryDir m_directory;
    int m_fileCount = 0;
};

TEST_F(ChunkerTest, WorkedExamplesGiveThePublishedPieces)
{
    QByteArray ascending;
    for (int round = 0; round < 32; ++round)
        for (int value = 0; value < 256; ++value)
            ascending.append(static_cast<char>(value));
    // The ascending pieces add up to 266 + 390 + 9 × (393 + 375) + 393 + 231 = 8192 bytes, which
    // is 32 rounds of 256.
    TLengths ascendingPieces{266, 390};
    for (int pair = 0; pair < 9; ++pair)
        ascendingPieces.insert(ascendingPieces.end(), {393, 375});
    ascendingPieces.insert(ascendingPieces.end(), {393, 231});

    const struct
    {
        const char* name;
        QByteArray contents;
        TLengths pieces;
    } cases[] = {
        {"zeros", QByteArray(5000, '\0'), {1024, 1024, 1024, 1024, 904}},
        {"ascending", ascending, ascendingPieces},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same expected lengths must come out of both the streaming path and the in-memory
        // path.
        EXPECT_EQ(split(512, writeFile(c.contents), c.contents), c.pieces);
        EXPECT_EQ(splitInMemory(512, c.contents), c.pieces);
    }
}

TEST_F(ChunkerTest, CutsWhereTheByteByByteRuleCuts)
{
    // Each random byte is reduced to one of two values, which tests the search on input with few
    // distinct bytes.
    QByteArray twoValues = pseudoRandomBytes(200000, 7);
    for (char& byte : twoValues)
        byte = (byte & 1) ? '\x5a' : '\xa5';
    const QByteArray inputs[] = {pseudoRandomBytes(200000, 3), twoValues};
    // Powers of two are mixed with other values, so every rounding case of the mask width appears.
    const std::uint32_t averages[] = {512, 600, 777, 1000, 1024, 1500, 4096, 10000};
    for (const QByteArray& input : inputs) {
        const auto* data = reinterpret_cast<const unsigned char*>(input.constData());
        for (const std::uint32_t average : averages) {
            SCOPED_TRACE(average);
            const shared::TChunkBoundaryFinder finder(average);
            int mismatches = 0;
            // Many starts and pending lengths, so that matches fall on every position of
            // the search's eight-byte rounds and pieces end inside and after them.
            for (std::uint64_t start = 0; start + 4 * average < std::uint64_t(input.size());
                 start += 61) {
                // The pending lengths are the whole remainder, just above the minimum, around the
                // average, and just under the maximum, each shifted by the start position.
                for (const std::uint64_t pending :
                     {std::uint64_t(input.size()) - start, std::uint64_t(average / 2 + start % 23),
                      std::uint64_t(average + start % 101), std::uint64_t(2 * average - 1 - start % 7)}) {
                    if (finder.pieceLength(data + start, pending)
                        != definedPieceLength(average, data + start, pending))
                        ++mismatches;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// The cases use a missing file. An accepted average therefore yields no pieces, and a rejected one
// must throw before the file is looked at.
TEST_F(ChunkerTest, AveragesAreCheckedInOrderBeforeTheFileIsOpened)
{
    const struct
    {
        unsigned long average;
        const char* error; // nullptr: accepted
        std::uint32_t minimum;
        std::uint32_t maximum;
    } cases[] = {
        {0, "average < AVERAGE_MIN", 0, 0},
        {255, "average < AVERAGE_MIN", 0, 0},
        {256, "maximum < MAXIMUM_MIN", 0, 0},
        {511, "maximum < MAXIMUM_MIN", 0, 0},
        {512, nullptr, 256, 1024},
        {8 * 1024 * 1024, nullptr, 4 * 1024 * 1024, 16 * 1024 * 1024},
        {134217729, nullptr, 67108864, 268435458},
        {134217730, "minimum > MINIMUM_MAX", 0, 0},
        {268435456, "minimum > MINIMUM_MAX", 0, 0},
        {268435457, "average > AVERAGE_MAX", 0, 0},
        // Only the low 32 bits count.
        {0x100000000UL + 512, nullptr, 256, 1024},
        {0x100000000UL + 255, "average < AVERAGE_MIN", 0, 0},
    };
    const std::string missing = QFile::encodeName(m_directory.filePath("missing")).toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.average);
        int pieces = 0;
        const auto count = [&](unsigned char*, unsigned long) { ++pieces; };
        if (c.error) {
            try {
                splitIntoChunks(c.average, missing, count);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), c.error);
            }
            // The finder's constructor applies the same checks as `splitIntoChunks`.
            EXPECT_THROW(shared::TChunkBoundaryFinder{c.average}, std::invalid_argument);
        } else {
            EXPECT_NO_THROW(splitIntoChunks(c.average, missing, count));
            const shared::TChunkBoundaryFinder finder(c.average);
            EXPECT_EQ(finder.minimum(), c.minimum);
            EXPECT_EQ(finder.maximum(), c.maximum);
        }
        // No callback may run, whether the average was rejected or the missing file gave no data.
        EXPECT_EQ(pieces, 0);
    }
}

TEST_F(ChunkerTest, SmallAndUnreadableInputs)
{
    const std::string directory = QFile::encodeName(m_directory.path()).toStdString();
    const std::string missing = QFile::encodeName(m_directory.filePath("missing")).toStdString();
    const QByteArray minimumBytes = pseudoRandomBytes(256, 1);
    const QByteArray oneMore = pseudoRandomBytes(257, 2);
    const struct
    {
        const char* name;
        std::string path;
        QByteArray contents;
        TLengths pieces;
    } cases[] = {
        {"empty file", writeFile(QByteArray()), QByteArray(), {}},
        {"missing file", missing, QByteArray(), {}},
        // Opens but every read fails.
        {"directory", directory, QByteArray(), {}},
        {"one byte", writeFile("x"), "x", {1}},
        {"minimum bytes", writeFile(minimumBytes), minimumBytes, {256}},
        {"one past the minimum", writeFile(oneMore), oneMore, {257}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(512, c.path, c.contents), c.pieces);
    }
}

TEST_F(ChunkerTest, CallbackFailuresLeaveTheFunction)
{
    const std::string empty = writeFile(QByteArray());
    const std::string data = writeFile(QByteArray(5000, '\0'));
    const std::function<void(unsigned char*, unsigned long)> none;
    // An empty `std::function` is only called when there is a piece to deliver, so an empty file
    // does not throw.
    EXPECT_NO_THROW(splitIntoChunks(512, empty, none));
    // With data present, calling the empty function throws `bad_function_call` out of
    // `splitIntoChunks`.
    EXPECT_THROW(splitIntoChunks(512, data, none), std::bad_function_call);

    int calls = 0;
    EXPECT_THROW(splitIntoChunks(512, data,
                                 [&](unsigned char*, unsigned long) {
                                     ++calls;
                                     throw std::runtime_error("stop");
                                 }),
                 std::runtime_error);
    // The first exception ends the split, so the callback runs only once.
    EXPECT_EQ(calls, 1);
}

// Reads are 16 times the average, so these sizes cover input that ends inside the
// first read, exactly at read boundaries, and spans many reads.
TEST_F(ChunkerTest, StreamingCutsLikeOnePieceOfMemory)
{
    const struct
    {
        unsigned long average;
        int size;
    } cases[] = {
        {512, 1000},   {512, 5000},   {512, 8192},   {512, 8193},     {512, 16384},
        {512, 300000}, {600, 123457}, {4096, 65536}, {4096, 1000000}, {65536, 5000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.average << " " << c.size);
        // The seed depends on both the average and the size, so each case gets different bytes.
        const QByteArray contents = pseudoRandomBytes(c.size, c.average * 31 + c.size);
        const TLengths pieces = split(c.average, writeFile(contents), contents);
        EXPECT_EQ(pieces, splitInMemory(c.average, contents));

        const shared::TChunkBoundaryFinder finder(c.average);
        ASSERT_FALSE(pieces.empty());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_LE(pieces[i], finder.maximum());
            if (i + 1 < pieces.size()) {
                // Only the last piece may be at or below the minimum, because it takes whatever is
                // left.
                EXPECT_GT(pieces[i], finder.minimum()) << "piece " << i;
            }
        }
    }
}

// The scan cuts six files at once; each call must keep to its own buffer.
TEST_F(ChunkerTest, ConcurrentCallsDoNotDisturbEachOther)
{
    const int threadCount = 6;
    std::vector<QByteArray> contents;
    std::vector<std::string> paths;
    for (int i = 0; i < threadCount; ++i) {
        contents.push_back(pseudoRandomBytes(200000 + 1000 * i, 100 + i));
        paths.push_back(writeFile(contents.back()));
    }
    // These vectors are sized before the threads start, so no thread's appends can move another
    // thread's element.
    std::vector<TLengths> pieces(threadCount);
    std::vector<QByteArray> joined(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        // Capturing `i` by value keeps each thread on its own index after the loop variable
        // changes.
        threads.emplace_back([&, i] {
            splitIntoChunks(512, paths[i], [&, i](unsigned char* data, unsigned long length) {
                pieces[i].push_back(length);
                joined[i].append(reinterpret_cast<const char*>(data), static_cast<int>(length));
            });
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < threadCount; ++i) {
        EXPECT_EQ(joined[i], contents[i]) << "file " << i;
        EXPECT_EQ(pieces[i], splitInMemory(512, contents[i])) << "file " << i;
    }
}

}
