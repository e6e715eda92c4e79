#include "engine/installation/piececutter.h"

#include <QFile>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace korva::launcher {

namespace {

// How far ahead of the cut the mapped pages are checked for being cached.
const std::uint64_t CHECK_STEP = 8 * 1024 * 1024;
// Uncached pages are read in blocks of this size, which stay in the processor's cache.
const std::size_t PAGE_READ_SIZE = 1024 * 1024;
// Pages behind the cut leave the mapping in steps of this size.
const std::uint64_t RELEASE_STEP = 8 * 1024 * 1024;

std::uint64_t pageSize()
{
    static const std::uint64_t size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return size;
}

TPageBuffer allocateOrThrow(std::size_t size)
{
    TPageBuffer buffer = TPageBuffer::allocate(size);
    if (!buffer)
        throw std::bad_alloc();
    return buffer;
}

class TMapping
{
public:
    TMapping(void* address, std::size_t length)
        : m_address(address)
        , m_length(length)
    {
    }
    ~TMapping() { munmap(m_address, m_length); }
    TMapping(const TMapping&) = delete;
    TMapping& operator=(const TMapping&) = delete;

private:
    void* const m_address;
    const std::size_t m_length;
};

}

TPieceCutter::TPieceCutter(unsigned long average, bool mayMapFiles)
    : m_finder(average)
    , m_mayMapFiles(mayMapFiles)
{
}

TPieceCutter::~TPieceCutter() = default;

void TPieceCutter::cut(const QString& path, const TPieceReceiver& receiver)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    if (m_mayMapFiles && cutMapped(file, receiver))
        return;
    cutRead(file, receiver);
}

// Returns false, having read nothing, when the file cannot be mapped.
bool TPieceCutter::cutMapped(QFile& file, const TPieceReceiver& receiver)
{
    const int descriptor = file.handle();
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0
        || static_cast<std::uint64_t>(status.st_size) > std::numeric_limits<std::size_t>::max())
        return false;
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    void* const address = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, descriptor, 0);
    if (address == MAP_FAILED)
        return false;
    const TMapping mapping(address, static_cast<std::size_t>(size));
    const unsigned char* const data = static_cast<const unsigned char*>(address);

    const std::uint64_t maximum = m_finder.maximum();
    // The input ends early where a page cannot be read; nothing behind it is touched.
    std::uint64_t end = size;
    std::uint64_t checked = 0;
    std::uint64_t released = 0;
    for (std::uint64_t offset = 0; offset < end;) {
        const std::uint64_t needed = std::min(end, offset + maximum);
        if (checked < needed) {
            const std::uint64_t upTo = std::min(end, std::max(needed, checked + CHECK_STEP));
            checked = readUncachedPages(descriptor, data, checked, upTo);
            if (checked < upTo)
                end = checked;
            continue;
        }
        const std::uint32_t length = m_finder.pieceLength(data + offset, end - offset);
        receiver(data + offset, length);
        offset += length;
        // Done with; the pages stay in the page cache, but not in this process's memory.
        const std::uint64_t behind = offset / pageSize() * pageSize();
        if (behind - released >= RELEASE_STEP) {
            madvise(const_cast<unsigned char*>(data) + released, static_cast<std::size_t>(behind - released), MADV_DONTNEED);
            released = behind;
        }
    }
    return true;
}

// Reads the pages of [from, to) that are not in the page cache, so that touching them
// through the mapping needs no more disk reads. Returns the offset up to which the file
// could be read: to, unless a read failed or the file has become shorter.
std::uint64_t TPieceCutter::readUncachedPages(
    int descriptor, const unsigned char* mapping, std::uint64_t from, std::uint64_t to)
{
    const std::uint64_t page = pageSize();
    const std::uint64_t first = from / page * page;
    const std::size_t pages = static_cast<std::size_t>((to - first + page - 1) / page);
    m_residency.resize(pages);
    if (mincore(const_cast<unsigned char*>(mapping) + first, static_cast<std::size_t>(to - first), m_residency.data()) != 0)
        std::fill(m_residency.begin(), m_residency.end(), 0);

    for (std::size_t index = 0; index < pages;) {
        if (m_residency[index] & 1) {
            ++index;
            continue;
        }
        std::size_t runEnd = index;
        while (runEnd < pages && !(m_residency[runEnd] & 1))
            ++runEnd;
        if (!m_pageReadBuffer)
            m_pageReadBuffer = allocateOrThrow(PAGE_READ_SIZE);
        std::uint64_t at = std::max(from, first + index * page);
        const std::uint64_t until = std::min(to, first + runEnd * page);
        while (at < until) {
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(until - at, PAGE_READ_SIZE));
            const ssize_t got = pread(descriptor, m_pageReadBuffer.data(), length, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return at;
            at += static_cast<std::uint64_t>(got);
        }
        index = runEnd;
    }
    return to;
}

void TPieceCutter::cutRead(QFile& file, const TPieceReceiver& receiver)
{
    const std::size_t maximum = m_finder.maximum();
    const std::size_t readSize = 2 * maximum;
    if (!m_readBuffer)
        m_readBuffer = allocateOrThrow(maximum + readSize);
    unsigned char* const data = m_readBuffer.data();
    // The pending bytes are data[front, front + pending), moved to end just before
    // offset maximum when more are read behind them.
    std::size_t front = maximum;
    std::size_t pending = 0;
    bool moreData = true;
    for (;;) {
        if (moreData && pending < maximum) {
            std::memmove(data + maximum - pending, data + front, pending);
            front = maximum - pending;
            std::size_t got = 0;
            while (got < readSize) {
                const qint64 length = file.read(reinterpret_cast<char*>(data + maximum + got), qint64(readSize - got));
                if (length <= 0) {
                    moreData = false;
                    break;
                }
                got += std::size_t(length);
            }
            pending += got;
        }
        if (pending == 0)
            break;
        const std::uint32_t length = m_finder.pieceLength(data + front, pending);
        receiver(data + front, length);
        front += length;
        pending -= length;
    }
}

}
