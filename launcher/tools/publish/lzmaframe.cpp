/*
 * Builds chunk frames: a marker byte, the codec id, the unpacked and the packed size as LEB128,
 * then a payload of either the bytes themselves or an LZMA1 stream. lzmaPayload runs liblzma's
 * .lzma encoder over the whole input at once and then rewrites the 13-byte header it produces. The
 * 5 property bytes are kept, and the 8 size bytes are replaced by the length of the compressed
 * stream that follows.
 */
#include "publish/lzmaframe.h"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace korva::publish {

namespace {

constexpr quint8 CODEC_RAW = 0;
constexpr quint8 CODEC_LZMA20 = 5;
constexpr int LZMA_PROPERTIES_SIZE = 5;
constexpr int LZMA_ALONE_HEADER_SIZE = 13;

void fail(const char* what, lzma_ret code)
{
    throw std::runtime_error(std::string("lzma frame: ") + what + " failed (" + std::to_string(int(code)) + ")");
}

}

// Example: 300 gives 0xAC 0x02 (low seven bits 44 with the continuation bit set, then 2). The
// do-while makes 0 encode as a single 0x00 byte.
QByteArray encodeLeb128(quint64 value)
{
    QByteArray bytes;
    do {
        quint8 byte = value & 0x7f;
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        bytes.append(char(byte));
    } while (value != 0);
    return bytes;
}

QByteArray frameHeader(quint8 codec, quint64 unpackedSize, quint64 packedSize)
{
    QByteArray header;
    header.append(char(0x70));
    header.append(char(codec));
    header.append(encodeLeb128(unpackedSize));
    header.append(encodeLeb128(packedSize));
    return header;
}

QByteArray lzmaPayload(const QByteArray& data, quint32 preset)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, preset))
        fail("preset", LZMA_OPTIONS_ERROR);
    // Set after the preset is applied, so the dictionary is 1 MiB whatever level was chosen.
    options.dict_size = 1u << 20;

    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret result = lzma_alone_encoder(&stream, &options);
    if (result != LZMA_OK)
        fail("lzma_alone_encoder", result);

    // The .lzma header (5 property bytes, 8 bytes of unknown size) is followed by the
    // raw stream with end marker.
    QByteArray encoded;
    // All input is handed over at once with LZMA_FINISH, and each pass drains up to 64 KiB of
    // output into the result.
    uint8_t buffer[64 * 1024];
    stream.next_in = reinterpret_cast<const uint8_t*>(data.constData());
    stream.avail_in = size_t(data.size());
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof(buffer);
        result = lzma_code(&stream, LZMA_FINISH);
        encoded.append(reinterpret_cast<const char*>(buffer), int(sizeof(buffer) - stream.avail_out));
    } while (result == LZMA_OK);
    lzma_end(&stream);
    if (result != LZMA_STREAM_END)
        fail("lzma_code", result);

    // Drops the 13-byte .lzma header and keeps its 5 property bytes. The stream length then
    // follows as 8 little-endian bytes; 1000 bytes of stream gives E8 03 00 00 00 00 00 00.
    const QByteArray rawStream = encoded.mid(LZMA_ALONE_HEADER_SIZE);
    QByteArray payload = encoded.left(LZMA_PROPERTIES_SIZE);
    quint64 length = quint64(rawStream.size());
    for (int index = 0; index < 8; ++index, length >>= 8)
        payload.append(char(length & 0xff));
    payload.append(rawStream);
    return payload;
}

QByteArray frameAsLzma(const QByteArray& data, quint32 preset)
{
    const QByteArray payload = lzmaPayload(data, preset);
    // The packed size covers the whole payload, including its 13 leading property and length
    // bytes, not only the compressed stream.
    return frameHeader(CODEC_LZMA20, quint64(data.size()), quint64(payload.size())) + payload;
}

QByteArray frameAsRaw(const QByteArray& data)
{
    // Stored data is not transformed, so both sizes are the same length.
    return frameHeader(CODEC_RAW, quint64(data.size()), quint64(data.size())) + data;
}

}
