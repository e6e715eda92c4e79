/*
 * Tests TZlibDeflateWrapper and TZlibInflateWrapper in their two modes. In message mode, one
 * stream carries context from message to message, and each packed message lacks the flush marker
 * that s_PostfixSequence puts back. In reset mode, each call yields one complete raw deflate
 * stream. Plain zlib helpers inflate and deflate raw streams apart from the wrappers, so outputs
 * can be compared byte for byte. The cases cover message order, how the modes differ, sharing of
 * the reset-mode stream across wrappers and threads, recovery after a too-small buffer, and the
 * code and text of each failure.
 */
#include "shared/codec/zlibwrapper.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using shared::TZlibDeflateWrapper;
using shared::TZlibInflateWrapper;

// The reset-mode deflate stream lives as long as the process and keeps the level of its
// creation; every test here creates it with level 1, so the tests agree in any order.

namespace {

using TBytes = std::vector<unsigned char>;

TBytes toBytes(const std::string& text)
{
    return TBytes(text.begin(), text.end());
}

// Poorly compressible bytes from a fixed linear congruential sequence.
TBytes noise(size_t size, uint32_t seed = 4711)
{
    TBytes result(size);
    for (unsigned char& byte : result) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(seed >> 24);
    }
    return result;
}

// EXPECT is used rather than ASSERT because gtest's ASSERT cannot return from a function that
// returns a value. A failure still reports wrapper.error().
TBytes pack(TZlibDeflateWrapper& wrapper, const TBytes& data)
{
    TBytes out;
    EXPECT_EQ(wrapper.deflate(data.data(), unsigned(data.size()), out), 0) << wrapper.error();
    return out;
}

TBytes unpack(TZlibInflateWrapper& wrapper, const TBytes& data)
{
    TBytes out;
    EXPECT_EQ(wrapper.inflate(data.data(), unsigned(data.size()), out), 0) << wrapper.error();
    return out;
}

// Plain zlib, independent of the wrappers: inflates one raw deflate stream.
TBytes referenceInflate(const TBytes& data)
{
    // Value-initialising the struct leaves zalloc, zfree and opaque null, so zlib uses its default
    // allocator.
    z_stream stream{};
    // Negative window bits select a raw deflate stream with no zlib header and a 2^15-byte window.
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    // Every message fits easily in 1 MiB, so one inflate call is enough, and avail_in of 0
    // afterwards shows that all input was used.
    TBytes out(1 << 20);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = unsigned(data.size());
    stream.next_out = out.data();
    stream.avail_out = unsigned(out.size());
    // A message-mode wire ends at a sync flush without a final block, so Z_OK counts as success
    // just like Z_STREAM_END.
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    EXPECT_TRUE(result == Z_OK || result == Z_STREAM_END) << result;
    EXPECT_EQ(stream.avail_in, 0u);
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    return out;
}

// Plain zlib: one complete raw deflate stream with the reset-mode stream's parameters.
TBytes referenceDeflate(const TBytes& data, int level)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // compressBound leaves enough room for a single Z_FINISH call to end the stream, which the
    // next check confirms.
    TBytes out(compressBound(uLong(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = unsigned(data.size());
    stream.next_out = out.data();
    stream.avail_out = unsigned(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

void append(TBytes& to, const TBytes& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Each message leans on the ones before it.
const std::vector<std::string> MESSAGES = {
    "{\"type\":\"hello\",\"client\":\"Quillon Online\"}",
    "{\"type\":\"hello\",\"client\":\"Quillon Online\",\"again\":true}",
    std::string(3000, 'a') + "tail",
    "{\"type\":\"hello\",\"client\":\"Quillon Online\"}",
};

}

TEST(ZlibWrapperTest, MessageModeRoundTripInOrder)
{
    TZlibDeflateWrapper packer;
    ASSERT_EQ(packer.init(15, 8, 6, false), 0);
    TZlibInflateWrapper unpacker;
    ASSERT_EQ(unpacker.init(15, false), 0);

    TBytes wire;
    TBytes expected;
    for (const std::string& message : MESSAGES) {
        SCOPED_TRACE(message.substr(0, 40));
        // Each message is unpacked right after it is packed so that the inflater's context keeps
        // pace with the deflater's.
        const TBytes packed = pack(packer, toBytes(message));
        EXPECT_EQ(unpack(unpacker, packed), toBytes(message));
        append(wire, packed);
        append(wire, TZlibDeflateWrapper::s_PostfixSequence);
        append(expected, toBytes(message));
    }
    // With the flush markers put back, the messages are one plain raw deflate stream.
    EXPECT_EQ(referenceInflate(wire), expected);
}

TEST(ZlibWrapperTest, MessageModeCarriesContextResetModeDoesNot)
{
    const TBytes message = toBytes(MESSAGES[0]);

    TZlibDeflateWrapper messagePacker;
    ASSERT_EQ(messagePacker.init(15, 8, 6, false), 0);
    const TBytes first = pack(messagePacker, message);
    const TBytes second = pack(messagePacker, message);
    // The second copy can refer back to the first in the carried window, so it packs smaller.
    EXPECT_LT(second.size(), first.size());

    TZlibDeflateWrapper streamPacker;
    ASSERT_EQ(streamPacker.init(15, 8, 1, true), 0);
    const TBytes firstStream = pack(streamPacker, message);
    // Each reset-mode call starts from scratch, so identical input gives identical bytes.
    EXPECT_EQ(pack(streamPacker, message), firstStream);
    EXPECT_EQ(referenceInflate(firstStream), message);

    TZlibInflateWrapper streamUnpacker;
    ASSERT_EQ(streamUnpacker.init(15, true), 0);
    EXPECT_EQ(unpack(streamUnpacker, firstStream), message);
    // The reset-mode inflater accepts the same stream twice, which shows it restarts on each call.
    EXPECT_EQ(unpack(streamUnpacker, firstStream), message);
}

TEST(ZlibWrapperTest, ResetModeWrappersShareTheFirstStream)
{
    const TBytes data = toBytes(MESSAGES[2] + MESSAGES[1] + MESSAGES[2]);
    // If levels 1 and 9 gave the same bytes for this data, the checks below would prove nothing.
    ASSERT_NE(referenceDeflate(data, 1), referenceDeflate(data, 9));

    TZlibDeflateWrapper fast;
    ASSERT_EQ(fast.init(15, 8, 1, true), 0);
    TZlibDeflateWrapper best;
    ASSERT_EQ(best.init(15, 8, 9, true), 0);
    EXPECT_EQ(best.compressionLevel(), 9);
    EXPECT_EQ(pack(fast, data), referenceDeflate(data, 1));
    // compressionLevel() reports 9, yet the output matches level 1. Packing follows the shared
    // stream's creation level, not this wrapper's setting.
    EXPECT_EQ(pack(best, data), referenceDeflate(data, 1));

    // Finishing one wrapper leaves the stream to the others.
    EXPECT_EQ(fast.finish(), 0);
    // Only the finished wrapper becomes uninitialised. best keeps packing through the shared
    // stream.
    EXPECT_FALSE(fast.initialized());
    EXPECT_EQ(pack(best, data), referenceDeflate(data, 1));
}

TEST(ZlibWrapperTest, EmptyMessageUnpacksOnlyThePostfix)
{
    TZlibInflateWrapper unpacker;
    ASSERT_EQ(unpacker.init(15, false), 0);
    TBytes out = {1, 2, 3};
    // A null pointer with zero length is accepted, and out is cleared rather than appended to, so
    // the earlier 1, 2, 3 must disappear.
    EXPECT_EQ(unpacker.inflate(nullptr, 0, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(ZlibWrapperTest, FailuresAndTheirTexts)
{
    struct TFailureCase
    {
        std::string name;
        // Runs the operation and hands back the wrapper's error text.
        std::function<int(std::string&)> run;
        // This is the return value the run must produce. For a repeated init it is 0 even though
        // error() records the refusal.
        int code;
        // Error texts end with the zlib code in brackets: -2 is Z_STREAM_ERROR, -3 is Z_DATA_ERROR
        // and -5 is Z_BUF_ERROR.
        std::string text;
    };
    const TBytes data = toBytes(MESSAGES[0]);
    const std::vector<TFailureCase> cases = {
        {"deflate before init",
         [&](std::string& error) {
             TZlibDeflateWrapper wrapper;
             TBytes out;
             const int code = wrapper.deflate(data.data(), unsigned(data.size()), out);
             error = wrapper.error();
             return code;
         },
         -2, "Stream not initialized or already deleted (-2)"},
        {"deflate after finish",
         [&](std::string& error) {
             TZlibDeflateWrapper wrapper;
             wrapper.init(15, 8, 6, false);
             wrapper.finish();
             unsigned char buffer[256];
             unsigned int size = sizeof(buffer);
             // This overload writes into the caller's buffer and takes its capacity by reference.
             const int code = wrapper.deflate(data.data(), unsigned(data.size()), buffer, size);
             error = wrapper.error();
             return code;
         },
         -2, "Stream not initialized or already deleted (-2)"},
        {"inflate before init",
         [&](std::string& error) {
             TZlibInflateWrapper wrapper;
             TBytes out;
             const int code = wrapper.inflate(data.data(), unsigned(data.size()), out);
             error = wrapper.error();
             return code;
         },
         -2, "Stream not initialized or already deleted (-2)"},
        {"second inflate init keeps the stream",
         [&](std::string& error) {
             TZlibDeflateWrapper packer;
             packer.init(15, 8, 6, false);
             TZlibInflateWrapper wrapper;
             wrapper.init(15, false);
             const int code = wrapper.init(15, false);
             error = wrapper.error();
             // The refused second init must leave the first stream working.
             EXPECT_EQ(unpack(wrapper, pack(packer, data)), data);
             return code;
         },
         0, "TZlibInflateWrapper::init: already initialized (-2)"},
        {"second deflate init keeps the stream",
         [&](std::string& error) {
             TZlibDeflateWrapper wrapper;
             wrapper.init(15, 8, 6, false);
             const int code = wrapper.init(15, 8, 6, false);
             error = wrapper.error();
             TZlibInflateWrapper unpacker;
             unpacker.init(15, false);
             EXPECT_EQ(unpack(unpacker, pack(wrapper, data)), data);
             return code;
         },
         0, "TZlibDeflateWrapper::init: already initialized (-2)"},
        {"corrupt input",
         [&](std::string& error) {
             TZlibInflateWrapper wrapper;
             wrapper.init(15, false);
             const TBytes corrupt = {0xff, 0xff, 0xff, 0xff};
             TBytes out;
             const int code = wrapper.inflate(corrupt.data(), unsigned(corrupt.size()), out);
             error = wrapper.error();
             return code;
         },
         -3, "Error during inflating (-3)"},
        {"deflate level out of range",
         [&](std::string& error) {
             TZlibDeflateWrapper wrapper;
             const int code = wrapper.init(15, 8, 10, false);
             error = wrapper.error();
             EXPECT_FALSE(wrapper.initialized());
             EXPECT_EQ(wrapper.windowBits() + wrapper.memoryLevel() + wrapper.compressionLevel(), 0);
             return code;
         },
         -2, "Error during deflateInit2 (-2)"},
        {"inflate window bits out of range",
         [&](std::string& error) {
             TZlibInflateWrapper wrapper;
             const int code = wrapper.init(16, false);
             error = wrapper.error();
             EXPECT_FALSE(wrapper.initialized());
             return code;
         },
         -2, "Error during inflateInit2 (-2)"},
        {"message that unpacks beyond one call",
         [&](std::string& error) {
             TZlibDeflateWrapper packer;
             packer.init(15, 8, 6, false);
             TZlibInflateWrapper wrapper;
             wrapper.init(15, false);
             // 70000 noise bytes unpack to more than one inflate call's output can hold, so this
             // call returns Z_BUF_ERROR.
             const TBytes packed = pack(packer, noise(70000));
             TBytes out;
             const int code = wrapper.inflate(packed.data(), unsigned(packed.size()), out);
             error = wrapper.error();
             return code;
         },
         -5, "Error during inflating (-5)"},
        {"message into a buffer too small for its flush",
         [&](std::string& error) {
             TZlibDeflateWrapper wrapper;
             wrapper.init(15, 8, 6, false);
             unsigned char buffer[8];
             unsigned int size = sizeof(buffer);
             const int code = wrapper.deflate(data.data(), unsigned(data.size()), buffer, size);
             error = wrapper.error();
             // The size comes back as 0, so none of the partial output is reported.
             EXPECT_EQ(size, 0u);
             return code;
         },
         -5, "Error during deflating (-5)"},
    };
    for (const TFailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        std::string error;
        EXPECT_EQ(failure.run(error), failure.code);
        EXPECT_EQ(error, failure.text);
    }
}

TEST(ZlibWrapperTest, ResetModeRecoversFromTooSmallBuffer)
{
    const TBytes data = toBytes(MESSAGES[2]);
    TZlibDeflateWrapper wrapper;
    ASSERT_EQ(wrapper.init(15, 8, 1, true), 0);
    unsigned char buffer[4];
    unsigned int size = sizeof(buffer);
    // Four bytes cannot hold the packed stream of these 3004 bytes.
    EXPECT_EQ(wrapper.deflate(data.data(), unsigned(data.size()), buffer, size), -5);
    EXPECT_EQ(wrapper.error(), "Error during deflating (-5)");

    // The half-written stream must not linger in the stream that all wrappers share.
    TZlibDeflateWrapper other;
    ASSERT_EQ(other.init(15, 8, 1, true), 0);
    EXPECT_EQ(referenceInflate(pack(other, data)), data);
    // The wrapper that failed must also work again on its next call.
    EXPECT_EQ(referenceInflate(pack(wrapper, data)), data);
}

TEST(ZlibWrapperTest, SharedResetStreamStaysInResetMode)
{
    const TBytes data = toBytes(MESSAGES[1]);
    TZlibDeflateWrapper wrapper;
    ASSERT_EQ(wrapper.init(15, 8, 1, true), 0);
    // A second init that asks for message mode returns 0, but the wrapper stays in reset mode.
    EXPECT_EQ(wrapper.init(15, 8, 1, false), 0);
    EXPECT_TRUE(wrapper.resetAfterEachDeflation());

    TZlibDeflateWrapper other;
    ASSERT_EQ(other.init(15, 8, 1, true), 0);
    const TBytes first = pack(wrapper, data);
    EXPECT_EQ(referenceInflate(first), data);
    // Both wrappers give the same bytes, which shows they pack through the same stream.
    EXPECT_EQ(pack(other, data), first);
}

TEST(ZlibWrapperTest, ResetModeWrappersPackInParallel)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 50;
    // Each counter is written only by its own thread and read after every join, so no lock is
    // needed.
    std::vector<int> failures(THREADS, 0);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([thread, &failures] {
            TZlibDeflateWrapper wrapper;
            TZlibInflateWrapper unpacker;
            if (wrapper.init(15, 8, 1, true) != 0 || unpacker.init(15, true) != 0) {
                ++failures[thread];
                return;
            }
            for (int round = 0; round < ROUNDS; ++round) {
                // Sizes run from 2000 to 3813 bytes, and the seeds differ for every thread and
                // round, so mixed-up output between threads would not match.
                const TBytes data = noise(2000 + size_t(round) * 37, uint32_t(thread * 1000 + round));
                TBytes packed;
                TBytes unpacked;
                if (wrapper.deflate(data.data(), unsigned(data.size()), packed) != 0
                    || unpacker.inflate(packed.data(), unsigned(packed.size()), unpacked) != 0 || unpacked != data)
                    ++failures[thread];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(THREADS, 0));
}
