#pragma once

#include "engine/package/chunkinpackage.h"
#include "engine/package/fileinpackage.h"
#include "engine/package/filemetadata.h"

#include <QString>

#include <vector>

namespace korva::launcher {

// A file of a package with its chunk indices resolved into copies of the chunks, in
// file order. A position is an index into chunks(); the same chunk may stand at
// several positions. Patches are not carried.
class TChunkedFileInPackage
{
public:
    // The file as one piece: its whole-file chunk alone.
    explicit TChunkedFileInPackage(const TFileInPackage& file);
    // The file's chunk indices looked up in the configuration's joined chunk list.
    TChunkedFileInPackage(const TFileInPackage& file, const std::vector<TChunkInPackage>& packageChunks);

    const QString& relativeLocalPath() const;
    const TFileMetadata& unpackedFileMetadata() const;
    bool isExecutable() const;
    const std::vector<TChunkInPackage>& chunks() const;

private:
    QString m_relativeLocalPath;
    TFileMetadata m_unpacked;
    bool m_executable = false;
    std::vector<TChunkInPackage> m_chunks;
};

}
