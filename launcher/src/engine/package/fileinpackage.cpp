/*
 * Reads one package file entry: its local path, executable flag, whole-file chunk, chunk index
 * list and patches. It also provides a vector of such files that is sorted by relative path and
 * searched by binary search. The whole-file chunk is built from the same JSON object as the file,
 * so the file's unpacked metadata is taken from that chunk. A lookup gives a reliable answer only
 * after sortByLocalFilename has run.
 */
#include "engine/package/fileinpackage.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korva::launcher {

namespace {

// A number that is not a whole int names no chunk; it becomes an index that no
// chunk list contains instead of being rounded or wrapped onto a real chunk.
int readChunkIndex(const QJsonValue& value)
{
    // A value that is not a number, such as text or null, takes toInt's default of 0.
    if (!value.isDouble())
        return value.toInt();
    const double number = value.toDouble();
    // For example, 2.5 and 3e10 both give -1, while 4.0 gives 4.
    if (std::floor(number) != number || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(number);
}

}

TFileInPackage::TFileInPackage(const QJsonObject& file, const QUrl& base)
    : m_relativeLocalPath(file.value(QLatin1String("localfile")).toString())
    , m_executable(file.value(QLatin1String("executable")).toBool(false))
    , m_fullChunk(file, base)
{
    // The whole-file chunk is read from the file object itself, so it shares the file's size and hash.
    m_unpacked = m_fullChunk.unpackedFileMetadata();
    const QJsonValue chunks = file.value(QLatin1String("chunks"));
    if (chunks.isArray()) {
        for (const QJsonValue& index : chunks.toArray())
            m_chunkIndices.push_back(readChunkIndex(index));
    }
    const QJsonValue patches = file.value(QLatin1String("patches"));
    if (patches.isArray()) {
        // An entry that is not an object becomes a patch read from an empty object, resolved
        // against the same base.
        for (const QJsonValue& patch : patches.toArray())
            m_patches.emplace_back(patch.toObject(), base);
    }
}

TFileInPackage::TFileInPackage(const QUrl& url, const QString& relativeLocalPath, const TFileMetadata& packed,
    const TFileMetadata& unpacked, bool unpackAfterDownload, bool executable)
    : m_relativeLocalPath(relativeLocalPath)
    , m_unpacked(unpacked)
    , m_executable(executable)
    , m_fullChunk(url, packed, unpacked, unpackAfterDownload)
{
}

const QString& TFileInPackage::relativeLocalPath() const
{
    return m_relativeLocalPath;
}

const TFileMetadata& TFileInPackage::unpackedFileMetadata() const
{
    return m_unpacked;
}

std::vector<int> TFileInPackage::chunks() const
{
    // Returns a copy, so callers cannot change the file's own list.
    return m_chunkIndices;
}

const TChunkInPackage& TFileInPackage::fullChunk() const
{
    return m_fullChunk;
}

bool TFileInPackage::isExecutable() const
{
    return m_executable;
}

const std::vector<TPatchFile>& TFileInPackage::patches() const
{
    return m_patches;
}

bool FileInPackageComparisonByLocalFilename(const TFileInPackage& a, const TFileInPackage& b)
{
    return a.relativeLocalPath() < b.relativeLocalPath();
}

void TFileInPackageVector::sortByLocalFilename()
{
    // std::sort is not stable, so files with equal paths may end in any order.
    std::sort(begin(), end(), FileInPackageComparisonByLocalFilename);
}

TFileInPackageVector::const_iterator TFileInPackageVector::findByFilenameWhenSortedByFilename(const QString& path) const
{
    // A probe that carries only the path lets lower_bound use the same ordering as the sort.
    const TFileInPackage probe(QUrl(), path, TFileMetadata(), TFileMetadata(), false, false);
    const auto found = std::lower_bound(begin(), end(), probe, FileInPackageComparisonByLocalFilename);
    // lower_bound finds the first path not less than the one sought, and the equality test rejects
    // a larger neighbour. When paths repeat, the first of them is returned.
    if (found != end() && found->relativeLocalPath() == path)
        return found;
    return end();
}

}
