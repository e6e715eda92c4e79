#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace korva::publish {

// Packages as the content delivery network serves them: a directory becomes a
// package configuration (and optionally an asset configuration) plus the chunk files
// it names.
//
//     TPublisher publisher;                           // 8 MiB chunks, LZMA frames
//     TPublication publication;
//     publication.source = sourceDirectory;
//     publication.version = "1.0";
//     publication.executable = "bin/quillon";
//     const TPublishResult result = publisher.publish(publication, cdnDirectory);
//     server.serveDirectory(cdnDirectory);            // package.json, assets.json, chunks/<hash>
//
// Both documents go into the output directory and name their chunks by URLs relative
// to it ("chunks/<unpacked SHA-256 in hex>"), so they can be read from the local
// directory or from a server that serves it.

enum class EChunkStorage
{
    // Codec 5 frames (liblzma, 1 MiB dictionary); the unpack flag is set.
    Lzma,
    // The chunk's bytes without a frame; the unpack flag is clear.
    Raw,
    // A codec 5 frame where it is smaller than the chunk, the chunk's bytes unframed
    // otherwise. Incompressible data (pictures, sound) gains nothing from a frame and
    // decodes through the range coder at a fraction of a copy's speed.
    LzmaWhereSmaller,
};

struct TPublishOptions
{
    // The installed-file scan cuts at 8 MiB: chunks cut at another average cannot be
    // reused by a scan, so a smaller average suits download tests on small files only.
    unsigned long averageChunkSize = 8 * 1024 * 1024;
    EChunkStorage storage = EChunkStorage::Lzma;
    // liblzma preset; 0 is the fast one for large benchmark packages.
    quint32 lzmaPreset = 6;
    // Below the output directory; also the prefix of the chunk URLs.
    QString chunkDirectory = QStringLiteral("chunks");
    // Encoding threads; 0 uses every core.
    int threads = 0;
};

struct TPublication
{
    // Every regular file below it (hidden ones too, symbolic links skipped).
    QString source;
    // When set, its files form the asset configuration; they share the package
    // directory with the package's files, so no path may be in both.
    QString assetSource;
    // Paths below source that go into the asset configuration instead of the
    // package configuration.
    QStringList assetPaths;

    QString version;
    QString assetVersion;
    // Relative path of the client inside the package, one of its files; marked
    // executable. Empty for a package that starts nothing (the key is left out).
    QString executable;
    QStringList parameters;
    // Left out of the document when empty.
    QString generation;
    QString variant;
    // Marked executable besides the files that carry the owner's execute permission.
    QStringList executableFiles;
    // Files that also get a whole-file chunk; none when empty.
    std::function<bool(const QString& relativePath)> wholeFileChunk;

    QString packageConfigurationName = QStringLiteral("package.json");
    QString assetConfigurationName = QStringLiteral("assets.json");

    bool hasAssets() const { return !assetSource.isEmpty() || !assetPaths.isEmpty(); }
};

struct TPublishedChunk
{
    // The stored chunk file.
    QString filePath;
    quint64 unpackedSize = 0;
    QByteArray unpackedHash;
    quint64 packedSize = 0;
    QByteArray packedHash;
    bool unpack = false;
};

struct TPublishResult
{
    QByteArray packageJson;
    // Empty without assets.
    QByteArray assetJson;
    QString packageConfigurationPath;
    QString assetConfigurationPath;
    // The joined chunk list: the package document's chunks, then the asset document's.
    std::vector<TPublishedChunk> chunks;
    int packageChunkCount = 0;
};

class TPublisher
{
public:
    explicit TPublisher(TPublishOptions options = {});

    const TPublishOptions& options() const { return m_options; }

    // Writes the chunk files first and the documents last, so a served directory
    // never names a chunk that is not there yet. Identical chunks are stored once;
    // a chunk file that already exists with other bytes (left by a publication with
    // other options) is an error rather than silently replaced. Throws
    // std::invalid_argument for a publication that the launcher would reject (an
    // executable that is no file of the package, a path in both documents or one that
    // names a marker file at the package root) and std::runtime_error when reading or
    // writing fails.
    TPublishResult publish(const TPublication& publication, const QString& outputDirectory) const;

private:
    TPublishOptions m_options;
};

}
