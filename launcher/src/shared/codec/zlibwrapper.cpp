/*
 * Wraps zlib for raw deflate data, keeping each stream in a shared pointer whose deleter ends it,
 * so finish and destruction only release a share. An inflate wrapper always owns its stream. A
 * deflate wrapper in message mode owns one too, while every reset-mode deflate wrapper shares a
 * single stream that is created on first use and guarded by a process-wide mutex. In message mode
 * the 00 00 FF FF tail of a sync flush is stripped after packing and fed back before unpacking.
 * Failures become text through setError and zlib's code is returned.
 */
#include "shared/codec/zlibwrapper.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace shared {

namespace {

// The output capacity of one inflate call; out is sized to it first and trimmed afterwards.
constexpr unsigned int INFLATE_WINDOW = 65535;
constexpr unsigned int POSTFIX_SIZE = 4;

// A stream is wrapped into its shared pointer only once zlib has initialised it, so
// the deleter can always end it.
std::shared_ptr<z_stream> adoptInflateStream(z_stream* stream)
{
    // inflateEnd frees zlib's internal state before the z_stream itself is deleted.
    return std::shared_ptr<z_stream>(stream, [](z_stream* s) {
        inflateEnd(s);
        delete s;
    });
}

std::shared_ptr<z_stream> adoptDeflateStream(z_stream* stream)
{
    return std::shared_ptr<z_stream>(stream, [](z_stream* s) {
        deflateEnd(s);
        delete s;
    });
}

// The reset-mode stream of the whole process and the lock that keeps two wrappers
// from packing through it at the same time.
std::shared_ptr<z_stream>& sharedResetStream()
{
    // Function-local statics are created on first use, and this one keeps its own share, so the
    // stream outlives every wrapper that finished with it.
    static std::shared_ptr<z_stream> stream;
    return stream;
}

std::mutex& sharedResetStreamMutex()
{
    static std::mutex mutex;
    return mutex;
}

Bytef* inputPointer(const unsigned char* data)
{
    // zlib reads through next_in only; it is not const without ZLIB_CONST.
    return const_cast<Bytef*>(data);
}

}

const std::vector<unsigned char> TZlibBaseWrapper::s_PostfixSequence = {0x00, 0x00, 0xff, 0xff};

TZlibBaseWrapper::~TZlibBaseWrapper() = default;

std::string TZlibBaseWrapper::error() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
}

void TZlibBaseWrapper::setError(int code, std::string text)
{
    // For example, code -3 with "Error during inflating" gives "Error during inflating (-3)".
    m_error = std::move(text) + " (" + std::to_string(code) + ")";
}

// ---------------------------------------------------------------------------

TZlibInflateWrapper::~TZlibInflateWrapper()
{
    finish();
}

int TZlibInflateWrapper::init(unsigned char windowBits, bool resetAfterEachInflation)
{
    m_resetAfterEachInflation = resetAfterEachInflation;
    // A second init keeps the existing stream, records an error text and still reports Z_OK.
    if (m_stream) {
        setError(Z_STREAM_ERROR, "TZlibInflateWrapper::init: already initialized");
        return Z_OK;
    }
    std::unique_ptr<z_stream> stream(new (std::nothrow) z_stream{});
    if (!stream)
        return Z_MEM_ERROR;
    // A negative window size makes zlib expect raw deflate data: 15 window bits become -15.
    const int result = inflateInit2(stream.get(), -int(windowBits));
    if (result != Z_OK) {
        setError(result, "Error during inflateInit2");
        return result;
    }
    m_stream = adoptInflateStream(stream.release());
    return Z_OK;
}

int TZlibInflateWrapper::inflate(const unsigned char* data, unsigned int size, std::vector<unsigned char>& out)
{
    if (!m_stream) {
        out.clear();
        setError(Z_STREAM_ERROR, "Stream not initialized or already deleted");
        return Z_STREAM_ERROR;
    }
    z_stream* stream = m_stream.get();
    out.resize(INFLATE_WINDOW);
    stream->next_in = inputPointer(data);
    stream->avail_in = size;
    stream->next_out = out.data();
    stream->avail_out = INFLATE_WINDOW;

    int result = Z_OK;
    // An empty message in message mode is the postfix alone; zlib would refuse a call
    // without input as making no progress.
    if (size > 0 || m_resetAfterEachInflation) {
        // Reset mode asks for the end of a whole stream; message mode only flushes what the input
        // completes.
        result = ::inflate(stream, m_resetAfterEachInflation ? Z_FINISH : Z_SYNC_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            setError(result, "Error during inflating");
            return result;
        }
    }
    if (!m_resetAfterEachInflation) {
        // Feeding the stripped 00 00 FF FF completes the peer's sync flush, so zlib writes out the
        // rest of the message behind the bytes already produced.
        stream->next_in = inputPointer(s_PostfixSequence.data());
        stream->avail_in = POSTFIX_SIZE;
        const int postfixResult = ::inflate(stream, Z_SYNC_FLUSH);
        if (postfixResult != Z_OK) {
            setError(postfixResult, "Error during inflating");
            return postfixResult;
        }
    }
    // Example: when zlib leaves avail_out at 64535, out shrinks to 1000 bytes.
    out.resize(INFLATE_WINDOW - stream->avail_out);
    // The stream is reset only after a complete stream, so the next call starts a fresh one.
    if (m_resetAfterEachInflation && result == Z_STREAM_END) {
        const int resetResult = inflateReset(stream);
        if (resetResult != Z_OK) {
            setError(resetResult, "Error during inflateReset");
            return resetResult;
        }
    }
    return Z_OK;
}

int TZlibInflateWrapper::finish()
{
    m_stream.reset();
    return Z_OK;
}

bool TZlibInflateWrapper::initialized() const
{
    return m_stream != nullptr;
}

bool TZlibInflateWrapper::resetAfterEachInflation() const
{
    return m_resetAfterEachInflation;
}

// ---------------------------------------------------------------------------

TZlibDeflateWrapper::~TZlibDeflateWrapper()
{
    finish();
}

void TZlibDeflateWrapper::clearSettings()
{
    // After a failed init the getters report zeros rather than the defaults.
    m_windowBits = 0;
    m_memoryLevel = 0;
    m_compressionLevel = 0;
    m_resetAfterEachDeflation = false;
}

int TZlibDeflateWrapper::init(unsigned char windowBits, unsigned char memoryLevel, unsigned char compressionLevel,
                              bool resetAfterEachDeflation)
{
    if (m_stream) {
        // The process-wide stream must stay in reset mode: a sync flush through it would
        // leave context that the next wrapper's stream refers to.
        if (!m_sharesResetStream)
            m_resetAfterEachDeflation = resetAfterEachDeflation;
        setError(Z_STREAM_ERROR, "TZlibDeflateWrapper::init: already initialized");
        return Z_OK;
    }
    m_resetAfterEachDeflation = resetAfterEachDeflation;

    if (resetAfterEachDeflation) {
        // Held while the shared stream is created, so two threads cannot create it twice.
        std::lock_guard<std::mutex> sharedGuard(sharedResetStreamMutex());
        std::shared_ptr<z_stream>& shared = sharedResetStream();
        if (!shared) {
            std::unique_ptr<z_stream> stream(new (std::nothrow) z_stream{});
            if (!stream)
                return Z_MEM_ERROR;
            // The shared stream always uses 15 window bits and memory level 9, and takes its
            // compression level from whichever wrapper creates it first.
            const int result = deflateInit2(stream.get(), compressionLevel, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
            if (result != Z_OK) {
                setError(result, "Error during deflateInit2");
                clearSettings();
                return result;
            }
            shared = adoptDeflateStream(stream.release());
        }
        m_stream = shared;
        m_sharesResetStream = true;
    } else {
        std::unique_ptr<z_stream> stream(new (std::nothrow) z_stream{});
        if (!stream)
            return Z_MEM_ERROR;
        const int result = deflateInit2(stream.get(), compressionLevel, Z_DEFLATED, -int(windowBits), memoryLevel,
                                        Z_DEFAULT_STRATEGY);
        if (result != Z_OK) {
            setError(result, "Error during deflateInit2");
            clearSettings();
            return result;
        }
        m_stream = adoptDeflateStream(stream.release());
        m_sharesResetStream = false;
    }
    // The getters report the caller's arguments, even when the wrapper shares a stream created
    // with other ones.
    m_windowBits = windowBits;
    m_memoryLevel = memoryLevel;
    m_compressionLevel = compressionLevel;
    return Z_OK;
}

int TZlibDeflateWrapper::deflate(const unsigned char* data, unsigned int size, unsigned char* out,
                                 unsigned int& outSize)
{
    // The wrapper's own lock is taken first and the process-wide one second, which serialises
    // every reset-mode wrapper.
    std::lock_guard<std::mutex> guard(m_lock);
    const unsigned int capacity = outSize;
    outSize = 0;
    if (!m_stream) {
        setError(Z_STREAM_ERROR, "Stream not initialized or already deleted");
        return Z_STREAM_ERROR;
    }
    std::unique_lock<std::mutex> sharedGuard;
    if (m_sharesResetStream)
        sharedGuard = std::unique_lock<std::mutex>(sharedResetStreamMutex());

    z_stream* stream = m_stream.get();
    stream->next_in = inputPointer(data);
    stream->avail_in = size;
    stream->next_out = out;
    stream->avail_out = capacity;
    const int result = ::deflate(stream, m_resetAfterEachDeflation ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
        setError(result, "Error during deflating");
        return result;
    }
    const unsigned int produced = capacity - stream->avail_out;

    if (!m_resetAfterEachDeflation) {
        // A sync flush never ends the stream, so an end here counts as an error.
        if (result == Z_STREAM_END) {
            setError(result, "Error during deflating");
            return result;
        }
        // A full buffer may hold only part of the flush: the message would be cut and
        // its last four bytes dropped instead of the flush marker.
        if (stream->avail_out == 0 || produced < POSTFIX_SIZE) {
            setError(Z_BUF_ERROR, "Error during deflating");
            return Z_BUF_ERROR;
        }
        // Example: with 20 bytes produced, 16 are handed out, since the last four are the 00 00 FF
        // FF marker.
        outSize = produced - POSTFIX_SIZE;
        return Z_OK;
    }

    if (result != Z_STREAM_END) {
        // The buffer was too small to end the stream. A half stream is useless to the
        // caller, and left unreset it would block every later call on the shared stream.
        deflateReset(stream);
        setError(Z_BUF_ERROR, "Error during deflating");
        return Z_BUF_ERROR;
    }
    // Resetting after a complete stream makes the next call start a new one with no shared
    // context.
    const int resetResult = deflateReset(stream);
    if (resetResult != Z_OK) {
        setError(resetResult, "Error during deflateReset");
        return resetResult;
    }
    outSize = produced;
    return Z_OK;
}

int TZlibDeflateWrapper::deflate(const unsigned char* data, unsigned int size, std::vector<unsigned char>& out)
{
    // compressBound is zlib's worst case for one compress call and sizes the vector before
    // packing.
    const uLong bound = compressBound(size);
    out.resize(bound);
    // uLong can be wider than unsigned int, so the capacity passed to zlib is clamped.
    unsigned int outSize = unsigned(std::min<uLong>(bound, std::numeric_limits<unsigned int>::max()));
    const int result = deflate(data, size, out.data(), outSize);
    if (result != Z_OK) {
        out.clear();
        return result;
    }
    out.resize(outSize);
    return Z_OK;
}

int TZlibDeflateWrapper::finish()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Releasing the last share ends the stream; the reset-mode stream keeps one of its
    // own for the other wrappers.
    m_stream.reset();
    // After finish, a later init may choose either mode.
    m_sharesResetStream = false;
    return Z_OK;
}

bool TZlibDeflateWrapper::initialized() const
{
    return m_stream != nullptr;
}

unsigned char TZlibDeflateWrapper::windowBits() const
{
    return m_windowBits;
}

unsigned char TZlibDeflateWrapper::memoryLevel() const
{
    return m_memoryLevel;
}

unsigned char TZlibDeflateWrapper::compressionLevel() const
{
    return m_compressionLevel;
}

bool TZlibDeflateWrapper::resetAfterEachDeflation() const
{
    return m_resetAfterEachDeflation;
}

}
