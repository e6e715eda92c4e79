#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// zlib's stream type; the wrappers keep zlib.h out of their users' includes.
struct z_stream_s;

namespace shared {

// One zlib stream for raw deflate data (no zlib or gzip header and trailer) with the
// last error as text. Every operation returns zlib's code; nothing is thrown.
class TZlibBaseWrapper
{
public:
    // The four bytes that end every sync flush (RFC 7692 message framing).
    static const std::vector<unsigned char> s_PostfixSequence;

    TZlibBaseWrapper() = default;
    TZlibBaseWrapper(const TZlibBaseWrapper&) = delete;
    TZlibBaseWrapper& operator=(const TZlibBaseWrapper&) = delete;
    virtual ~TZlibBaseWrapper();

    std::string error() const;

protected:
    // The text becomes "<text> (<code>)".
    void setError(int code, std::string text);

    std::shared_ptr<z_stream_s> m_stream;
    mutable std::mutex m_lock;
    std::string m_error;
};

// Unpacks raw deflate data. In message mode every call is one sync-flushed message
// whose trailing 00 00 FF FF the peer left out; in reset mode every call is one
// complete stream. One call yields at most 65535 bytes. Serves one thread at a time.
class TZlibInflateWrapper : public TZlibBaseWrapper
{
public:
    TZlibInflateWrapper() = default;
    ~TZlibInflateWrapper() override;

    int init(unsigned char windowBits, bool resetAfterEachInflation);
    // Replaces the contents of out with the unpacked bytes.
    int inflate(const unsigned char* data, unsigned int size, std::vector<unsigned char>& out);
    int finish();

    bool initialized() const;
    bool resetAfterEachInflation() const;

private:
    bool m_resetAfterEachInflation = false;
};

// Packs raw deflate data. Message mode keeps the compression context from call to
// call and hands out each sync-flushed message without its trailing 00 00 FF FF.
// Reset mode packs one complete stream per call through a stream that all reset-mode
// wrappers of the process share; it keeps the parameters of its creation.
class TZlibDeflateWrapper : public TZlibBaseWrapper
{
public:
    TZlibDeflateWrapper() = default;
    ~TZlibDeflateWrapper() override;

    int init(unsigned char windowBits, unsigned char memoryLevel, unsigned char compressionLevel,
             bool resetAfterEachDeflation);
    // outSize: the capacity of out on entry, the bytes produced on return.
    int deflate(const unsigned char* data, unsigned int size, unsigned char* out, unsigned int& outSize);
    // Replaces the contents of out with the packed bytes.
    int deflate(const unsigned char* data, unsigned int size, std::vector<unsigned char>& out);
    int finish();

    bool initialized() const;
    unsigned char windowBits() const;
    unsigned char memoryLevel() const;
    unsigned char compressionLevel() const;
    bool resetAfterEachDeflation() const;

private:
    void clearSettings();

    unsigned char m_windowBits = 15;
    unsigned char m_memoryLevel = 8;
    unsigned char m_compressionLevel = 6;
    bool m_resetAfterEachDeflation = false;
    // Whether m_stream is the process-wide reset-mode stream.
    bool m_sharesResetStream = false;
};

}
