#pragma once

#include "engine/installation/chunkedfilestate.h"
#include "engine/package/chunkinpackage.h"
#include "engine/package/filemetadata.h"

#include <QUrl>

#include <memory>
#include <vector>

namespace korva::launcher {

// One URL to fetch and the files that need its content. Copies share the file states.
class TChunkToDownload
{
public:
    explicit TChunkToDownload(const TChunkInPackage& chunk);

    const TChunkInPackage& chunkData() const;
    const std::vector<std::shared_ptr<TChunkedFileState>>& files() const;
    void addFile(std::shared_ptr<TChunkedFileState> file);
    int32_t getRetries() const;
    void increaseRetries();

    // Offset of the first position, over all registered files, that holds this
    // chunk's content; the largest value when none does.
    TFileSize firstNeededOffset() const;

private:
    TChunkInPackage m_chunk;
    std::vector<std::shared_ptr<TChunkedFileState>> m_files;
    int32_t m_retries = 0;
};

// By QUrl's own order, which compares the parts of the URLs, not texts made of them.
bool ChunkToDownloadComparisonByUrl(const TChunkToDownload& a, const TChunkToDownload& b);
bool ChunkToDownloadComparisonByOffset(const TChunkToDownload& a, const TChunkToDownload& b);

class TChunksToDownloadVector : public std::vector<TChunkToDownload>
{
public:
    using std::vector<TChunkToDownload>::vector;

    // Neither sort is stable.
    void sortByUrl();
    void sortByOffset();
    // The chunk with exactly this URL, or end(); the vector must be sorted by URL.
    iterator findByUrlWhenSortedByUrl(const QUrl& url);
};

}
