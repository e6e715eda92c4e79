#pragma once

#include "shared/codec/decompressionerror.h"
#include "shared/codec/zlibwrapper.h"

#include <QByteArray>

#include <vector>

namespace shared {

// Unpacks chunk data from its frame (leading zero bytes, the marker 0x70, a codec id
// below 24, the unpacked and the packed size as LEB128, the payload). Stored (RAW) and
// LZMA payloads (codecs 5 and 10) are decoded; every other codec is undecodable. Data
// without a frame passes through unchanged. Also unpacks raw deflate data through its
// own inflate wrapper.
class TCompressionHelper
{
public:
    TCompressionHelper() = default;
    virtual ~TCompressionHelper();

    // The bytes that the inflate wrapper produced; empty when it failed.
    virtual QByteArray decompressDeflatedByteArray(const QByteArray& input);
    // Returns zlib's code of the wrapper's initialisation (raw deflate, 15 window bits).
    virtual int initializeDeflateDecompression(bool resetAfterEachInflation);
    virtual bool deflateDecompressionInitialized() const;

    // Unframed input comes back unchanged; undecodable framed input throws
    // TDecompressionError. Thread-safe, keeps no state.
    static QByteArray DecompressLZMAByteArrayWithExceptionOnError(const QByteArray& input);
    // As above, and a frame that declares more than maximumUnpackedSize bytes is
    // undecodable before any memory is reserved for it.
    static QByteArray DecompressLZMAByteArrayWithExceptionOnError(const QByteArray& input,
                                                                  quint64 maximumUnpackedSize);
    // Unframed and undecodable input both come back unchanged, also a frame whose
    // declared size cannot be reserved.
    static QByteArray DecompressLZMAByteArray(const QByteArray& input);

    static QByteArray zlibByteVectorToQByteArray(const std::vector<unsigned char>& bytes);

private:
    TZlibInflateWrapper m_inflateWrapper;
};

}
