/*
 * Builds the installable view of a package file: it copies the path, the unpacked metadata and the
 * executable flag, and turns the chunk indices into chunk copies that later stages read by
 * position.
 */
#include "engine/installation/chunkedfileinpackage.h"

namespace korva::launcher {

TChunkedFileInPackage::TChunkedFileInPackage(const TFileInPackage& file)
    : m_relativeLocalPath(file.relativeLocalPath())
    , m_unpacked(file.unpackedFileMetadata())
    , m_executable(file.isExecutable())
    , m_chunks {file.fullChunk()}
{
}

TChunkedFileInPackage::TChunkedFileInPackage(const TFileInPackage& file, const std::vector<TChunkInPackage>& packageChunks)
    : m_relativeLocalPath(file.relativeLocalPath())
    , m_unpacked(file.unpackedFileMetadata())
    , m_executable(file.isExecutable())
{
    // Indices keep their order and their repeats: indices {2, 0, 2} give packageChunks[2], [0],
    // [2], so the third position carries the same content as the first.
    const std::vector<int> indices = file.chunks();
    m_chunks.reserve(indices.size());
    // The configuration reader refuses documents with indices outside the list; at()
    // keeps a reader that did not from reading past it.
    for (int index : indices)
        m_chunks.push_back(packageChunks.at(static_cast<size_t>(index)));
}

const QString& TChunkedFileInPackage::relativeLocalPath() const
{
    return m_relativeLocalPath;
}

const TFileMetadata& TChunkedFileInPackage::unpackedFileMetadata() const
{
    return m_unpacked;
}

bool TChunkedFileInPackage::isExecutable() const
{
    return m_executable;
}

const std::vector<TChunkInPackage>& TChunkedFileInPackage::chunks() const
{
    return m_chunks;
}

}
