/*
 * Owns an anonymous private mapping from mmap and returns it with munmap in the destructor or when
 * another buffer is move-assigned over it; a buffer that has been moved from is left empty.
 */
#include "engine/installation/pagebuffer.h"

#include <sys/mman.h>

#include <utility>

namespace korva::launcher {

TPageBuffer TPageBuffer::allocate(std::size_t size)
{
    TPageBuffer buffer;
    // A zero size gives an empty buffer, which converts to false just like a failed mapping.
    if (size == 0)
        return buffer;
    void* const address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return buffer;
    buffer.m_data = static_cast<unsigned char*>(address);
    buffer.m_size = size;
    return buffer;
}

TPageBuffer::~TPageBuffer()
{
    if (m_data)
        munmap(m_data, m_size);
}

TPageBuffer::TPageBuffer(TPageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

TPageBuffer& TPageBuffer::operator=(TPageBuffer&& other) noexcept
{
    // Self-assignment is skipped, because it would otherwise unmap the very pages being kept.
    if (this != &other) {
        if (m_data)
            munmap(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

}
