#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Cuts the file at path (UTF-8) into content-defined pieces and hands each one to the
// callback, in file order, as a pointer into the function's own buffer (valid only
// during the call) and its length. The cut points must match those of the published
// chunks bit for bit, or installed chunks cannot be reused. Only the low 32 bits of
// average are used. Throws std::invalid_argument for an unusable average; a file that
// cannot be opened or read gives no piece and no error.
void splitIntoChunks(unsigned long average, const std::string& path,
                     std::function<void(unsigned char*, unsigned long)> callback);

namespace shared {

// The gear table that the published chunks were cut with, indexed by byte value.
extern const std::uint32_t CHUNK_GEAR_TABLE[256];

// The cut rule of splitIntoChunks on bytes that are already in memory: given the
// pending bytes that start at a piece's first byte, tells where the piece ends.
// splitIntoChunks feeds it from its read buffer; keeping it apart lets the rule be
// checked and measured without the file reading around it.
class TChunkBoundaryFinder
{
public:
    // Checks the average (low 32 bits) and throws std::invalid_argument when unusable.
    explicit TChunkBoundaryFinder(unsigned long average);

    std::uint32_t average() const { return m_average; }
    std::uint32_t minimum() const { return m_minimum; }
    std::uint32_t maximum() const { return m_maximum; }

    // Length of the piece at the front of the pending bytes: between 1 and maximum(),
    // and all of them when there are at most minimum() (0 only when pending is 0).
    std::uint32_t pieceLength(const unsigned char* pending, std::uint64_t pendingLength) const;

private:
    std::uint32_t m_average;
    std::uint32_t m_minimum;
    std::uint32_t m_maximum;
    std::uint32_t m_normalSize;
    std::uint32_t m_smallPieceMask;
    std::uint32_t m_largePieceMask;
};

}
