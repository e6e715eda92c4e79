/*
 * Checks both LZMA entry points of TCompressionHelper against one table of framed and unframed
 * inputs, then covers round trips, declared-size limits, the error text and deflate decoding. Each
 * frame case gives an input and either the bytes both variants must return or no value. With no
 * value, the throwing variant must raise TDecompressionError and the non-throwing one must hand
 * the input back unchanged. Frames are built by hand from a marker byte, a codec byte and two size
 * fields, or with frameHeader, lzmaPayload and the frameAs helpers. Small helpers supply zero
 * runs, repeated pieces and noise.
 */
#include "shared/codec/compressionhelper.h"
#include "publish/lzmaframe.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

using shared::TCompressionHelper;
using shared::TDecompressionError;
using namespace korva::publish;
using namespace korva::testing;

namespace {

// Each int is cut to a char, so any value from 0 to 255 becomes that byte. For example, 0x83 gives
// a byte with its high bit set.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

// Leading zero bytes like these are skipped before a frame marker, as the cases after two zero
// bytes show.
QByteArray zeros(int count)
{
    return QByteArray(count, '\0');
}

// Poorly compressible bytes from a fixed linear congruential sequence.
QByteArray noise(int size, quint32 seed = 12345)
{
    // Qt::Uninitialized skips the fill, since the loop overwrites every byte.
    QByteArray result(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index) {
        seed = seed * 1103515245u + 12345u;
        // Only the top byte of the state is kept, because the low bits of a power-of-two linear
        // congruential sequence repeat with short periods.
        result[index] = char(seed >> 24);
    }
    return result;
}

// A count of zero or less gives an empty array.
QByteArray repeated(const QByteArray& piece, int count)
{
    QByteArray result;
    for (int index = 0; index < count; ++index)
        result.append(piece);
    return result;
}

// The packed size always matches the payload, but the unpacked size is free. This lets cases
// declare more or fewer bytes than the stream holds, as in "lzma stops at the declared size".
QByteArray lzmaFrame(quint8 codec, quint64 declaredUnpackedSize, const QByteArray& payload)
{
    return frameHeader(codec, declaredUnpackedSize, quint64(payload.size())) + payload;
}

// What both variants make of one input: the decoded bytes (the input itself when it is
// not framed), or nothing when the frame is undecodable.
struct TFrameCase
{
    std::string name;
    QByteArray input;
    // std::nullopt marks an undecodable input. An empty QByteArray is a real result, as in the
    // "empty" case.
    std::optional<QByteArray> decoded;
};

void expectDecodesAs(const TFrameCase& frameCase)
{
    // All cases run inside one test, so the trace names the failing case.
    SCOPED_TRACE(frameCase.name);
    if (frameCase.decoded) {
        EXPECT_EQ(TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(frameCase.input),
                  *frameCase.decoded);
        EXPECT_EQ(TCompressionHelper::DecompressLZMAByteArray(frameCase.input), *frameCase.decoded);
    } else {
        EXPECT_THROW(TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(frameCase.input),
                     TDecompressionError);
        // The non-throwing variant does not return an empty array on failure. It returns the input
        // exactly as given.
        EXPECT_EQ(TCompressionHelper::DecompressLZMAByteArray(frameCase.input), frameCase.input);
    }
}

// Hand-built frames declare 3 for both sizes, which matches these three bytes.
const QByteArray ABC("abc");

// A frame whose bytes go on past the end of the array that holds it: a reader that
// looks beyond its input would find the missing payload byte there.
const char TRUNCATED_RAW_FRAME[] = {0x70, 0x00, 0x03, 0x03, 'a', 'b', 'c'};

}

// The table is split into unframed inputs, raw frames, rejected headers and LZMA frames.
TEST(CompressionHelperTest, FramesAndUnframedData)
{
    const QByteArray text = repeated("0123456789", 10);
    const QByteArray textPayload = lzmaPayload(text);
    const QByteArray random = noise(1000);
    const QByteArray randomPayload = lzmaPayload(random);
    QByteArray corruptProperties = textPayload;
    // Overwriting the first payload byte is what makes the "lzma properties out of range" case
    // fail.
    corruptProperties[0] = char(225);
    QByteArray corruptStream = randomPayload;
    // Index 13 lies just past the 13-byte minimum that "lzma payload shorter than 13 bytes"
    // rejects, so the damage falls inside the stream.
    corruptStream[13] = char(0xff);
    // Each byte's high bit means another byte follows. Here 0x83 carries 3 and the eight 0x80
    // bytes add nothing, so the value stays 3 across ten bytes.
    const QByteArray tenByteThree = bytes({0x83, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
    // Eleven bytes is one more than the ten-byte size that is still accepted, so this size is
    // refused for its length.
    const QByteArray elevenBytes = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x03});
    // 3 + 2^64: wraps to 3 unless the overflow is noticed.
    const QByteArray beyond64Bits = bytes({0x83, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02});
    // 200 is above 127, so frameAsRaw needs two bytes for each size field.
    const QByteArray twoHundred = noise(200, 7);

    // A frame is 0x70 (the "p" marker), a codec byte, the unpacked size, the packed size and then
    // the payload. Codec 0 holds raw bytes and codecs 5 and 10 hold LZMA. Codecs 1, 3 and 23 are
    // undecodable, while 24 and 255 make the whole input pass through as unframed. Example: "raw
    // longer than declared" declares 2 unpacked bytes but carries 3, so it fails, while declaring
    // 5 for the same 3 succeeds.
    const std::vector<TFrameCase> cases = {
        {"text without frame", ABC, ABC},
        {"empty", QByteArray(), QByteArray()},
        {"zero bytes only", zeros(3), zeros(3)},
        {"marker alone", "p", QByteArray("p")},
        {"zeros then marker alone", zeros(2) + "p", zeros(2) + "p"},
        {"first non-zero byte is no marker", zeros(2) + "q" + bytes({0, 3, 3}) + ABC,
         zeros(2) + "q" + bytes({0, 3, 3}) + ABC},
        {"codec byte 24", bytes({0x70, 24, 3, 3}) + ABC, bytes({0x70, 24, 3, 3}) + ABC},
        {"codec byte 255", bytes({0x70, 255, 3, 3}) + ABC, bytes({0x70, 255, 3, 3}) + ABC},

        {"raw", bytes({0x70, 0, 3, 3}) + ABC, ABC},
        {"raw after two zero bytes", zeros(2) + bytes({0x70, 0, 3, 3}) + ABC, ABC},
        {"raw ignores what follows the payload", bytes({0x70, 0, 3, 3}) + "abcdef", ABC},
        {"raw shorter than declared", bytes({0x70, 0, 5, 3}) + ABC, ABC},
        {"raw of two-byte sizes", frameAsRaw(twoHundred), twoHundred},
        {"raw with a ten-byte size", bytes({0x70, 0}) + tenByteThree + bytes({3}) + ABC, ABC},
        {"raw longer than declared", bytes({0x70, 0, 2, 3}) + ABC, std::nullopt},
        {"raw packed size past the input", bytes({0x70, 0, 3, 4}) + ABC, std::nullopt},
        {"raw cut off inside its array",
         QByteArray::fromRawData(TRUNCATED_RAW_FRAME, int(sizeof(TRUNCATED_RAW_FRAME)) - 1), std::nullopt},

        {"codec 1", bytes({0x70, 1, 3, 3}) + ABC, std::nullopt},
        {"codec 3 is not decoded", bytes({0x70, 3, 3, 3}) + ABC, std::nullopt},
        {"codec 23", bytes({0x70, 23, 3, 3}) + ABC, std::nullopt},
        {"unpacked size 0", bytes({0x70, 0, 0, 3}) + ABC, std::nullopt},
        {"packed size 0", bytes({0x70, 0, 3, 0}) + ABC, std::nullopt},
        {"no sizes", bytes({0x70, 0}), std::nullopt},
        {"unpacked size runs past the input", bytes({0x70, 0, 0x83}), std::nullopt},
        {"packed size runs past the input", bytes({0x70, 0, 3, 0x83}), std::nullopt},
        {"size of eleven bytes", bytes({0x70, 0}) + elevenBytes + bytes({3}) + ABC, std::nullopt},
        {"size beyond 64 bits", bytes({0x70, 0}) + beyond64Bits + bytes({3}) + ABC, std::nullopt},

        {"lzma", lzmaFrame(5, quint64(text.size()), textPayload), text},
        {"lzma codec 10", lzmaFrame(10, quint64(random.size()), randomPayload), random},
        {"lzma end marker before the declared size", lzmaFrame(5, 200, textPayload), text},
        {"lzma stops at the declared size", lzmaFrame(5, 50, textPayload), text.left(50)},
        {"lzma after zero bytes, followed by more data",
         zeros(2) + lzmaFrame(5, quint64(text.size()), textPayload) + "more", text},
        {"lzma cut short", lzmaFrame(5, quint64(random.size()), randomPayload.left(13 + (randomPayload.size() - 13) / 2)),
         std::nullopt},
        {"lzma packed size past the input",
         frameHeader(5, quint64(text.size()), quint64(textPayload.size()) + 1) + textPayload, std::nullopt},
        {"lzma payload shorter than 13 bytes", lzmaFrame(5, 3, textPayload.left(12)), std::nullopt},
        {"lzma properties out of range", lzmaFrame(5, quint64(text.size()), corruptProperties), std::nullopt},
        {"lzma stream corrupt", lzmaFrame(5, quint64(random.size()), corruptStream), std::nullopt},
    };
    for (const TFrameCase& frameCase : cases)
        expectDecodesAs(frameCase);
}

// frameAsLzma output for each preset must decode back to the input in both variants, for sizes
// from one byte up to 3 MiB.
TEST(CompressionHelperTest, LzmaRoundTrips)
{
    struct TRoundTrip
    {
        std::string name;
        QByteArray data;
        // This is an xz preset level, which may be ORed with LZMA_PRESET_EXTREME as in the last
        // case.
        quint32 preset;
    };
    // Beyond the 1 MiB dictionary, so that the second copy cannot refer to the first.
    const QByteArray farRepeat = repeated(noise(1536 * 1024, 99), 2);
    const std::vector<TRoundTrip> cases = {
        {"one byte", "x", 6},
        {"text", repeated("Quillon Online chunk ", 20000), 0},
        {"noise", noise(300 * 1024), 6},
        {"repeat beyond the dictionary", farRepeat, 1},
        {"extreme preset", repeated(noise(4096, 3), 64), 9 | LZMA_PRESET_EXTREME},
    };
    for (const TRoundTrip& roundTrip : cases) {
        SCOPED_TRACE(roundTrip.name);
        const QByteArray frame = frameAsLzma(roundTrip.data, roundTrip.preset);
        EXPECT_EQ(TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(frame), roundTrip.data);
        EXPECT_EQ(TCompressionHelper::DecompressLZMAByteArray(frame), roundTrip.data);
    }
}

// The limit is checked against the declared unpacked size, not against what the stream yields.
// endsEarly declares 200 bytes, but its stream ends after the 100 bytes of text, and a limit of
// 199 still rejects it.
TEST(CompressionHelperTest, DeclaredSizeAboveTheLimitIsUndecodable)
{
    const QByteArray text = repeated("0123456789", 10);
    const QByteArray endsEarly = lzmaFrame(5, 200, lzmaPayload(text));
    // This frame declares 3 bytes, so limits 2 and 3 fall on either side of the check.
    const QByteArray raw = frameAsRaw(ABC);
    struct TLimitCase
    {
        std::string name;
        QByteArray input;
        quint64 limit;
        std::optional<QByteArray> decoded;
    };
    const std::vector<TLimitCase> cases = {
        {"lzma declared above the limit, though its stream is shorter", endsEarly, 199, std::nullopt},
        {"lzma declared at the limit", endsEarly, 200, text},
        {"raw above the limit", raw, 2, std::nullopt},
        {"raw at the limit", raw, 3, ABC},
        {"unframed data is not limited", ABC, 0, ABC},
    };
    for (const TLimitCase& limitCase : cases) {
        SCOPED_TRACE(limitCase.name);
        if (limitCase.decoded)
            EXPECT_EQ(TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(limitCase.input, limitCase.limit),
                      *limitCase.decoded);
        else
            EXPECT_THROW(TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(limitCase.input, limitCase.limit),
                         TDecompressionError);
    }
}

TEST(CompressionHelperTest, HugeDeclaredSizeFailsWithoutAllocating)
{
    // The frame declares 2^62 unpacked bytes for a 3-byte stream, so a 64 MiB limit rejects it
    // before any buffer of that size is requested.
    const QByteArray huge = lzmaFrame(5, quint64(1) << 62, lzmaPayload(ABC));
    EXPECT_THROW(TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(huge, 64 * 1024 * 1024),
                 TDecompressionError);
    // Without a limit the size is beyond what a byte array can hold.
    EXPECT_THROW(TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(huge), std::bad_alloc);
    // The non-throwing variant gives such a frame back as stored.
    EXPECT_EQ(TCompressionHelper::DecompressLZMAByteArray(huge), huge);
}

TEST(CompressionHelperTest, DecompressionErrorText)
{
    // Callers see this fixed text whatever the cause of the failure.
    EXPECT_STREQ(TDecompressionError().what(), "Invalid input data could not be decompressed");
}

TEST(CompressionHelperTest, DeflateDecompression)
{
    const std::vector<QByteArray> messages = {"first message", "first message again", repeated("xyz", 500)};

    // A helper that was never initialised returns an empty array instead of failing.
    TCompressionHelper uninitialised;
    EXPECT_FALSE(uninitialised.deflateDecompressionInitialized());
    EXPECT_TRUE(uninitialised.decompressDeflatedByteArray("abc").isEmpty());

    shared::TZlibDeflateWrapper packer;
    // The arguments are window bits 15, memory level 8, level 6 and reset off. The helper's
    // initialiser takes only the reset flag, and it must match the packer's.
    ASSERT_EQ(packer.init(15, 8, 6, false), 0);
    TCompressionHelper helper;
    ASSERT_EQ(helper.initializeDeflateDecompression(false), 0);
    EXPECT_TRUE(helper.deflateDecompressionInitialized());
    // In message mode each packed message depends on the earlier ones, so the messages are decoded
    // in the order they were packed.
    for (const QByteArray& message : messages) {
        SCOPED_TRACE(message.toStdString());
        std::vector<unsigned char> packed;
        ASSERT_EQ(packer.deflate(reinterpret_cast<const unsigned char*>(message.constData()), unsigned(message.size()),
                                 packed),
                  0);
        EXPECT_EQ(helper.decompressDeflatedByteArray(TCompressionHelper::zlibByteVectorToQByteArray(packed)), message);
    }
    // Corrupt data yields nothing rather than the wrapper's untouched window.
    EXPECT_TRUE(helper.decompressDeflatedByteArray(bytes({0xff, 0xff, 0xff})).isEmpty());

    // In reset mode every input is one complete stream.
    shared::TZlibDeflateWrapper streamPacker;
    // Reset mode with level 1 matches the level the shared reset-mode stream is created with in
    // the zlib wrapper tests.
    ASSERT_EQ(streamPacker.init(15, 8, 1, true), 0);
    TCompressionHelper streamHelper;
    ASSERT_EQ(streamHelper.initializeDeflateDecompression(true), 0);
    for (const QByteArray& message : messages) {
        SCOPED_TRACE(message.toStdString());
        std::vector<unsigned char> packed;
        ASSERT_EQ(streamPacker.deflate(reinterpret_cast<const unsigned char*>(message.constData()),
                                       unsigned(message.size()), packed),
                  0);
        EXPECT_EQ(streamHelper.decompressDeflatedByteArray(TCompressionHelper::zlibByteVectorToQByteArray(packed)),
                  message);
    }
}
