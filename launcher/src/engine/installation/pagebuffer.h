#pragma once

#include <cstddef>

namespace korva::launcher {

// A large buffer taken straight from the system and given back to it when freed, so
// that the scan's buffers do not stay with the allocator after a scan. Its bytes are
// not initialised (the system hands out zero pages on first touch).
class TPageBuffer
{
public:
    TPageBuffer() = default;
    // Empty when the system has no memory to give.
    static TPageBuffer allocate(std::size_t size);
    ~TPageBuffer();
    TPageBuffer(TPageBuffer&& other) noexcept;
    TPageBuffer& operator=(TPageBuffer&& other) noexcept;
    TPageBuffer(const TPageBuffer&) = delete;
    TPageBuffer& operator=(const TPageBuffer&) = delete;

    explicit operator bool() const { return m_data != nullptr; }
    unsigned char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

}
