#pragma once

#include "engine/installation/pagebuffer.h"

#include "shared/codec/chunker.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QFile;

namespace korva::launcher {

// Cuts files into content-defined pieces at exactly the points where splitIntoChunks
// cuts them (a piece is only cut with a maximum piece pending or the rest of the file),
// but keeps its buffers from file to file, so that one scan worker pays for them once.
//
// A regular file is cut and hashed straight from a read-only mapping: a copy into a
// buffer would cost the scan about as much as the cutting. Pages that are not in the
// page cache are first read with ordinary reads, so that a read error ends the input
// like a failed read instead of faulting on the mapping; a file that another process
// shortens while it is being cut can still fault.
class TPieceCutter
{
public:
    using TPieceReceiver = std::function<void(const unsigned char* piece, std::uint32_t length)>;

    // mayMapFiles false always reads into a buffer (for files that cannot be mapped).
    explicit TPieceCutter(unsigned long average, bool mayMapFiles = true);
    ~TPieceCutter();
    TPieceCutter(const TPieceCutter&) = delete;
    TPieceCutter& operator=(const TPieceCutter&) = delete;

    // Hands the pieces to the receiver in file order; each pointer is valid only during
    // its call. A file that cannot be opened gives no piece; one whose reading fails
    // ends there. What the receiver throws leaves the call.
    void cut(const QString& path, const TPieceReceiver& receiver);

private:
    bool cutMapped(QFile& file, const TPieceReceiver& receiver);
    void cutRead(QFile& file, const TPieceReceiver& receiver);
    std::uint64_t readUncachedPages(int descriptor, const unsigned char* mapping, std::uint64_t from, std::uint64_t to);

    const ::shared::TChunkBoundaryFinder m_finder;
    const bool m_mayMapFiles;
    // Taken on first use and never cleared: every byte is written before it is read.
    TPageBuffer m_readBuffer;
    TPageBuffer m_pageReadBuffer;
    std::vector<unsigned char> m_residency;
};

}
