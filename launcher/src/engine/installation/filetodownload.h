#pragma once

#include "engine/installation/chunkedfileinpackage.h"

#include <vector>

namespace korva::launcher {

// A file that still needs data: the file with its resolved chunks and the positions
// of the chunks to fetch, in the order in which they were added (file order).
class TFileToDownload
{
public:
    explicit TFileToDownload(const TChunkedFileInPackage& file);

    const TChunkedFileInPackage& fileData() const;
    const std::vector<int>& chunksToDownload() const;
    void addChunk(int position);

private:
    TChunkedFileInPackage m_file;
    std::vector<int> m_chunksToDownload;
};

using TFileToDownloadVector = std::vector<TFileToDownload>;

bool FileToDownloadComparisonByLocalFilename(const TFileToDownload& a, const TFileToDownload& b);

}
