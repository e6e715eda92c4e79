#pragma once

#include "engine/package/chunkinpackage.h"
#include "engine/package/filemetadata.h"
#include "engine/package/patchfile.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <vector>

namespace korva::launcher {

// One file of a package. Its chunks are laid end to end in the order of the index
// list; each index is a position in the configuration's joined chunk list.
class TFileInPackage
{
public:
    TFileInPackage(const QJsonObject& file, const QUrl& base);
    // A file without chunk indices and patches, downloaded whole from url.
    TFileInPackage(const QUrl& url, const QString& relativeLocalPath, const TFileMetadata& packed, const TFileMetadata& unpacked,
        bool unpackAfterDownload, bool executable);

    const QString& relativeLocalPath() const;
    const TFileMetadata& unpackedFileMetadata() const;
    std::vector<int> chunks() const;
    const TChunkInPackage& fullChunk() const;
    bool isExecutable() const;
    const std::vector<TPatchFile>& patches() const;

private:
    QString m_relativeLocalPath;
    TFileMetadata m_unpacked;
    bool m_executable = false;
    std::vector<TPatchFile> m_patches;
    std::vector<int> m_chunkIndices;
    TChunkInPackage m_fullChunk;
};

bool FileInPackageComparisonByLocalFilename(const TFileInPackage& a, const TFileInPackage& b);

// The files of a configuration, kept sorted by relative path for lookups by binary search.
class TFileInPackageVector : public std::vector<TFileInPackage>
{
public:
    using std::vector<TFileInPackage>::vector;

    void sortByLocalFilename();
    // The file with exactly this path, or end(); the vector must be sorted.
    const_iterator findByFilenameWhenSortedByFilename(const QString& path) const;
};

}
