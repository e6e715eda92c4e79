#include "shared/codec/compressionhelper.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace shared {

namespace {

constexpr unsigned char FRAME_MARKER = 0x70;
constexpr unsigned char CODEC_ID_LIMIT = 24;
constexpr unsigned char CODEC_RAW = 0;
constexpr unsigned char CODEC_LZMA20 = 5;
constexpr unsigned char CODEC_LZMA25 = 10;
constexpr int MAX_LEB128_BYTES = 10;
constexpr int LZMA_PROPERTIES_SIZE = 5;
// The properties and eight bytes that the packer fills with the stream length.
constexpr quint64 LZMA_PAYLOAD_HEADER_SIZE = 13;
constexpr quint64 NO_LIMIT = std::numeric_limits<quint64>::max();

unsigned char byteAt(const QByteArray& data, int position)
{
    return static_cast<unsigned char>(data.at(position));
}

int leadingZeroBytes(const QByteArray& data)
{
    int count = 0;
    while (count < data.size() && data.at(count) == '\0')
        ++count;
    return count;
}

bool isFramedAt(const QByteArray& data, int skip)
{
    return data.size() - skip >= 2 && byteAt(data, skip) == FRAME_MARKER && byteAt(data, skip + 1) < CODEC_ID_LIMIT;
}

// Unsigned LEB128 of at most ten bytes whose value fits into 64 bits; false when the
// field is longer, overflows or runs past the end of the data.
bool readLeb128(const QByteArray& data, int& position, quint64& value)
{
    value = 0;
    for (int index = 0; index < MAX_LEB128_BYTES; ++index) {
        if (position >= data.size())
            return false;
        const unsigned char byte = byteAt(data, position++);
        const quint64 group = byte & 0x7f;
        const int shift = 7 * index;
        if (shift == 63 && group > 1)
            return false;
        value |= group << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

QByteArray reserveOutput(quint64 size)
{
    // A QByteArray cannot hold more; this is the platform's answer to any allocation
    // that cannot be had.
    if (size > quint64(std::numeric_limits<int>::max()))
        throw std::bad_alloc();
    return QByteArray(int(size), Qt::Uninitialized);
}

struct TLzmaStreamGuard
{
    lzma_stream stream = LZMA_STREAM_INIT;
    ~TLzmaStreamGuard() { lzma_end(&stream); }
};

// Decodes the raw LZMA1 stream of an LZMA payload into output, which has room for
// the declared unpacked size. Stops when the output is full or at the end marker,
// whichever comes first (the LZMA SDK's finish-any mode).
std::optional<int> decodeLzma(const unsigned char* payload, quint64 packedSize, QByteArray& output)
{
    lzma_filter filters[2] = {};
    filters[0].id = LZMA_FILTER_LZMA1;
    filters[1].id = LZMA_VLI_UNKNOWN;
    if (lzma_properties_decode(&filters[0], nullptr, payload, LZMA_PROPERTIES_SIZE) != LZMA_OK)
        return std::nullopt;
    std::unique_ptr<void, decltype(&std::free)> options(filters[0].options, &std::free);

    // The decoder never refers back further than what it has written, so a dictionary
    // larger than the output changes nothing but the memory that a crafted header gets.
    auto* lzmaOptions = static_cast<lzma_options_lzma*>(filters[0].options);
    lzmaOptions->dict_size = std::max<quint64>(
        LZMA_DICT_SIZE_MIN, std::min<quint64>(lzmaOptions->dict_size, quint64(output.size())));

    TLzmaStreamGuard guard;
    lzma_stream& stream = guard.stream;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return std::nullopt;
    stream.next_in = payload + LZMA_PAYLOAD_HEADER_SIZE;
    stream.avail_in = size_t(packedSize - LZMA_PAYLOAD_HEADER_SIZE);
    stream.next_out = reinterpret_cast<uint8_t*>(output.data());
    stream.avail_out = size_t(output.size());

    for (;;) {
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        if (result == LZMA_STREAM_END)
            return int(stream.total_out);
        // LZMA_BUF_ERROR: the payload is used up before the output is full and no end
        // marker was met.
        if (result != LZMA_OK)
            return std::nullopt;
        if (stream.avail_out == 0)
            return output.size();
    }
}

// The decoded frame, or nothing when the frame is undecodable. Reads nothing beyond
// the input: every size is checked against it before it is used.
std::optional<QByteArray> readFrame(const QByteArray& input, int skip, quint64 maximumUnpackedSize)
{
    const unsigned char codec = byteAt(input, skip + 1);
    int position = skip + 2;
    quint64 unpackedSize = 0;
    quint64 packedSize = 0;
    if (!readLeb128(input, position, unpackedSize) || !readLeb128(input, position, packedSize))
        return std::nullopt;
    if (unpackedSize == 0 || packedSize == 0)
        return std::nullopt;
    if (packedSize > quint64(input.size() - position))
        return std::nullopt;
    if (unpackedSize > maximumUnpackedSize)
        return std::nullopt;

    switch (codec) {
    case CODEC_RAW:
        if (packedSize > unpackedSize)
            return std::nullopt;
        return input.mid(position, int(packedSize));
    case CODEC_LZMA20:
    case CODEC_LZMA25: {
        if (packedSize < LZMA_PAYLOAD_HEADER_SIZE)
            return std::nullopt;
        QByteArray output = reserveOutput(unpackedSize);
        const auto* payload = reinterpret_cast<const unsigned char*>(input.constData()) + position;
        const std::optional<int> length = decodeLzma(payload, packedSize, output);
        if (!length)
            return std::nullopt;
        if (*length < output.size()) {
            output.resize(*length);
            // Give back the room reserved for the declared size.
            output.squeeze();
        }
        return output;
    }
    default:
        // The other codecs of the frame format are not used for launcher data.
        return std::nullopt;
    }
}

QByteArray decompressWithExceptionOnError(const QByteArray& input, quint64 maximumUnpackedSize)
{
    const int skip = leadingZeroBytes(input);
    if (!isFramedAt(input, skip))
        return input;
    std::optional<QByteArray> output = readFrame(input, skip, maximumUnpackedSize);
    if (!output)
        throw TDecompressionError();
    return *output;
}

}

TCompressionHelper::~TCompressionHelper() = default;

QByteArray TCompressionHelper::decompressDeflatedByteArray(const QByteArray& input)
{
    std::vector<unsigned char> output;
    const int result = m_inflateWrapper.inflate(reinterpret_cast<const unsigned char*>(input.constData()),
                                                unsigned(input.size()), output);
    // On a failure the wrapper's output is its whole window, not unpacked data.
    if (result != 0)
        return QByteArray();
    return zlibByteVectorToQByteArray(output);
}

int TCompressionHelper::initializeDeflateDecompression(bool resetAfterEachInflation)
{
    return m_inflateWrapper.init(15, resetAfterEachInflation);
}

bool TCompressionHelper::deflateDecompressionInitialized() const
{
    return m_inflateWrapper.initialized();
}

QByteArray TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(const QByteArray& input)
{
    return decompressWithExceptionOnError(input, NO_LIMIT);
}

QByteArray TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(const QByteArray& input,
                                                                         quint64 maximumUnpackedSize)
{
    return decompressWithExceptionOnError(input, maximumUnpackedSize);
}

QByteArray TCompressionHelper::DecompressLZMAByteArray(const QByteArray& input)
{
    const int skip = leadingZeroBytes(input);
    if (!isFramedAt(input, skip))
        return input;
    // A declared size that cannot be reserved makes the frame undecodable like any
    // other; this variant reports nothing and must not throw.
    try {
        std::optional<QByteArray> output = readFrame(input, skip, NO_LIMIT);
        return output ? *output : input;
    } catch (const std::bad_alloc&) {
        return input;
    }
}

QByteArray TCompressionHelper::zlibByteVectorToQByteArray(const std::vector<unsigned char>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

}
