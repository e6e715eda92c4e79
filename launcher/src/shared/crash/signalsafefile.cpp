/*
 * Implements the allocation-free file writer. The descriptor opened once in the constructor
 * carries every write. The numeric writers format into stack buffers and pass their text on to the
 * byte writer. m_whole collects whether the open, each write and the final close all worked. The
 * file is closed at most once, either by close() or by the destructor.
 */
#include "shared/crash/signalsafefile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace shared {

// O_CLOEXEC keeps the descriptor out of any program started through exec. A failed open leaves -1,
// so m_whole starts false and every later call reports failure.
TSignalSafeFile::TSignalSafeFile(const char* path, int flags, mode_t mode)
    : m_descriptor(::open(path, flags | O_CLOEXEC, mode))
    , m_whole(m_descriptor >= 0)
{
}

TSignalSafeFile::~TSignalSafeFile()
{
    close();
}

bool TSignalSafeFile::isOpen() const
{
    return m_descriptor >= 0;
}

bool TSignalSafeFile::write(const void* data, std::size_t size)
{
    if (m_descriptor < 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // One failed write spoils the file for good: m_whole stays false, so close() reports
            // false even if later writes go through.
            m_whole = false;
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

bool TSignalSafeFile::write(const char* text)
{
    return write(text, std::strlen(text));
}

bool TSignalSafeFile::writeDecimal(std::int64_t value)
{
    if (value < 0) {
        // The magnitude of the smallest value does not fit the signed type.
        return write("-") && writeUnsignedDecimal(0 - std::uint64_t(value));
    }
    return writeUnsignedDecimal(std::uint64_t(value));
}

bool TSignalSafeFile::writeUnsignedDecimal(std::uint64_t value)
{
    // Twenty digits hold the largest 64-bit value, plus one byte for the terminator.
    char buffer[21];
    return write(unsignedDecimal(value, buffer));
}

bool TSignalSafeFile::writeHex(std::uint64_t value)
{
    static const char DIGITS[] = "0123456789abcdef";
    // The digits fill the array from the last index back, low nibble first. For 255 the text is
    // "0x" followed by fourteen zeros and "ff". No terminator is needed because the write takes
    // sizeof text.
    char text[18] = {'0', 'x'};
    for (int index = 17; index >= 2; --index) {
        text[index] = DIGITS[value & 0xf];
        value >>= 4;
    }
    return write(text, sizeof text);
}

bool TSignalSafeFile::close()
{
    if (m_descriptor < 0)
        return false;
    const bool closed = ::close(m_descriptor) == 0;
    // The descriptor is cleared before returning, so a second close, including the destructor's,
    // returns false without closing that number again.
    m_descriptor = -1;
    m_whole = m_whole && closed;
    return m_whole;
}

const char* unsignedDecimal(std::uint64_t value, char (&buffer)[21])
{
    // The digits are written backwards from the end. For 407 the terminator goes at buffer[20],
    // then '7', '0', '4' at 19, 18 and 17, and the pointer returned is buffer+17. The do loop
    // still gives 0 its one digit.
    char* position = buffer + sizeof buffer - 1;
    *position = '\0';
    do {
        *--position = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return position;
}

}
