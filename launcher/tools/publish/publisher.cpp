/*
 * Publishes a source directory, and optionally an asset directory, as chunk files plus JSON
 * documents in an output directory. TPublisher::publish creates the output directory and runs a
 * one-shot TPublishing. Its run() validates the executable and then calls sourceFiles, cutFiles,
 * makeDirectory, storeChunks and writeDocuments in that order. cutFiles fills the shared state:
 * unique chunks in m_stored, deduplicated through m_storedByHash; the package and asset chunk
 * lists with their joined positions; and the file entries. The later steps only read that state,
 * except that storeChunk adds the packed fields to each chunk.
 */
#include "publish/publisher.h"

#include "publish/lzmaframe.h"
#include "shared/codec/chunker.h"
#include "shared/codec/sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace korva::publish {

namespace {

// The installation manager keeps these at the package root (names of the built-in
// settings); a configuration that lists one of them is rejected by the launcher.
const QStringList ROOT_MARKERS {QStringLiteral("package.json"), QStringLiteral("partial-package.json"),
    QStringLiteral("assets.json"), QStringLiteral("default"), QStringLiteral("FORCE_PATCH")};

// Kept apart from reject so callers can tell read and write failures (std::runtime_error) from a
// publication the launcher would refuse (std::invalid_argument).
[[noreturn]] void failIo(const QString& path, const QString& reason)
{
    throw std::runtime_error(QStringLiteral("publisher: I/O error on file '%1': %2").arg(path, reason).toStdString());
}

[[noreturn]] void reject(const QString& reason)
{
    throw std::invalid_argument(QStringLiteral("publisher: ").append(reason).toStdString());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and renames it on commit, so no partly written chunk or
    // document is left under the final name; a short write or a failed commit throws.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        failIo(path, file.errorString());
}

// Demands exactly length bytes at offset, so a file that shrank after cutting fails here rather
// than yielding a shorter chunk.
QByteArray readFile(const QString& path, qint64 offset, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        failIo(path, file.errorString());
    const QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        failIo(path, QStringLiteral("short read"));
    return bytes;
}

void makeDirectory(const QString& path)
{
    if (!QDir().mkpath(path))
        failIo(path, QStringLiteral("cannot create the directory"));
}

// One stored chunk file: the bytes it is made from and, once encoded, what was stored.
struct TStoredChunk
{
    QString sourcePath;
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray unpackedHash;
    // Starts as the requested storage (or true for an empty whole-file chunk); storeChunk sets it
    // when LzmaWhereSmaller finds that the frame does not shrink the data.
    bool raw = false;
    // Hex of the unpacked hash, so equal content always maps to the same file name in the chunk
    // directory.
    QString fileName;
    // This and packedHash stay empty until storeChunk has encoded the chunk.
    quint64 packedSize = 0;
    QByteArray packedHash;
};

struct TFileEntry
{
    QString relativePath;
    QString sourcePath;
    quint64 size = 0;
    QByteArray hash;
    bool executable = false;
    bool asset = false;
    // Positions in the joined list (package chunks first, then asset chunks), not indices into
    // m_stored.
    std::vector<int> chunkIndices;
    // An index into m_stored, not a list position; -1 when the file has no whole-file chunk.
    int wholeFileChunk = -1;
};

struct TSourceFile
{
    QString relativePath;
    QString sourcePath;
    bool asset;
};

// Appends without clearing, so both sources gather in one vector; a root that is not a directory
// is rejected.
void collectFiles(const QString& root, bool asset, std::vector<TSourceFile>& files)
{
    if (!QFileInfo(root).isDir())
        reject(QStringLiteral("no source directory ") + root);
    // Absolute, since a relative directory gives relative paths its own prefix.
    const QDir rootDirectory(QDir(root).absolutePath());
    // Only files are listed, so empty directories never appear; hidden files are included and
    // symbolic links are skipped.
    QDirIterator iterator(rootDirectory.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        files.push_back({rootDirectory.relativeFilePath(path), path, asset});
    }
}

// What the launcher accepts as a path inside the package directory.
bool isAcceptedRelativePath(const QString& path)
{
    // ROOT_MARKERS is compared against the whole path, so "package.json" is refused while
    // "sub/package.json" passes.
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)) || ROOT_MARKERS.contains(path))
        return false;
    // An empty segment catches a leading, trailing or doubled slash: "/bin" splits into "" and
    // "bin" and is refused, as is "a/../b".
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.begin(), segments.end(), [](const QString& segment) {
        return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

bool hasOwnerExecutePermission(const QString& path)
{
    // The permission bits themselves: root may execute anything, so access checks say little.
    return QFileInfo(path).permissions().testFlag(QFileDevice::ExeOwner);
}

// Keeps references to the options and the publication, so it must not outlive them; publish uses
// it only as a temporary.
class TPublishing
{
public:
    TPublishing(const TPublishOptions& options, const TPublication& publication, const QString& outputDirectory)
        : m_options(options)
        , m_publication(publication)
        , m_outputDirectory(QDir(outputDirectory).absolutePath())
        , m_chunkDirectory(m_outputDirectory + QLatin1Char('/') + options.chunkDirectory)
    {
    }

    // Every check that can reject runs before anything is written, and the chunk directory is
    // created only after every file was cut.
    TPublishResult run()
    {
        // Without an executable the package starts nothing; one that it names must be
        // one of its files.
        const QString& executable = m_publication.executable;
        if (!executable.isEmpty() && !isAcceptedRelativePath(executable))
            reject(QStringLiteral("no usable executable path: ") + executable);
        const std::vector<TSourceFile> files = sourceFiles();
        if (!executable.isEmpty()
            && std::none_of(files.begin(), files.end(), [&](const TSourceFile& file) { return file.relativePath == executable; }))
            reject(QStringLiteral("the executable is not a file of the package: ") + executable);
        cutFiles(files);
        makeDirectory(m_chunkDirectory);
        storeChunks();
        return writeDocuments();
    }

private:
    // After sorting by relative path, a path found in both sources sits next to its twin, and the
    // document order no longer depends on the directory walk.
    std::vector<TSourceFile> sourceFiles() const
    {
        std::vector<TSourceFile> files;
        collectFiles(m_publication.source, false, files);
        QSet<QString> sourcePaths;
        for (TSourceFile& file : files) {
            sourcePaths.insert(file.relativePath);
            // Files of the main source start as package files; only paths named in assetPaths move
            // to the asset document.
            file.asset = m_publication.assetPaths.contains(file.relativePath);
        }
        for (const QString& path : m_publication.assetPaths) {
            if (!sourcePaths.contains(path))
                reject(QStringLiteral("asset path not in the source: ") + path);
        }
        if (!m_publication.assetSource.isEmpty())
            collectFiles(m_publication.assetSource, true, files);
        std::sort(files.begin(), files.end(),
            [](const TSourceFile& a, const TSourceFile& b) { return a.relativePath < b.relativePath; });

        for (std::size_t index = 0; index < files.size(); ++index) {
            const QString& path = files[index].relativePath;
            if (index > 0 && files[index - 1].relativePath == path)
                reject(QStringLiteral("path in both sources: ") + path);
            if (!isAcceptedRelativePath(path))
                reject(QStringLiteral("path the launcher does not accept: ") + path);
        }
        return files;
    }

    // The first occurrence of a hash decides the chunk's source, offset and raw flag. A file
    // shorter than the average chunk size gives one chunk whose hash equals the file hash, so its
    // whole-file chunk reuses that chunk.
    int storeOnce(const QByteArray& hash, const QString& sourcePath, qint64 offset, qint64 length, bool raw)
    {
        const auto found = m_storedByHash.constFind(hash);
        if (found != m_storedByHash.constEnd())
            return found.value();
        TStoredChunk chunk;
        chunk.sourcePath = sourcePath;
        chunk.offset = offset;
        chunk.length = length;
        chunk.unpackedHash = hash;
        chunk.raw = raw;
        chunk.fileName = QString::fromLatin1(hash.toHex());
        m_stored.push_back(chunk);
        m_storedByHash.insert(hash, int(m_stored.size() - 1));
        return int(m_stored.size() - 1);
    }

    // The position of the chunk in the document's list, counted in the joined list;
    // an asset file may name a package chunk, never the other way round.
    int listIndex(int stored, bool asset)
    {
        const auto found = m_listIndexByStored.constFind(stored);
        if (found != m_listIndexByStored.constEnd())
            return found.value();
        std::vector<int>& list = asset ? m_assetList : m_packageList;
        list.push_back(stored);
        const int index = asset ? int(m_packageList.size() + m_assetList.size() - 1) : int(m_packageList.size() - 1);
        m_listIndexByStored.insert(stored, index);
        return index;
    }

    void cutFiles(const std::vector<TSourceFile>& sources)
    {
        // Decided once here; LzmaWhereSmaller counts as not raw until storeChunk compares the
        // sizes.
        const bool raw = m_options.storage == EChunkStorage::Raw;
        // Package files take their places in the joined list first, as the launcher numbers it.
        for (const bool asset : {false, true}) {
            for (const TSourceFile& source : sources) {
                if (source.asset != asset)
                    continue;
                TFileEntry entry;
                entry.relativePath = source.relativePath;
                entry.sourcePath = source.sourcePath;
                entry.asset = asset;
                // Any of the three marks a file executable, so an explicit list cannot clear the
                // owner's execute permission.
                entry.executable = hasOwnerExecutePermission(source.sourcePath)
                    || m_publication.executableFiles.contains(source.relativePath)
                    || source.relativePath == m_publication.executable;

                shared::TSha256 fileHash;
                qint64 offset = 0;
                splitIntoChunks(m_options.averageChunkSize, source.sourcePath.toStdString(),
                    [&](unsigned char* piece, unsigned long length) {
                        fileHash.update(piece, length);
                        const QByteArray hash = shared::TSha256::hash(piece, length);
                        const int stored = storeOnce(hash, source.sourcePath, offset, qint64(length), raw);
                        entry.chunkIndices.push_back(listIndex(stored, asset));
                        offset += qint64(length);
                    });
                // The chunker reports an unreadable file as an empty one.
                if (offset != QFileInfo(source.sourcePath).size())
                    failIo(source.sourcePath, QStringLiteral("not read whole"));
                entry.size = quint64(offset);
                entry.hash = fileHash.final();

                // The whole-file chunk enters m_stored but neither list, so it appears only inside
                // its file object and never in a chunks array.
                if (m_publication.wholeFileChunk && m_publication.wholeFileChunk(entry.relativePath)) {
                    // A frame cannot declare zero bytes, so an empty file is stored raw.
                    entry.wholeFileChunk = storeOnce(entry.hash, source.sourcePath, 0, offset, raw || offset == 0);
                }
                m_files.push_back(std::move(entry));
            }
        }
    }

    // Runs on worker threads and changes only its own chunk, so workers need no lock. Re-hashing
    // the bytes catches a source that changed after cutting.
    void storeChunk(TStoredChunk& chunk) const
    {
        const QByteArray data = readFile(chunk.sourcePath, chunk.offset, chunk.length);
        if (shared::TSha256::hash(data) != chunk.unpackedHash)
            failIo(chunk.sourcePath, QStringLiteral("changed while it was published"));
        QByteArray stored = data;
        // With Lzma the frame is kept even when it is larger than the data; only LzmaWhereSmaller
        // falls back to raw bytes.
        if (!chunk.raw) {
            QByteArray frame = frameAsLzma(data, m_options.lzmaPreset);
            // Unframed bytes go with a clear unpack flag: a random chunk can read as a frame.
            if (m_options.storage == EChunkStorage::LzmaWhereSmaller && frame.size() >= data.size())
                chunk.raw = true;
            else
                stored = std::move(frame);
        }
        chunk.packedSize = quint64(stored.size());
        chunk.packedHash = shared::TSha256::hash(stored);

        const QString path = m_chunkDirectory + QLatin1Char('/') + chunk.fileName;
        // An existing file with identical bytes is left as it is, so publishing again into the
        // same directory with the same options succeeds without rewriting.
        if (QFileInfo::exists(path)) {
            QFile existing(path);
            if (!existing.open(QIODevice::ReadOnly))
                failIo(path, existing.errorString());
            if (existing.readAll() != stored)
                failIo(path, QStringLiteral("already holds other bytes for this chunk"));
            return;
        }
        writeFile(path, stored);
    }

    void storeChunks()
    {
        // hardware_concurrency may report 0, and there may be no chunks; the clamp then gives 1.
        // With 16 cores and 3 chunks it gives 3: the calling thread plus 2 workers.
        int threads = m_options.threads > 0 ? m_options.threads : int(std::thread::hardware_concurrency());
        threads = std::max(1, std::min(threads, int(m_stored.size())));
        std::atomic<std::size_t> next {0};
        std::mutex errorMutex;
        std::exception_ptr error;
        auto work = [&]() {
            // The atomic post-increment hands each index to exactly one thread.
            for (std::size_t index = next++; index < m_stored.size(); index = next++) {
                try {
                    storeChunk(m_stored[index]);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(errorMutex);
                    if (!error)
                        error = std::current_exception();
                    // Setting next past the end makes every thread stop after its current chunk;
                    // only the first exception is kept and rethrown after all threads have joined.
                    next = m_stored.size();
                }
            }
        };
        std::vector<std::thread> workers;
        for (int thread = 1; thread < threads; ++thread)
            workers.emplace_back(work);
        // The calling thread works as well, so with one thread no worker is started.
        work();
        for (std::thread& worker : workers)
            worker.join();
        if (error)
            std::rethrow_exception(error);
    }

    // Relative to the output directory, as the documents need; publishedChunk gives a file-system
    // path instead.
    QString chunkUrl(const TStoredChunk& chunk) const
    {
        return m_options.chunkDirectory + QLatin1Char('/') + chunk.fileName;
    }

    // JSON numbers are doubles, so sizes stay exact only up to 2^53.
    QJsonObject chunkObject(const TStoredChunk& chunk) const
    {
        return QJsonObject {
            {QStringLiteral("url"), chunkUrl(chunk)},
            {QStringLiteral("packedsize"), double(chunk.packedSize)},
            {QStringLiteral("packedhash"), QString::fromLatin1(chunk.packedHash.toHex())},
            {QStringLiteral("unpackedsize"), double(chunk.length)},
            {QStringLiteral("unpackedhash"), QString::fromLatin1(chunk.unpackedHash.toHex())},
            {QStringLiteral("unpack"), !chunk.raw},
        };
    }

    QJsonObject fileObject(const TFileEntry& file) const
    {
        QJsonArray indices;
        for (int index : file.chunkIndices)
            indices.append(index);
        QJsonObject object {
            {QStringLiteral("localfile"), file.relativePath},
            {QStringLiteral("unpackedsize"), double(file.size)},
            {QStringLiteral("unpackedhash"), QString::fromLatin1(file.hash.toHex())},
            {QStringLiteral("executable"), file.executable},
            {QStringLiteral("chunks"), indices},
        };
        if (file.wholeFileChunk >= 0) {
            // The whole-file chunk lives in the file object and shares its size and hash.
            const TStoredChunk& chunk = m_stored[std::size_t(file.wholeFileChunk)];
            object.insert(QStringLiteral("url"), chunkUrl(chunk));
            object.insert(QStringLiteral("packedsize"), double(chunk.packedSize));
            object.insert(QStringLiteral("packedhash"), QString::fromLatin1(chunk.packedHash.toHex()));
            object.insert(QStringLiteral("unpack"), !chunk.raw);
        }
        return object;
    }

    // The asset document lists only asset chunks, while its files' indices count past the package
    // list; the launcher joins the two lists.
    QByteArray document(bool asset) const
    {
        QJsonArray chunks;
        for (int stored : asset ? m_assetList : m_packageList)
            chunks.append(chunkObject(m_stored[std::size_t(stored)]));
        QJsonArray files;
        for (const TFileEntry& file : m_files) {
            if (file.asset == asset)
                files.append(fileObject(file));
        }
        QJsonObject object {{QStringLiteral("chunks"), chunks}, {QStringLiteral("files"), files}};
        if (asset) {
            object.insert(QStringLiteral("version"), m_publication.assetVersion);
        } else {
            object.insert(QStringLiteral("version"), m_publication.version);
            if (!m_publication.executable.isEmpty())
                object.insert(QStringLiteral("executable"), m_publication.executable);
            object.insert(QStringLiteral("parameters"), QJsonArray::fromStringList(m_publication.parameters));
            if (!m_publication.generation.isEmpty())
                object.insert(QStringLiteral("generation"), m_publication.generation);
            if (!m_publication.variant.isEmpty())
                object.insert(QStringLiteral("variant"), m_publication.variant);
        }
        return QJsonDocument(object).toJson(QJsonDocument::Indented);
    }

    TPublishedChunk publishedChunk(int stored) const
    {
        const TStoredChunk& chunk = m_stored[std::size_t(stored)];
        return {m_chunkDirectory + QLatin1Char('/') + chunk.fileName, quint64(chunk.length), chunk.unpackedHash,
            chunk.packedSize, chunk.packedHash, !chunk.raw};
    }

    // The asset document is written before the package document, so a package document on disk
    // names only asset chunks and documents that already exist. result.chunks follows the joined
    // order, and packageChunkCount marks where the asset chunks begin.
    TPublishResult writeDocuments() const
    {
        TPublishResult result;
        result.packageJson = document(false);
        result.packageConfigurationPath = m_outputDirectory + QLatin1Char('/') + m_publication.packageConfigurationName;
        if (m_publication.hasAssets()) {
            result.assetJson = document(true);
            result.assetConfigurationPath = m_outputDirectory + QLatin1Char('/') + m_publication.assetConfigurationName;
            writeFile(result.assetConfigurationPath, result.assetJson);
        }
        writeFile(result.packageConfigurationPath, result.packageJson);
        for (int stored : m_packageList)
            result.chunks.push_back(publishedChunk(stored));
        for (int stored : m_assetList)
            result.chunks.push_back(publishedChunk(stored));
        result.packageChunkCount = int(m_packageList.size());
        return result;
    }

    const TPublishOptions& m_options;
    const TPublication& m_publication;
    const QString m_outputDirectory;
    const QString m_chunkDirectory;
    std::vector<TStoredChunk> m_stored;
    QHash<QByteArray, int> m_storedByHash;
    std::vector<int> m_packageList;
    std::vector<int> m_assetList;
    QHash<int, int> m_listIndexByStored;
    std::vector<TFileEntry> m_files;
};

}

TPublisher::TPublisher(TPublishOptions options)
    : m_options(std::move(options))
{
}

// The output directory must exist before TPublishing makes it absolute and puts the chunk
// directory below it.
TPublishResult TPublisher::publish(const TPublication& publication, const QString& outputDirectory) const
{
    makeDirectory(outputDirectory);
    return TPublishing(m_options, publication, outputDirectory).run();
}

}
