#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace shared {

// Text of a fixed capacity built without allocating, for paths composed inside a
// signal handler. Text that does not fit marks it as truncated.
template <std::size_t Capacity>
class TFixedText
{
public:
    TFixedText& append(const char* text)
    {
        for (; text && *text; ++text) {
            if (m_length + 1 >= Capacity) {
                m_truncated = true;
                break;
            }
            m_text[m_length++] = *text;
        }
        m_text[m_length] = '\0';
        return *this;
    }
    const char* text() const { return m_text; }
    bool truncated() const { return m_truncated; }

private:
    char m_text[Capacity] = {};
    std::size_t m_length = 0;
    bool m_truncated = false;
};

// A file written with open, write and close only, so that it can be written inside a
// signal handler: nothing allocates, locks or throws. It remembers whether every byte
// went out.
class TSignalSafeFile
{
public:
    TSignalSafeFile(const char* path, int flags, mode_t mode);
    ~TSignalSafeFile();
    TSignalSafeFile(const TSignalSafeFile&) = delete;
    TSignalSafeFile& operator=(const TSignalSafeFile&) = delete;

    bool isOpen() const;
    // Writes the bytes whole, retrying after interruptions and short writes. Returns
    // false and sets errno when a write fails (EFAULT for memory that cannot be read).
    bool write(const void* data, std::size_t size);
    bool write(const char* text);
    bool writeDecimal(std::int64_t value);
    bool writeUnsignedDecimal(std::uint64_t value);
    // "0x" and sixteen hexadecimal digits.
    bool writeHex(std::uint64_t value);
    // True when the file was opened, every write went through and closing worked.
    bool close();

private:
    int m_descriptor = -1;
    bool m_whole = false;
};

// The decimal digits of the value, without allocating; the buffer needs 21 bytes.
const char* unsignedDecimal(std::uint64_t value, char (&buffer)[21]);

}
