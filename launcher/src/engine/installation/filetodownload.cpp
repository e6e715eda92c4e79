/*
 * Pairs one package file with the positions of the chunks still to fetch for it, kept in the order
 * they were added, and orders such files by relative local path.
 */
#include "engine/installation/filetodownload.h"

namespace korva::launcher {

TFileToDownload::TFileToDownload(const TChunkedFileInPackage& file)
    : m_file(file)
{
}

const TChunkedFileInPackage& TFileToDownload::fileData() const
{
    return m_file;
}

const std::vector<int>& TFileToDownload::chunksToDownload() const
{
    return m_chunksToDownload;
}

void TFileToDownload::addChunk(int position)
{
    m_chunksToDownload.push_back(position);
}

bool FileToDownloadComparisonByLocalFilename(const TFileToDownload& a, const TFileToDownload& b)
{
    // Plain QString comparison, so the order is case-sensitive.
    return a.fileData().relativeLocalPath() < b.fileData().relativeLocalPath();
}

}
