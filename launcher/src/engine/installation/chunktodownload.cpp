/*
 * Pairs each chunk URL to fetch with the file states that need its content. The resulting list can
 * be ordered by URL for binary search, or by how early in any file the content is needed. Retries
 * are counted per chunk by whoever calls increaseRetries.
 */
#include "engine/installation/chunktodownload.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace korva::launcher {

TChunkToDownload::TChunkToDownload(const TChunkInPackage& chunk)
    : m_chunk(chunk)
{
}

const TChunkInPackage& TChunkToDownload::chunkData() const
{
    return m_chunk;
}

const std::vector<std::shared_ptr<TChunkedFileState>>& TChunkToDownload::files() const
{
    return m_files;
}

void TChunkToDownload::addFile(std::shared_ptr<TChunkedFileState> file)
{
    m_files.push_back(std::move(file));
}

int32_t TChunkToDownload::getRetries() const
{
    return m_retries;
}

void TChunkToDownload::increaseRetries()
{
    ++m_retries;
}

TFileSize TChunkToDownload::firstNeededOffset() const
{
    // Positions match by content hash, not by URL, so a file that needs the same bytes under
    // another URL still counts. In each file the walk stops at the first match, or once it passes
    // the best offset found so far. Example: a file with chunks of 100 and 50 bytes, where only
    // the second matches, gives 100.
    const QByteArray& hash = m_chunk.unpackedFileMetadata().fileHash();
    TFileSize smallest = std::numeric_limits<TFileSize>::max();
    for (const std::shared_ptr<TChunkedFileState>& file : m_files) {
        // An offset of zero cannot be beaten, so the remaining files are skipped.
        if (smallest == 0)
            break;
        TFileSize offset = 0;
        for (const TChunkInPackage& chunk : file->fileData().chunks()) {
            if (offset >= smallest)
                break;
            if (chunk.unpackedFileMetadata().fileHash() == hash) {
                smallest = offset;
                break;
            }
            offset += chunk.unpackedFileMetadata().fileSize();
        }
    }
    return smallest;
}

bool ChunkToDownloadComparisonByUrl(const TChunkToDownload& a, const TChunkToDownload& b)
{
    return a.chunkData().fileUrl() < b.chunkData().fileUrl();
}

bool ChunkToDownloadComparisonByOffset(const TChunkToDownload& a, const TChunkToDownload& b)
{
    return a.firstNeededOffset() < b.firstNeededOffset();
}

void TChunksToDownloadVector::sortByUrl()
{
    std::sort(begin(), end(), ChunkToDownloadComparisonByUrl);
}

void TChunksToDownloadVector::sortByOffset()
{
    // Each offset walks the chunk lists of every file of the chunk: computed once per
    // element here, the order is the comparison's.
    std::vector<std::pair<TFileSize, TChunkToDownload>> keyed;
    keyed.reserve(size());
    for (TChunkToDownload& chunk : *this)
        keyed.emplace_back(chunk.firstNeededOffset(), std::move(chunk));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    clear();
    for (auto& entry : keyed)
        push_back(std::move(entry.second));
}

TChunksToDownloadVector::iterator TChunksToDownloadVector::findByUrlWhenSortedByUrl(const QUrl& url)
{
    // The probe carries only the URL; the URL comparison never reads its empty metadata.
    const TChunkToDownload probe(TChunkInPackage(url, TFileMetadata(), TFileMetadata(), false));
    const iterator found = std::lower_bound(begin(), end(), probe, ChunkToDownloadComparisonByUrl);
    if (found != end() && found->chunkData().fileUrl() == url)
        return found;
    return end();
}

}
