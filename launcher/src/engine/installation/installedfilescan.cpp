#include "engine/installation/installedfilescan.h"

#include "engine/installation/chunkedfileinpackage.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/pagebuffer.h"
#include "engine/installation/piececutter.h"
#include "engine/installation/symboliclinkonpath.h"

#include "shared/codec/sha256.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

namespace korva::launcher {

namespace {

// Whole files are hashed and chunks are moved in blocks of this size.
const qint64 BLOCK_SIZE = 8 * 1024 * 1024;

// Thrown inside a worker to leave a file that is only being read.
struct TScanCancelled
{
};

bool fitsInFileOffset(TFileSize value)
{
    return value <= static_cast<TFileSize>(std::numeric_limits<qint64>::max() / 2);
}

bool readRange(QFile& from, TFileSize offset, unsigned char* data, TFileSize size)
{
    return fitsInFileOffset(offset) && fitsInFileOffset(size) && from.seek(static_cast<qint64>(offset))
        && from.read(reinterpret_cast<char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

bool writeRange(QFile& to, TFileSize offset, const unsigned char* data, TFileSize size)
{
    return fitsInFileOffset(offset) && fitsInFileOffset(size) && to.seek(static_cast<qint64>(offset))
        && to.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size)
        && to.flush();
}

// Copies size bytes through the buffer, also between overlapping ranges of one file
// (back to front when the target lies behind the source).
bool copyRange(QFile& from, TFileSize fromOffset, QFile& to, TFileSize toOffset, TFileSize size, unsigned char* buffer)
{
    if (!fitsInFileOffset(fromOffset) || !fitsInFileOffset(toOffset) || !fitsInFileOffset(size))
        return false;
    const qint64 total = static_cast<qint64>(size);
    const qint64 source = static_cast<qint64>(fromOffset);
    const qint64 target = static_cast<qint64>(toOffset);
    const bool backwards = &from == &to && target > source && target < source + total;
    for (qint64 done = 0; done < total;) {
        const qint64 length = std::min<qint64>(BLOCK_SIZE, total - done);
        const qint64 at = backwards ? total - done - length : done;
        if (!readRange(from, TFileSize(source + at), buffer, TFileSize(length)))
            return false;
        if (!to.seek(target + at) || to.write(reinterpret_cast<const char*>(buffer), length) != length)
            return false;
        done += length;
    }
    return to.flush();
}

bool rangesOverlap(TFileSize aOffset, TFileSize aSize, TFileSize bOffset, TFileSize bSize)
{
    return aSize > 0 && bSize > 0 && aOffset < bOffset + bSize && bOffset < aOffset + aSize;
}

class TSavedChunkMemory;

// The bytes of one chunk kept in memory; the buffer goes back to its pool with it.
class TSavedBytes
{
public:
    TSavedBytes() = default;
    TSavedBytes(TSavedBytes&& other) noexcept { *this = std::move(other); }
    TSavedBytes& operator=(TSavedBytes&& other) noexcept;
    ~TSavedBytes() { release(); }

    explicit operator bool() const { return bool(m_buffer); }
    unsigned char* data() const { return m_buffer.data(); }
    void release();

private:
    friend class TSavedChunkMemory;

    TSavedChunkMemory* m_pool = nullptr;
    TPageBuffer m_buffer;
};

// The memory in which one worker keeps chunks that have to leave their place before it
// is overwritten. Its buffers serve file after file, so that their pages are taken
// once, and go back to the system with the worker.
class TSavedChunkMemory
{
public:
    explicit TSavedChunkMemory(TFileSize budget)
        : m_budget(budget)
    {
    }
    TSavedChunkMemory(const TSavedChunkMemory&) = delete;
    TSavedChunkMemory& operator=(const TSavedChunkMemory&) = delete;

    // An empty buffer when the budget or the memory is used up.
    TSavedBytes take(TFileSize size)
    {
        TSavedBytes bytes;
        auto best = m_free.end();
        for (auto free = m_free.begin(); free != m_free.end(); ++free) {
            if (free->size() >= size && (best == m_free.end() || free->size() < best->size()))
                best = free;
        }
        if (best != m_free.end()) {
            bytes.m_pool = this;
            bytes.m_buffer = std::move(*best);
            m_free.erase(best);
            return bytes;
        }
        const TFileSize granule = 1024 * 1024;
        const TFileSize pieceMaximum = 2 * TInstalledFileScan::PIECE_AVERAGE;
        if (size == 0 || size > m_budget)
            return bytes;
        TFileSize capacity = (size + granule - 1) / granule * granule;
        if (capacity > m_budget || capacity > std::numeric_limits<std::size_t>::max())
            return bytes;
        // Every piece that a scan cuts then fits every buffer, so that they go round.
        if (capacity < pieceMaximum && pieceMaximum <= m_budget)
            capacity = pieceMaximum;
        if (m_allocated + capacity > m_budget) {
            for (const TPageBuffer& free : m_free)
                m_allocated -= free.size();
            m_free.clear();
            if (m_allocated + capacity > m_budget)
                return bytes;
        }
        bytes.m_buffer = TPageBuffer::allocate(static_cast<std::size_t>(capacity));
        if (!bytes.m_buffer)
            return bytes;
        bytes.m_pool = this;
        m_allocated += capacity;
        return bytes;
    }

private:
    friend class TSavedBytes;

    void giveBack(TPageBuffer buffer)
    {
        try {
            m_free.push_back(std::move(buffer));
        } catch (const std::bad_alloc&) {
            // Freed instead: the budget then only keeps less.
        }
    }

    const TFileSize m_budget;
    TFileSize m_allocated = 0;
    std::vector<TPageBuffer> m_free;
};

TSavedBytes& TSavedBytes::operator=(TSavedBytes&& other) noexcept
{
    if (this != &other) {
        release();
        m_pool = std::exchange(other.m_pool, nullptr);
        m_buffer = std::move(other.m_buffer);
    }
    return *this;
}

void TSavedBytes::release()
{
    if (m_buffer && m_pool)
        m_pool->giveBack(std::move(m_buffer));
    m_buffer = TPageBuffer();
    m_pool = nullptr;
}

}

// What one worker keeps from file to file.
struct TInstalledFileScan::TWorkerBuffers
{
    explicit TWorkerBuffers(TFileSize savedChunkMemory)
        : cutter(PIECE_AVERAGE)
        , savedChunks(savedChunkMemory)
    {
    }

    unsigned char* copyBuffer()
    {
        if (!copyBlock) {
            copyBlock = TPageBuffer::allocate(static_cast<std::size_t>(BLOCK_SIZE));
            if (!copyBlock)
                throw std::bad_alloc();
        }
        return copyBlock.data();
    }

    TPieceCutter cutter;
    TSavedChunkMemory savedChunks;
    TPageBuffer copyBlock;
};

struct TInstalledFileScan::TChunkMatchState
{
    enum EState : int32_t { NotFound = 0, InPlace = 1, Elsewhere = 2 };

    EState state = NotFound;
    TFileSize sourceOffset = 0;
    TFileSize targetOffset = 0;
    TFileSize size = 0;
    bool savedInTemporaryFile = false;
    // The chunk's bytes when it was saved in memory rather than in the temporary file.
    TSavedBytes savedBytes;
};

std::shared_ptr<TInstalledFileScan> TInstalledFileScan::create(const QDir& installationDirectory,
    const std::shared_ptr<TLauncherFilesystemHelper>& helper, TFileInPackageVector serverFiles, TChunkInPackageVector serverChunks,
    TFileInPackageVector installedFiles, TChunkInPackageVector installedChunks, bool fastScan)
{
    return std::shared_ptr<TInstalledFileScan>(new TInstalledFileScan(installationDirectory, helper, std::move(serverFiles),
        std::move(serverChunks), std::move(installedFiles), std::move(installedChunks), fastScan));
}

TInstalledFileScan::TInstalledFileScan(const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& helper,
    TFileInPackageVector serverFiles, TChunkInPackageVector serverChunks, TFileInPackageVector installedFiles,
    TChunkInPackageVector installedChunks, bool fastScan)
    : m_installationDirectory(installationDirectory)
    , m_helper(helper)
    , m_serverFiles(std::move(serverFiles))
    , m_serverChunks(std::move(serverChunks))
    , m_installedFiles(fastScan ? std::move(installedFiles) : TFileInPackageVector())
    , m_installedChunks(fastScan ? std::move(installedChunks) : TChunkInPackageVector())
    , m_fastScan(fastScan)
{
}

TFileInPackageVector TInstalledFileScan::findFilesToRemove(
    const TPackageConfigurationReader& server, const TPackageConfigurationReader& installed)
{
    TFileInPackageVector obsolete;
    if (!server.initializedSuccessfully())
        return obsolete;
    const TFileInPackageVector& serverFiles = server.containedFiles();
    for (const TFileInPackage& file : installed.containedFiles()) {
        if (server.findFileByRelativePath(file.relativeLocalPath()) == serverFiles.end())
            obsolete.push_back(file);
    }
    return obsolete;
}

void TInstalledFileScan::setProgressReceiver(TProgressReceiver receiver)
{
    QMutexLocker lock(&m_mutex);
    m_progressReceiver = std::move(receiver);
}

void TInstalledFileScan::setSavedChunkMemory(TFileSize bytesPerWorker)
{
    m_savedChunkMemory = bytesPerWorker;
}

void TInstalledFileScan::cancel()
{
    m_cancelled = true;
    QMutexLocker lock(&m_mutex);
    m_progressReceiver = nullptr;
}

void TInstalledFileScan::setFilesToRemove(TFileInPackageVector files)
{
    m_filesToRemove = std::move(files);
}

const TNameTwinsVector& TInstalledFileScan::nameTwins() const
{
    return m_nameTwins;
}

const TFileInPackageVector& TInstalledFileScan::filesToRemove() const
{
    return m_filesToRemove;
}

TFileToDownloadVector TInstalledFileScan::run()
{
    // Before anything is written or removed: one file under two names would end up
    // holding the bytes of whichever came last, and a later scan would remove it.
    m_nameTwins = confirmNameTwins(m_installationDirectory, findNameTwinCandidates(m_serverFiles));
    if (!m_nameTwins.empty()) {
        m_filesToRemove.clear();
        return {};
    }
    // Likewise an old name that is the new one's: removed as obsolete, it would take the
    // new version's file with it.
    m_filesToRemove = dropFilesRenamedInPlace(m_installationDirectory, m_filesToRemove, m_serverFiles);
    {
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
        m_nextInQueue = 0;
        m_examinedBytes = 0;
        m_totalBytes = 0;
        for (const TFileInPackage& file : m_serverFiles) {
            if (findSymbolicLinkOnPath(m_installationDirectory, file.relativeLocalPath()) == ESymbolicLinkOnPath::None) {
                const QFileInfo info(m_helper->getFullPath(m_installationDirectory, file.relativeLocalPath()));
                if (info.isFile())
                    m_totalBytes += static_cast<TFileSize>(info.size());
            }
            m_queue.push_back(file);
        }
        std::sort(m_queue.begin(), m_queue.end(), [](const TFileInPackage& a, const TFileInPackage& b) {
            return a.unpackedFileMetadata().fileSize() > b.unpackedFileMetadata().fileSize();
        });
    }

    const std::shared_ptr<TInstalledFileScan> self = shared_from_this();
    std::vector<QFuture<TFileToDownloadVector>> workers;
    workers.reserve(WORKER_COUNT);
    for (int index = 0; index < WORKER_COUNT; ++index)
        workers.push_back(QtConcurrent::run(QThreadPool::globalInstance(), [self] { return self->scanFilesWorker(); }));

    // Every worker is waited for before a failure leaves; one that has not started by
    // then runs on this thread, so the scan ends even on a pool without a free thread.
    std::exception_ptr failure;
    TFileToDownloadVector filesToDownload;
    for (QFuture<TFileToDownloadVector>& worker : workers) {
        try {
            worker.waitForFinished();
            for (TFileToDownload& file : worker.result()) {
                if (!file.chunksToDownload().empty())
                    filesToDownload.push_back(std::move(file));
            }
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return filesToDownload;
}

TFileToDownloadVector TInstalledFileScan::scanFilesWorker()
{
    TFileToDownloadVector files;
    TWorkerBuffers buffers(m_savedChunkMemory);
    for (;;) {
        std::optional<TFileInPackage> entry;
        {
            QMutexLocker lock(&m_mutex);
            if (m_cancelled || m_nextInQueue >= m_queue.size())
                return files;
            entry = m_queue[m_nextInQueue++];
        }
        try {
            files.push_back(scanFile(*entry, buffers));
        } catch (const TScanCancelled&) {
            return files;
        }
    }
}

TFileToDownload TInstalledFileScan::scanFile(const TFileInPackage& entry, TWorkerBuffers& buffers)
{
    const QString fullPath = m_helper->getFullPath(m_installationDirectory, entry.relativeLocalPath());
    // Nothing behind a link is read or written: the file is fetched again, and only a
    // link that stands at the file's own place is removed for it.
    switch (findSymbolicLinkOnPath(m_installationDirectory, entry.relativeLocalPath())) {
    case ESymbolicLinkOnPath::LinkItself:
        return fallBack(entry, fullPath, true);
    case ESymbolicLinkOnPath::LinkedDirectory:
        return fallBack(entry, fullPath, false);
    case ESymbolicLinkOnPath::None:
        break;
    }
    if (entry.chunks().size() <= 1)
        return testWholeFile(entry, fullPath);
    return matchChunks(entry, fullPath, buffers);
}

TFileToDownload TInstalledFileScan::testWholeFile(const TFileInPackage& entry, const QString& fullPath)
{
    const QFileInfo info(fullPath);
    const TFileSize size = info.isFile() ? static_cast<TFileSize>(info.size()) : 0;
    QByteArray hash;
    if (info.isFile()) {
        QFile file(fullPath);
        if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            ::shared::TSha256 sha;
            QByteArray buffer(static_cast<int>(std::min<qint64>(std::max<qint64>(info.size(), 1), BLOCK_SIZE)), Qt::Uninitialized);
            bool readFailed = false;
            for (;;) {
                throwIfCancelled();
                const qint64 length = file.read(buffer.data(), buffer.size());
                if (length < 0) {
                    readFailed = true;
                    break;
                }
                if (length == 0)
                    break;
                sha.update(buffer.constData(), static_cast<std::size_t>(length));
            }
            if (!readFailed)
                hash = sha.final();
        }
    }
    addExaminedBytes(size);

    if (entry.unpackedFileMetadata() == TFileMetadata(size, hash)) {
        qInfo() << "reuseable file found " << entry.relativeLocalPath() << " Thread: " << QThread::currentThreadId();
        keepFile(entry, fullPath);
        return TFileToDownload(TChunkedFileInPackage(entry, m_serverChunks));
    }
    return fallBack(entry, fullPath, true);
}

TFileToDownload TInstalledFileScan::matchChunks(const TFileInPackage& entry, const QString& fullPath, TWorkerBuffers& buffers)
{
    const TChunkedFileInPackage resolved(entry, m_serverChunks);
    const std::vector<TChunkInPackage>& chunks = resolved.chunks();

    std::vector<TChunkMatchState> states(chunks.size());
    QHash<QByteArray, std::vector<size_t>> positionsByHash;
    TFileSize targetOffset = 0;
    for (size_t index = 0; index < chunks.size(); ++index) {
        states[index].targetOffset = targetOffset;
        states[index].size = chunks[index].unpackedFileMetadata().fileSize();
        positionsByHash[chunks[index].unpackedFileMetadata().fileHash()].push_back(index);
        targetOffset += states[index].size;
    }

    TFileSize currentOffset = 0;
    bool found = false;
    // A piece marks every chunk with its contents; a chunk found elsewhere keeps the
    // first piece that matched it as its source, unless a later one lies at its place.
    const auto matchPiece = [&](const QByteArray& hash, TFileSize length) {
        throwIfCancelled();
        addExaminedBytes(length);
        const auto positions = positionsByHash.constFind(hash);
        if (positions != positionsByHash.constEnd()) {
            for (size_t index : *positions) {
                TChunkMatchState& match = states[index];
                // Equal hashes with another declared size cannot be the same contents.
                if (match.size != length || match.state == TChunkMatchState::InPlace)
                    continue;
                if (match.targetOffset == currentOffset) {
                    match.state = TChunkMatchState::InPlace;
                    qInfo() << "reuseable chunk on correct position found " << chunks[index].fileUrl() << " file: " << fullPath
                            << " offset: " << match.targetOffset << " Thread: " << QThread::currentThreadId();
                    found = true;
                } else if (match.state == TChunkMatchState::NotFound) {
                    match.state = TChunkMatchState::Elsewhere;
                    match.sourceOffset = currentOffset;
                    qInfo() << "reuseable chunk on wrong position found " << chunks[index].fileUrl() << " file: " << fullPath
                            << " source offset: " << currentOffset << " target offset: " << match.targetOffset
                            << " Thread: " << QThread::currentThreadId();
                    found = true;
                }
            }
        }
        currentOffset += length;
    };

    const auto installed = m_fastScan ? m_installedFiles.findByFilenameWhenSortedByFilename(entry.relativeLocalPath())
                                      : m_installedFiles.end();
    std::vector<int> installedIndices;
    if (installed != m_installedFiles.end())
        installedIndices = installed->chunks();
    const bool indicesUsable = std::all_of(installedIndices.begin(), installedIndices.end(),
        [this](int index) { return index >= 0 && static_cast<size_t>(index) < m_installedChunks.size(); });
    // The installed list stands for the contents only while the file has the size it
    // lists: a file cut short or grown since is read.
    const QFileInfo local(fullPath);
    const bool sizeAsInstalled = installed != m_installedFiles.end() && local.isFile()
        && static_cast<TFileSize>(local.size()) == installed->unpackedFileMetadata().fileSize();

    if (installedIndices.size() > 1 && indicesUsable && sizeAsInstalled) {
        for (int index : installedIndices) {
            const TFileMetadata& piece = m_installedChunks[static_cast<size_t>(index)].unpackedFileMetadata();
            matchPiece(piece.fileHash(), piece.fileSize());
        }
    } else if (local.isFile()) {
        buffers.cutter.cut(fullPath, [&](const unsigned char* data, std::uint32_t length) {
            matchPiece(::shared::TSha256::hash(data, length), length);
        });
    }

    if (!found)
        return fallBack(entry, fullPath, true);
    return relocateChunks(entry, fullPath, states, buffers);
}

TFileToDownload TInstalledFileScan::relocateChunks(const TFileInPackage& entry, const QString& fullPath,
    std::vector<TChunkMatchState>& states, TWorkerBuffers& buffers)
{
    TFileToDownload result(TChunkedFileInPackage(entry, m_serverChunks));
    QFile local(fullPath);
    bool localOpened = false;
    bool localUnusable = false;
    const auto openLocal = [&] {
        if (!localOpened && !localUnusable) {
            localOpened = openBelowWithoutLinks(
                local, m_installationDirectory, entry.relativeLocalPath(), QIODevice::ReadWrite | QIODevice::Unbuffered);
            localUnusable = !localOpened;
        }
        return localOpened;
    };
    QTemporaryFile saved;
    bool savedOpened = false;
    bool savedUnusable = false;
    TFileSize savedPosition = 0;

    // In ascending target order a write can only overwrite the source of a later
    // chunk, which is saved aside first: in memory while the worker's budget lasts,
    // else in the temporary file. A chunk whose move fails is fetched instead,
    // so no bytes are left in place that nobody will replace.
    for (size_t index = 0; index < states.size(); ++index) {
        TChunkMatchState& chunk = states[index];
        if (chunk.state == TChunkMatchState::InPlace)
            continue;
        if (chunk.state == TChunkMatchState::NotFound || !openLocal()) {
            chunk.state = TChunkMatchState::NotFound;
            result.addChunk(static_cast<int>(index));
            continue;
        }
        for (size_t later = index + 1; later < states.size(); ++later) {
            TChunkMatchState& other = states[later];
            if (other.state != TChunkMatchState::Elsewhere || other.savedInTemporaryFile || other.savedBytes
                || !rangesOverlap(other.sourceOffset, other.size, chunk.targetOffset, chunk.size))
                continue;
            if (TSavedBytes bytes = buffers.savedChunks.take(other.size)) {
                if (readRange(local, other.sourceOffset, bytes.data(), other.size))
                    other.savedBytes = std::move(bytes);
                else
                    other.state = TChunkMatchState::NotFound;
                continue;
            }
            if (!savedOpened && !savedUnusable) {
                savedOpened = saved.open();
                savedUnusable = !savedOpened;
            }
            if (savedOpened && copyRange(local, other.sourceOffset, saved, savedPosition, other.size, buffers.copyBuffer())) {
                other.sourceOffset = savedPosition;
                other.savedInTemporaryFile = true;
                savedPosition += other.size;
            } else {
                // Its source is about to be overwritten.
                other.state = TChunkMatchState::NotFound;
            }
        }
        bool moved = false;
        if (chunk.savedBytes) {
            moved = writeRange(local, chunk.targetOffset, chunk.savedBytes.data(), chunk.size);
            chunk.savedBytes.release();
        } else {
            QFile& source = chunk.savedInTemporaryFile ? static_cast<QFile&>(saved) : local;
            moved = copyRange(source, chunk.sourceOffset, local, chunk.targetOffset, chunk.size, buffers.copyBuffer());
        }
        if (moved) {
            chunk.state = TChunkMatchState::InPlace;
        } else {
            qWarning() << "moving a chunk inside" << fullPath << "failed, it is fetched again";
            chunk.state = TChunkMatchState::NotFound;
            result.addChunk(static_cast<int>(index));
        }
    }

    const TFileSize newSize = entry.unpackedFileMetadata().fileSize();
    const QFileInfo info(fullPath);
    if (info.isFile() && static_cast<TFileSize>(info.size()) > newSize) {
        // Left longer, the file would keep bytes behind its end that no chunk replaces.
        if (!openLocal() || !fitsInFileOffset(newSize) || !local.resize(static_cast<qint64>(newSize))) {
            local.close();
            return fallBack(entry, fullPath, true);
        }
    }
    local.close();
    saved.close();

    if (result.chunksToDownload().empty())
        keepFile(entry, fullPath);
    return result;
}

TFileToDownload TInstalledFileScan::fallBack(const TFileInPackage& entry, const QString& fullPath, bool mayTouchPath)
{
    const bool emptyFile = entry.unpackedFileMetadata().fileSize() == 0;
    if (mayTouchPath) {
        // Removes a link at the path itself, never its target.
        QFile::remove(fullPath);
        // There is nothing to fetch for an empty file, so it is made here when it can be.
        if (emptyFile && makeEmptyFile(entry)) {
            keepFile(entry, fullPath);
            return TFileToDownload(TChunkedFileInPackage(entry, m_serverChunks));
        }
    }

    // An empty file without chunks that could not be made here (a directory or a link
    // in its place, or a path that cannot become a file) goes to the writer as its
    // empty whole-file chunk: the writer makes it, or the run fails.
    if (!entry.fullChunk().fileUrl().isEmpty() || (emptyFile && entry.chunks().empty())) {
        TFileToDownload whole {TChunkedFileInPackage(entry)};
        whole.addChunk(0);
        return whole;
    }
    TFileToDownload chunked {TChunkedFileInPackage(entry, m_serverChunks)};
    for (size_t index = 0; index < chunked.fileData().chunks().size(); ++index)
        chunked.addChunk(static_cast<int>(index));
    return chunked;
}

bool TInstalledFileScan::makeEmptyFile(const TFileInPackage& entry) const
{
    const QString& relativePath = entry.relativeLocalPath();
    QFile empty;
    if (!makeParentDirectoriesBelowWithoutLinks(m_installationDirectory, relativePath)
        || !openBelowWithoutLinks(empty, m_installationDirectory, relativePath, QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    empty.close();
    return true;
}

void TInstalledFileScan::keepFile(const TFileInPackage& entry, const QString& fullPath) const
{
    // A kept file gets no write that would set its permissions later.
    if (entry.isExecutable())
        m_helper->setExecutableBits(fullPath);
}

void TInstalledFileScan::addExaminedBytes(TFileSize bytes)
{
    QMutexLocker lock(&m_mutex);
    m_examinedBytes += bytes;
    if (m_progressReceiver)
        m_progressReceiver(m_examinedBytes, m_totalBytes);
}

void TInstalledFileScan::throwIfCancelled() const
{
    if (m_cancelled)
        throw TScanCancelled();
}

}
