#pragma once

#include <QByteArray>

namespace korva::publish {

// Chunk frames as the content delivery network serves them: leading marker 0x70, the
// codec id, the unpacked and the packed size as LEB128, then the payload.

// Unsigned LEB128: seven bits per byte, least significant group first.
QByteArray encodeLeb128(quint64 value);

// Marker, codec id and both sizes, without the payload.
QByteArray frameHeader(quint8 codec, quint64 unpackedSize, quint64 packedSize);

// The payload of the LZMA codecs: the 5 property bytes, the length of the stream as
// 8 bytes little-endian, then the raw LZMA1 stream, ended by an end marker. Made with
// a 1 MiB dictionary and the given liblzma preset (0 to 9, optionally or-ed with
// LZMA_PRESET_EXTREME). Throws std::runtime_error when liblzma fails.
QByteArray lzmaPayload(const QByteArray& data, quint32 preset = 6);

// data as a codec 5 frame.
QByteArray frameAsLzma(const QByteArray& data, quint32 preset = 6);

// data as a stored (RAW, codec 0) frame.
QByteArray frameAsRaw(const QByteArray& data);

}
