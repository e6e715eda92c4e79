#pragma once

#include "engine/package/filemetadata.h"

#include <QJsonObject>
#include <QUrl>

#include <vector>

namespace korva::launcher {

// A downloadable piece of one or more files. The unpacked hash identifies the chunk
// and is checked after download; the packed hash is carried but never checked.
class TChunkInPackage
{
public:
    TChunkInPackage(const QJsonObject& chunk, const QUrl& base);
    TChunkInPackage(const QUrl& url, const TFileMetadata& packed, const TFileMetadata& unpacked, bool unpackAfterDownload);

    const QUrl& fileUrl() const;
    const TFileMetadata& packedFileMetadata() const;
    const TFileMetadata& unpackedFileMetadata() const;
    bool unpackAfterDownload() const;

private:
    QUrl m_fileUrl;
    TFileMetadata m_packed;
    TFileMetadata m_unpacked;
    bool m_unpackAfterDownload = true;
};

using TChunkInPackageVector = std::vector<TChunkInPackage>;

}
