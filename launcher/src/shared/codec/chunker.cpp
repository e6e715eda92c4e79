#include "shared/codec/chunker.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>

namespace shared {

constexpr std::uint32_t CHUNK_GEAR_TABLE[256] = {
    0x5c95c078, 0x22408989, 0x2d48a214, 0x12842087, 0x530f8afb, 0x474536b9, 0x2963b4f1, 0x44cb738b,
    0x4ea7403d, 0x4d606b6e, 0x074ec5d3, 0x3af39d18, 0x726003ca, 0x37a62a74, 0x51a2f58e, 0x7506358e,
    0x5d4ab128, 0x4d4ae17b, 0x41e85924, 0x470c36f7, 0x4741cbe1, 0x01bb7f30, 0x617c1de3, 0x2b0c3a1f,
    0x50c48f73, 0x21a82d37, 0x6095ace0, 0x419167a0, 0x3caf49b0, 0x40cea62d, 0x66bc1c66, 0x545e1dad,
    0x2bfa77cd, 0x6e85da24, 0x5fb0bdc5, 0x652cfc29, 0x3a0ae1ab, 0x2837e0f3, 0x6387b70e, 0x13176012,
    0x4362c2bb, 0x66d8f4b1, 0x37fce834, 0x2c9cd386, 0x21144296, 0x627268a8, 0x650df537, 0x2805d579,
    0x3b21ebbd, 0x7357ed34, 0x3f58b583, 0x7150ddca, 0x7362225e, 0x620a6070, 0x2c5ef529, 0x7b522466,
    0x768b78c0, 0x4b54e51e, 0x75fa07e5, 0x06a35fc6, 0x30b71024, 0x1c8626e1, 0x296ad578, 0x28d7be2e,
    0x1490a05a, 0x7cee43bd, 0x698b56e3, 0x09dc0126, 0x4ed6df6e, 0x02c1bfc7, 0x2a59ad53, 0x29c0e434,
    0x7d6c5278, 0x507940a7, 0x5ef6ba93, 0x68b6af1e, 0x46537276, 0x611bc766, 0x155c587d, 0x301ba847,
    0x2cc9dda7, 0x0a438e2c, 0x0a69d514, 0x744c72d3, 0x4f326b9b, 0x7ef34286, 0x4a0ef8a7, 0x6ae06ebe,
    0x669c5372, 0x12402dcb, 0x5feae99d, 0x76c7f4a7, 0x6abdb79c, 0x0dfaa038, 0x20e2282c, 0x730ed48b,
    0x069dac2f, 0x168ecf3e, 0x2610e61f, 0x2c512c8e, 0x15fb8c06, 0x5e62bc76, 0x69555135, 0x0adb864c,
    0x4268f914, 0x349ab3aa, 0x20edfdb2, 0x51727981, 0x37b4b3d8, 0x5dd17522, 0x6b2cbfe4, 0x5c47cf9f,
    0x30fa1ccd, 0x23dedb56, 0x13d1f50a, 0x64eddee7, 0x0820b0f7, 0x46e07308, 0x1e2d1dfd, 0x17b06c32,
    0x250036d8, 0x284dbf34, 0x68292ee0, 0x362ec87c, 0x087cb1eb, 0x76b46720, 0x104130db, 0x71966387,
    0x482dc43f, 0x2388ef25, 0x524144e1, 0x44bd834e, 0x448e7da3, 0x3fa6eaf9, 0x3cda215c, 0x3a500cf3,
    0x395cb432, 0x5195129f, 0x43945f87, 0x51862ca4, 0x56ea8ff1, 0x201034dc, 0x4d328ff5, 0x7d73a909,
    0x6234d379, 0x64cfbf9c, 0x36f6589a, 0x0a2ce98a, 0x5fe4d971, 0x03bc15c5, 0x44021d33, 0x16c1932b,
    0x37503614, 0x1acaf69d, 0x3f03b779, 0x49e61a03, 0x1f52d7ea, 0x1c6ddd5c, 0x062218ce, 0x07e7a11a,
    0x1905757a, 0x7ce00a53, 0x49f44f29, 0x4bcc70b5, 0x39feea55, 0x5242cee8, 0x3ce56b85, 0x00b81672,
    0x46beeccc, 0x3ca0ad56, 0x2396cee8, 0x78547f40, 0x6b08089b, 0x66a56751, 0x781e7e46, 0x1e2cf856,
    0x3bc13591, 0x494a4202, 0x520494d7, 0x2d87459a, 0x757555b6, 0x42284cc1, 0x1f478507, 0x75c95dff,
    0x35ff8dd7, 0x4e4757ed, 0x2e11f88c, 0x5e1b5048, 0x420e6699, 0x226b0695, 0x4d1679b4, 0x5a22646f,
    0x161d1131, 0x125c68d9, 0x1313e32e, 0x4aa85724, 0x21dc7ec1, 0x4ffa29fe, 0x72968382, 0x1ca8eef3,
    0x3f3b1c28, 0x39c2fb6c, 0x6d76493f, 0x7a22a62e, 0x789b1c2a, 0x16e0cb53, 0x7deceeeb, 0x0dc7e1c6,
    0x5c75bf3d, 0x52218333, 0x106de4d6, 0x7dc64422, 0x65590ff4, 0x2c02ec30, 0x64a9ac67, 0x59cab2e9,
    0x4a21d2f3, 0x0f616e57, 0x23b54ee8, 0x02730aaa, 0x2f3c634d, 0x7117fc6c, 0x01ac6f05, 0x5a9ed20c,
    0x158c4e2a, 0x42b699f0, 0x0c7c14b3, 0x02bd9641, 0x15ad56fc, 0x1c722f60, 0x7da1af91, 0x23e0dbcb,
    0x0e93e12b, 0x64b2791d, 0x440d2476, 0x588ea8dd, 0x4665a658, 0x7446c418, 0x1877a774, 0x5626407e,
    0x7f63bd46, 0x32d2dbd8, 0x3c790f4a, 0x772b7239, 0x6f8b2826, 0x677ff609, 0x0dc82c11, 0x23ffe354,
    0x2eac53a6, 0x16139e09, 0x0afd0dbc, 0x2a4d4237, 0x56a368c7, 0x234325e4, 0x2dce9187, 0x32e8ea7e,
};

}

namespace {

const auto& GEAR = shared::CHUNK_GEAR_TABLE;

// The block search below relies on (hash >> 1) + word never wrapping.
constexpr bool everyGearWordBelowTopBit()
{
    for (const std::uint32_t word : shared::CHUNK_GEAR_TABLE)
        if (word >= 0x80000000u)
            return false;
    return true;
}
static_assert(everyGearWordBelowTopBit(), "gear words must leave the top bit clear");

const std::uint32_t AVERAGE_MIN = 256;
const std::uint32_t AVERAGE_MAX = 268435456;
const std::uint32_t MINIMUM_MAX = 67108864;
const std::uint32_t MAXIMUM_MIN = 1024;
const std::uint32_t BITS_MIN = 8;
const std::uint32_t BITS_MAX = 28;

// log2(value) rounded to the nearest integer, in integers: value lies between 2^f and
// 2^(f+1) and rounds up when it reaches 2^(f+0.5), i.e. when value^2 >= 2^(2f+1).
// The half point is irrational, so there is no tie to break.
std::uint32_t roundedLog2(std::uint32_t value)
{
    std::uint32_t floorLog = 31 - static_cast<std::uint32_t>(__builtin_clz(value));
    const std::uint64_t square = static_cast<std::uint64_t>(value) * value;
    return square >= (std::uint64_t(1) << (2 * floorLog + 1)) ? floorLog + 1 : floorLog;
}

// Index one past the first byte from i on at which hash AND mask becomes 0, else size.
//
// Eight bytes per round: since the hash never wraps, after the bytes b[0..k] it is exactly
// (hash + sum of table[b[j]] << (j + 1) for j <= k) >> (k + 1), and its masked bits are
// zero when that sum has zeros under mask << (k + 1). The sums hardly depend on each
// other, so the serial chain through the hash is a few additions per eight bytes
// instead of a shift and an addition per byte.
std::uint32_t searchCut(const unsigned char* p, std::uint32_t i, std::uint32_t size,
                        std::uint32_t hash, std::uint32_t mask)
{
    std::uint64_t wide = hash;
    std::uint64_t masks[8];
    for (unsigned k = 0; k < 8; ++k)
        masks[k] = std::uint64_t(mask) << (k + 1);
    for (; size - i >= 8; i += 8) {
        const unsigned char* b = p + i;
        const std::uint64_t t0 = std::uint64_t(GEAR[b[0]]) << 1;
        const std::uint64_t t1 = std::uint64_t(GEAR[b[1]]) << 2;
        const std::uint64_t t2 = std::uint64_t(GEAR[b[2]]) << 3;
        const std::uint64_t t3 = std::uint64_t(GEAR[b[3]]) << 4;
        const std::uint64_t t4 = std::uint64_t(GEAR[b[4]]) << 5;
        const std::uint64_t t5 = std::uint64_t(GEAR[b[5]]) << 6;
        const std::uint64_t t6 = std::uint64_t(GEAR[b[6]]) << 7;
        const std::uint64_t t7 = std::uint64_t(GEAR[b[7]]) << 8;
        const std::uint64_t t01 = t0 + t1;
        const std::uint64_t t45 = t4 + t5;
        const std::uint64_t s1 = wide + t01;
        const std::uint64_t s3 = wide + (t01 + t2 + t3);
        const std::uint64_t s5 = s3 + t45;
        const std::uint64_t sums[8] = {wide + t0, s1, s1 + t2, s3, s3 + t4, s5, s5 + t6,
                                       s3 + (t45 + t6 + t7)};
        // Spelt out: the compiler keeps all of it in registers only when unrolled.
        const bool matched = ((sums[0] & masks[0]) == 0) | ((sums[1] & masks[1]) == 0)
            | ((sums[2] & masks[2]) == 0) | ((sums[3] & masks[3]) == 0)
            | ((sums[4] & masks[4]) == 0) | ((sums[5] & masks[5]) == 0)
            | ((sums[6] & masks[6]) == 0) | ((sums[7] & masks[7]) == 0);
        if (matched) {
            std::uint32_t k = 0;
            while ((sums[k] & masks[k]) != 0)
                ++k;
            return i + k + 1;
        }
        wide = sums[7] >> 8;
    }
    hash = static_cast<std::uint32_t>(wide);
    for (; i < size; ++i) {
        hash = (hash >> 1) + GEAR[p[i]];
        if ((hash & mask) == 0)
            return i + 1;
    }
    return size;
}

struct TFreeDeleter
{
    void operator()(unsigned char* pointer) const { std::free(pointer); }
};

}

namespace shared {

TChunkBoundaryFinder::TChunkBoundaryFinder(unsigned long average)
    : m_average(static_cast<std::uint32_t>(average))
{
    if (m_average < AVERAGE_MIN)
        throw std::invalid_argument("average < AVERAGE_MIN");
    if (m_average > AVERAGE_MAX)
        throw std::invalid_argument("average > AVERAGE_MAX");
    m_minimum = m_average / 2;
    m_maximum = m_average * 2;
    if (m_minimum > MINIMUM_MAX)
        throw std::invalid_argument("minimum > MINIMUM_MAX");
    if (m_maximum < MAXIMUM_MIN)
        throw std::invalid_argument("maximum < MAXIMUM_MIN");
    if (m_maximum - m_minimum < m_average)
        throw std::invalid_argument("maximum - minimum < average");
    const std::uint32_t bits = roundedLog2(m_average);
    if (bits < BITS_MIN)
        throw std::invalid_argument("average must be at least 8 bits");
    if (bits > BITS_MAX)
        throw std::invalid_argument("average must be at most 28 bits");

    const std::int64_t normalSize = std::int64_t(m_average)
        - (std::int64_t(m_minimum) + m_average / 4 + (m_minimum & 1));
    m_normalSize = normalSize < 0 ? 0 : static_cast<std::uint32_t>(normalSize);
    m_smallPieceMask = (std::uint32_t(1) << (bits + 1)) - 1;
    m_largePieceMask = (std::uint32_t(1) << (bits - 1)) - 1;
}

std::uint32_t TChunkBoundaryFinder::pieceLength(const unsigned char* pending,
                                                std::uint64_t pendingLength) const
{
    if (pendingLength <= m_minimum)
        return static_cast<std::uint32_t>(pendingLength);
    const std::uint32_t size = pendingLength < m_maximum
        ? static_cast<std::uint32_t>(pendingLength) : m_maximum;
    std::uint32_t normal = m_normalSize < size ? m_normalSize : size;
    if (normal < m_minimum)
        normal = m_minimum;

    // The bytes before the minimum are never hashed; the hash starts afresh per piece.
    std::uint32_t hash = 0;
    std::uint32_t i = m_minimum;
    // With every accepted average the normal size lies below the minimum, so this loop
    // does not run; it stays for the rule's sake.
    for (; i < normal; ++i) {
        hash = (hash >> 1) + GEAR[pending[i]];
        if ((hash & m_smallPieceMask) == 0)
            return i + 1;
    }
    return searchCut(pending, i, size, hash, m_largePieceMask);
}

}

void splitIntoChunks(unsigned long average, const std::string& path,
                     std::function<void(unsigned char*, unsigned long)> callback)
{
    const shared::TChunkBoundaryFinder finder(average);
    const std::size_t maximum = finder.maximum();
    const std::size_t readSize = std::size_t(16) * finder.average();

    std::ifstream stream;
    // Unbuffered: the large reads below then go straight into our buffer.
    stream.rdbuf()->pubsetbuf(nullptr, 0);
    stream.open(path, std::ios::in | std::ios::binary);
    if (!stream.is_open())
        return;

    // calloc gives zeroed pages without writing them, so a small file costs little
    // even though the buffer is sized for the largest reads.
    const std::unique_ptr<unsigned char, TFreeDeleter> buffer(
        static_cast<unsigned char*>(std::calloc(maximum + readSize, 1)));
    if (!buffer)
        throw std::bad_alloc();
    unsigned char* const data = buffer.get();

    // The pending bytes are data[front, front + pending). A piece is cut only when at
    // least a maximum piece is pending or the input has ended, so the cut points
    // depend on the contents alone and not on how the reads fall.
    std::size_t front = maximum;
    std::size_t pending = 0;
    bool moreData = true;
    for (;;) {
        if (moreData && pending < maximum) {
            std::memmove(data + maximum - pending, data + front, pending);
            front = maximum - pending;
            stream.read(reinterpret_cast<char*>(data + maximum),
                        static_cast<std::streamsize>(readSize));
            const std::size_t got = static_cast<std::size_t>(stream.gcount());
            moreData = got > 0;
            pending += got;
        }
        if (pending == 0)
            break;
        const std::uint32_t length = finder.pieceLength(data + front, pending);
        callback(data + front, length);
        front += length;
        pending -= length;
    }
}
