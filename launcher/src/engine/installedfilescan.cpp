/*
 * Works out, for every server file, what must be fetched by examining the installed copy and
 * reusing what already matches. run queues the server files largest first, adds up the sizes it
 * expects to read for progress, and starts WORKER_COUNT workers; each worker takes entries from
 * the shared queue under m_mutex and keeps one TPieceCutter. scanFile sends paths through links to
 * fallBack, files of one chunk or none to a whole-file hash, and all others to chunk matching. In
 * chunk matching, pieces are taken from the installed configuration on a fast scan or cut from
 * disk, then matched against the server chunks by hash, size and offset. relocateChunks then moves
 * misplaced chunks inside the file, saving sources that are about to be overwritten to a temporary
 * file. Cancellation is a flag checked per block or piece, and progress goes to a receiver under
 * the mutex.
 */
#include "installedfilescan.h"

#include "chunkedfileinpackage.h"
#include "launcherfilesystemhelper.h"
#include "packageconfigurationreader.h"
#include "symboliclinkonpath.h"

#include "shared/chunker.h"
#include "shared/sha256.h"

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
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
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

// Keeping offsets and sizes at or below half of the qint64 maximum keeps sums such as source +
// total inside qint64.
bool fitsInFileOffset(TFileSize value)
{
    return value <= static_cast<TFileSize>(std::numeric_limits<qint64>::max() / 2);
}

// Copies size bytes, also between overlapping ranges of one file (back to front when
// the target lies behind the source).
bool copyRange(QFile& from, TFileSize fromOffset, QFile& to, TFileSize toOffset, TFileSize size)
{
    if (!fitsInFileOffset(fromOffset) || !fitsInFileOffset(toOffset) || !fitsInFileOffset(size))
        return false;
    const qint64 total = static_cast<qint64>(size);
    const qint64 source = static_cast<qint64>(fromOffset);
    const qint64 target = static_cast<qint64>(toOffset);
    // Backwards only within one file when the target starts inside the source. Take source 0,
    // target 4 MiB and 10 MiB in 8 MiB blocks: the bytes at 2..10 MiB go to 6..14 MiB first, then
    // 0..2 MiB go to 4..6 MiB, and no source byte is overwritten before it is read.
    const bool backwards = &from == &to && target > source && target < source + total;
    QByteArray buffer(static_cast<int>(std::min(total, BLOCK_SIZE)), Qt::Uninitialized);
    for (qint64 done = 0; done < total;) {
        const qint64 length = std::min<qint64>(BLOCK_SIZE, total - done);
        const qint64 at = backwards ? total - done - length : done;
        if (!from.seek(source + at) || from.read(buffer.data(), length) != length)
            return false;
        if (!to.seek(target + at) || to.write(buffer.constData(), length) != length)
            return false;
        done += length;
    }
    // Flushed so the moved bytes are written out before the same file, or the temporary file, is
    // read again.
    return to.flush();
}

bool rangesOverlap(TFileSize aOffset, TFileSize aSize, TFileSize bOffset, TFileSize bSize)
{
    // Half-open ranges, and an empty range overlaps nothing: [0,4) and [4,8) do not overlap.
    return aSize > 0 && bSize > 0 && aOffset < bOffset + bSize && bOffset < aOffset + aSize;
}

}

// Cuts files with the chunker's rule from one buffer that a worker keeps for all its
// files: splitIntoChunks takes fresh zeroed pages for every file and reads far ahead,
// which costs the scan more than the cutting itself. The cut points are the same, as
// a piece is only cut with a maximum piece pending or the whole rest of the file.
class TPieceCutter
{
public:
    TPieceCutter()
        : m_finder(TInstalledFileScan::PIECE_AVERAGE)
    {
    }

    // A file that cannot be opened gives no piece; one whose reading fails ends there.
    template <typename F>
    void cut(const QString& path, F&& callback)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return;
        // The buffer holds room for a carried-over piece of up to maximum bytes, followed by a
        // read area of 2 * maximum; it only ever grows.
        const std::size_t maximum = m_finder.maximum();
        const std::size_t readSize = 2 * maximum;
        if (m_buffer.size() < maximum + readSize)
            m_buffer.resize(maximum + readSize);
        unsigned char* const data = m_buffer.data();
        std::size_t front = maximum;
        std::size_t pending = 0;
        bool moreData = true;
        for (;;) {
            // Refills once less than a maximum piece is pending. The leftover is moved to end
            // right at the read area: with maximum M, 0.3M pending bytes go to [0.7M, M) and new
            // data fills [M, 3M), keeping them contiguous.
            if (moreData && pending < maximum) {
                std::memmove(data + maximum - pending, data + front, pending);
                front = maximum - pending;
                std::size_t got = 0;
                // Reads may come back short, so it keeps reading; a result of zero or less ends
                // the input for the rest of the file.
                while (got < readSize) {
                    const qint64 length = file.read(reinterpret_cast<char*>(data + maximum + got), qint64(readSize - got));
                    if (length <= 0) {
                        moreData = false;
                        break;
                    }
                    got += std::size_t(length);
                }
                pending += got;
            }
            if (pending == 0)
                break;
            // Each call sees at least a maximum piece, or the whole rest of the file: a refill
            // that leaves moreData set has read the full 2 * maximum.
            const std::uint32_t length = m_finder.pieceLength(data + front, pending);
            callback(data + front, length);
            front += length;
            pending -= length;
        }
    }

private:
    const ::shared::TChunkBoundaryFinder m_finder;
    std::vector<unsigned char> m_buffer;
};

// Per server chunk: where its contents were found, and whether sourceOffset lies in the installed
// file or in the temporary file.
struct TInstalledFileScan::TChunkMatchState
{
    enum EState : int32_t { NotFound = 0, InPlace = 1, Elsewhere = 2 };

    EState state = NotFound;
    TFileSize sourceOffset = 0;
    TFileSize targetOffset = 0;
    TFileSize size = 0;
    bool savedInTemporaryFile = false;
};

std::shared_ptr<TInstalledFileScan> TInstalledFileScan::create(const QDir& installationDirectory,
    const std::shared_ptr<TLauncherFilesystemHelper>& helper, TFileInPackageVector serverFiles, TChunkInPackageVector serverChunks,
    TFileInPackageVector installedFiles, TChunkInPackageVector installedChunks, bool fastScan)
{
    // Made through a shared_ptr because run takes shared_from_this for its workers.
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
    // With an unreadable server configuration nothing is reported as obsolete, rather than every
    // installed file.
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

void TInstalledFileScan::cancel()
{
    // The flag is set before the lock is taken. The receiver is only called with the mutex held,
    // so once it is cleared no progress call is running and none follows.
    m_cancelled = true;
    QMutexLocker lock(&m_mutex);
    m_progressReceiver = nullptr;
}

TFileToDownloadVector TInstalledFileScan::run()
{
    {
        QMutexLocker lock(&m_mutex);
        // Resets the queue and the counters, so every run starts from the first file.
        m_queue.clear();
        m_nextInQueue = 0;
        m_examinedBytes = 0;
        m_totalBytes = 0;
        for (const TFileInPackage& file : m_serverFiles) {
            // Only files a worker will read count toward the total; paths through links are
            // skipped, just as scanFile skips reading them.
            if (findSymbolicLinkOnPath(m_installationDirectory, file.relativeLocalPath()) == ESymbolicLinkOnPath::None) {
                const QFileInfo info(m_helper->getFullPath(m_installationDirectory, file.relativeLocalPath()));
                if (info.isFile())
                    m_totalBytes += static_cast<TFileSize>(info.size());
            }
            m_queue.push_back(file);
        }
        // Largest declared size first, so the longest files are started earliest instead of being
        // left for the end of the queue.
        std::sort(m_queue.begin(), m_queue.end(), [](const TFileInPackage& a, const TFileInPackage& b) {
            return a.unpackedFileMetadata().fileSize() > b.unpackedFileMetadata().fileSize();
        });
    }

    // Each worker holds self, so the scan outlives a caller that drops its pointer early.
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
            // Files with nothing to fetch were kept or relocated in place and are left out of the
            // result.
            for (TFileToDownload& file : worker.result()) {
                if (!file.chunksToDownload().empty())
                    filesToDownload.push_back(std::move(file));
            }
        } catch (...) {
            // Only the first exception is rethrown; later ones are dropped after their workers
            // have been waited for.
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
    // One cutter per worker, so its buffers are reused for all the files it scans.
    TPieceCutter cutter;
    for (;;) {
        std::optional<TFileInPackage> entry;
        {
            QMutexLocker lock(&m_mutex);
            // Cancellation is also checked between files; the queue index is shared by all workers
            // and only moves under the mutex.
            if (m_cancelled || m_nextInQueue >= m_queue.size())
                return files;
            entry = m_queue[m_nextInQueue++];
        }
        try {
            files.push_back(scanFile(*entry, cutter));
        } catch (const TScanCancelled&) {
            return files;
        }
    }
}

TFileToDownload TInstalledFileScan::scanFile(const TFileInPackage& entry, TPieceCutter& cutter)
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
    // A file of one chunk or none is compared as a whole, by size and hash.
    if (entry.chunks().size() <= 1)
        return testWholeFile(entry, fullPath);
    return matchChunks(entry, fullPath, cutter);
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
            // At least one byte, so an empty file still gets the read that returns 0, and at most
            // one block.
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
    // The whole size is counted once, after the reading, even when the reading stopped early.
    addExaminedBytes(size);

    if (entry.unpackedFileMetadata() == TFileMetadata(size, hash)) {
        qInfo() << "reuseable file found " << entry.relativeLocalPath() << " Thread: " << QThread::currentThreadId();
        keepFile(entry, fullPath);
        // No chunk is added, so nothing is fetched and run drops the entry.
        return TFileToDownload(TChunkedFileInPackage(entry, m_serverChunks));
    }
    return fallBack(entry, fullPath, true);
}

TFileToDownload TInstalledFileScan::matchChunks(const TFileInPackage& entry, const QString& fullPath, TPieceCutter& cutter)
{
    const TChunkedFileInPackage resolved(entry, m_serverChunks);
    const std::vector<TChunkInPackage>& chunks = resolved.chunks();

    // Target offsets are running sums of the sizes: sizes 3, 5, 2 give offsets 0, 3, 8. A hash
    // maps to every index with that contents, since a chunk can repeat.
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
                // A chunk first seen at offset 8 becomes Elsewhere with source 8; a later piece at
                // its target 3 makes it InPlace.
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
        // Advancing by each length keeps currentOffset at the start of the next piece in the file.
        currentOffset += length;
    };

    const auto installed = m_fastScan ? m_installedFiles.findByFilenameWhenSortedByFilename(entry.relativeLocalPath())
                                      : m_installedFiles.end();
    std::vector<int> installedIndices;
    if (installed != m_installedFiles.end())
        installedIndices = installed->chunks();
    // All recorded indices must lie inside m_installedChunks; otherwise the file on disk is cut
    // instead.
    const bool indicesUsable = std::all_of(installedIndices.begin(), installedIndices.end(),
        [this](int index) { return index >= 0 && static_cast<size_t>(index) < m_installedChunks.size(); });

    // The recorded pieces stand for the file's contents here, and the file itself is not read.
    if (installedIndices.size() > 1 && indicesUsable) {
        for (int index : installedIndices) {
            const TFileMetadata& piece = m_installedChunks[static_cast<size_t>(index)].unpackedFileMetadata();
            matchPiece(piece.fileHash(), piece.fileSize());
        }
    } else if (QFileInfo(fullPath).isFile()) {
        cutter.cut(fullPath, [&](const unsigned char* data, std::uint32_t length) {
            matchPiece(::shared::TSha256::hash(data, length), length);
        });
    }

    // With no chunk found anywhere, the file is removed and fetched in full.
    if (!found)
        return fallBack(entry, fullPath, true);
    return relocateChunks(entry, fullPath, states);
}

TFileToDownload TInstalledFileScan::relocateChunks(
    const TFileInPackage& entry, const QString& fullPath, std::vector<TChunkMatchState>& states)
{
    TFileToDownload result(TChunkedFileInPackage(entry, m_serverChunks));
    QFile local(fullPath);
    bool localOpened = false;
    bool localUnusable = false;
    // Opened on first need; a failed open is remembered and not tried again.
    const auto openLocal = [&] {
        if (!localOpened && !localUnusable) {
            localOpened = local.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
            localUnusable = !localOpened;
        }
        return localOpened;
    };
    QTemporaryFile saved;
    bool savedOpened = false;
    bool savedUnusable = false;
    TFileSize savedPosition = 0;

    // In ascending target order a write can only overwrite the source of a later
    // chunk, which is saved aside first. A chunk whose move fails is fetched instead,
    // so no bytes are left in place that nobody will replace.
    for (size_t index = 0; index < states.size(); ++index) {
        TChunkMatchState& chunk = states[index];
        if (chunk.state == TChunkMatchState::InPlace)
            continue;
        // Chunks that were not found, and all chunks once the file cannot be opened, are fetched.
        if (chunk.state == TChunkMatchState::NotFound || !openLocal()) {
            chunk.state = TChunkMatchState::NotFound;
            result.addChunk(static_cast<int>(index));
            continue;
        }
        // Every later chunk whose source overlaps the range about to be written is saved first.
        // With A (target 0, size 4) found at 4 and B (target 4) found at 0, B is saved before A is
        // written to [0,4), then copied from the temporary file.
        for (size_t later = index + 1; later < states.size(); ++later) {
            TChunkMatchState& other = states[later];
            if (other.state != TChunkMatchState::Elsewhere || other.savedInTemporaryFile
                || !rangesOverlap(other.sourceOffset, other.size, chunk.targetOffset, chunk.size))
                continue;
            if (!savedOpened && !savedUnusable) {
                savedOpened = saved.open();
                savedUnusable = !savedOpened;
            }
            // Saved chunks are packed one after another in the temporary file.
            if (savedOpened && copyRange(local, other.sourceOffset, saved, savedPosition, other.size)) {
                other.sourceOffset = savedPosition;
                other.savedInTemporaryFile = true;
                savedPosition += other.size;
            } else {
                // Its source is about to be overwritten.
                other.state = TChunkMatchState::NotFound;
            }
        }
        QFile& source = chunk.savedInTemporaryFile ? static_cast<QFile&>(saved) : local;
        if (copyRange(source, chunk.sourceOffset, local, chunk.targetOffset, chunk.size)) {
            chunk.state = TChunkMatchState::InPlace;
        } else {
            qWarning() << "moving a chunk inside" << fullPath << "failed, it is fetched again";
            chunk.state = TChunkMatchState::NotFound;
            result.addChunk(static_cast<int>(index));
        }
    }

    const TFileSize newSize = entry.unpackedFileMetadata().fileSize();
    const QFileInfo info(fullPath);
    // A file longer than its new size is cut back, so no bytes remain behind its end.
    if (info.isFile() && static_cast<TFileSize>(info.size()) > newSize) {
        // Left longer, the file would keep bytes behind its end that no chunk replaces.
        if (!openLocal() || !fitsInFileOffset(newSize) || !local.resize(static_cast<qint64>(newSize))) {
            local.close();
            // Closed before fallBack removes the file and fetches all of it.
            return fallBack(entry, fullPath, true);
        }
    }
    local.close();
    saved.close();

    // Every chunk is in place, so the file is kept and only its permissions are set.
    if (result.chunksToDownload().empty())
        keepFile(entry, fullPath);
    return result;
}

TFileToDownload TInstalledFileScan::fallBack(const TFileInPackage& entry, const QString& fullPath, bool mayTouchPath)
{
    // For a linked directory nothing at the path is touched; the chunks are only listed for
    // fetching.
    if (mayTouchPath) {
        // Removes a link at the path itself, never its target.
        QFile::remove(fullPath);
        if (entry.unpackedFileMetadata().fileSize() == 0) {
            // There is nothing to fetch for an empty file, so it is made here.
            try {
                m_helper->createDirectoryIfNotExists(fullPath);
                QFile empty(fullPath);
                // When the empty file cannot be made, it falls through to fetching.
                if (empty.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    empty.close();
                    keepFile(entry, fullPath);
                    return TFileToDownload(TChunkedFileInPackage(entry, m_serverChunks));
                }
            } catch (const std::runtime_error& error) {
                qWarning() << error.what();
            }
        }
    }

    // A whole-file URL makes the file one download, chunk 0 of an entry built without server
    // chunks; otherwise every server chunk is listed.
    if (!entry.fullChunk().fileUrl().isEmpty()) {
        TFileToDownload whole {TChunkedFileInPackage(entry)};
        whole.addChunk(0);
        return whole;
    }
    TFileToDownload chunked {TChunkedFileInPackage(entry, m_serverChunks)};
    for (size_t index = 0; index < chunked.fileData().chunks().size(); ++index)
        chunked.addChunk(static_cast<int>(index));
    return chunked;
}

void TInstalledFileScan::keepFile(const TFileInPackage& entry, const QString& fullPath) const
{
    // A kept file gets no write that would set its permissions later.
    if (entry.isExecutable())
        m_helper->setExecutableBits(fullPath);
}

void TInstalledFileScan::addExaminedBytes(TFileSize bytes)
{
    // Called from several workers; holding the mutex serializes the counter and the calls to the
    // receiver.
    QMutexLocker lock(&m_mutex);
    m_examinedBytes += bytes;
    if (m_progressReceiver)
        m_progressReceiver(m_examinedBytes, m_totalBytes);
}

void TInstalledFileScan::throwIfCancelled() const
{
    // Thrown through the cutter's receiver and scanFile up to scanFilesWorker, which ends the
    // worker there.
    if (m_cancelled)
        throw TScanCancelled();
}

}
