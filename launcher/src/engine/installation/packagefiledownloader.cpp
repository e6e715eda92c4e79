/*
 * Carries each chunk of an installation run from the download pool to disk in stages: unpack when
 * the chunk is packed, check its SHA-256, then save through the shared TChunkWriter. The stages
 * run on the global thread pool, and each one's finish comes back on this object's thread through
 * a QFutureWatcher, which calls processDownloadedData again with flags that mark the stages
 * already done. m_chunksInProgress holds the chunks still outstanding; the run ends, with one end
 * signal, when it empties. A 100 ms timer feeds the received and written totals into two running
 * averages for the speeds. submitFiles must build the writer and the chunk list before
 * startDownload resets the per-run state and submits the addresses.
 */
#include "engine/installation/packagefiledownloader.h"

#include "engine/installation/chunkwriter.h"
#include "engine/configuration/launcherfilesystemhelper.h"

#include "shared/codec/compressionhelper.h"
#include "shared/net/downloadpool.h"
#include "shared/net/replylimits.h"
#include "shared/codec/sha256.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace korva::launcher {

namespace {

// Spells a flag for the log line of the end check.
const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Ticks after which the average is cut to a whole number and counts as one sample.
constexpr quint64 SAMPLES_BEFORE_TRUNCATION = 31;

}

void TPackageFileDownloader::TSpeed::reset()
{
    m_lastTotal = 0;
    m_samples = 0;
    m_average = 0;
}

// Adds the bytes since the last tick to a running mean. Example: with one sample averaging 1000, a
// tick of 3000 gives (1·1000 + 3000) / 2 = 2000 over two samples. At 31 samples the mean is cut to
// a whole number and counts as one sample again, so the next tick weighs half and recent ticks
// keep their weight.
void TPackageFileDownloader::TSpeed::addTick(TFileSize total)
{
    // A total below the last one counts as no bytes rather than as an underflowing difference.
    const TFileSize bytes = total >= m_lastTotal ? total - m_lastTotal : 0;
    m_lastTotal = total;
    if (m_samples == 0) {
        m_average = static_cast<double>(bytes);
        m_samples = 1;
        return;
    }
    m_average = (static_cast<double>(m_samples) * m_average + static_cast<double>(bytes)) / static_cast<double>(m_samples + 1);
    ++m_samples;
    if (m_samples == SAMPLES_BEFORE_TRUNCATION) {
        m_average = std::trunc(m_average);
        m_samples = 1;
    }
}

// Only the sample count goes, so bytesPerSecond reads 0 and the next tick starts a fresh average;
// the last total stays, so that tick counts only bytes added since.
void TPackageFileDownloader::TSpeed::stop()
{
    m_samples = 0;
}

TFileSize TPackageFileDownloader::TSpeed::bytesPerSecond() const
{
    if (m_samples == 0)
        return 0;
    // Average bytes per tick times ticks per second (1000 / 100 = 10); for example, an average of
    // 2000.7 gives 2000 · 10 = 20000, with the fraction cut before the multiplication.
    return static_cast<TFileSize>(m_average) * (1000 / PROGRESS_INTERVAL_MS);
}

TPackageFileDownloader::TPackageFileDownloader(
    std::shared_ptr<::shared::TDownloadPool> pool, const std::shared_ptr<TLauncherFilesystemHelper>& helper)
    : m_pool(std::move(pool))
    , m_helper(helper)
{
    // Registered so that both types can travel through queued connections, such as writeProgress
    // from the save threads.
    qRegisterMetaType<TFileSize>("TFileSize");
    qRegisterMetaType<EPackageDownloaderError>("EPackageDownloaderError");
    connect(m_pool.get(), &::shared::TDownloadPool::success, this, &TPackageFileDownloader::onDownloadCompleted);
    connect(m_pool.get(), &::shared::TDownloadPool::failed, this, &TPackageFileDownloader::onDownloadFailed);
    // A negative count from the pool is passed on as 0.
    connect(m_pool.get(), &::shared::TDownloadPool::progress, this, [this](const QUrl& url, qlonglong received) {
        onDownloadProgress(url, received > 0 ? static_cast<TFileSize>(received) : 0);
    });
    // Queued, so that onWriteProgress runs on this object's thread although the writer emits from
    // the save tasks.
    connect(this, &TPackageFileDownloader::writeProgress, this, &TPackageFileDownloader::onWriteProgress, Qt::QueuedConnection);
    connect(&m_progressTimer, &QTimer::timeout, this, &TPackageFileDownloader::onProgressTick);
    m_progressTimer.setInterval(PROGRESS_INTERVAL_MS);
}

TPackageFileDownloader::~TPackageFileDownloader()
{
    m_progressTimer.stop();
    // The tasks share the writer, not this object; they are still waited for, so that
    // nothing is written into the package once the downloader is gone. A task that
    // has not started yet runs here and ends at once.
    if (m_writer)
        m_writer->cancel();
    // Disconnected first, so that no finished slot runs on an object being destroyed;
    // waitForFinished rethrows a task's exception, which is swallowed.
    for (QFutureWatcherBase* watcher : m_stageWatchers) {
        watcher->disconnect(this);
        try {
            watcher->waitForFinished();
        } catch (...) {
            // The result is no longer wanted.
        }
        delete watcher;
    }
    m_stageWatchers.clear();
    // Only after every task is done, since a running save could still put chunks into the cache.
    if (m_writer)
        m_writer->releaseCache();
}

void TPackageFileDownloader::setDownloadDirectory(const QDir& directory)
{
    m_downloadDirectory = directory;
}

void TPackageFileDownloader::setFileRemovalStrategy(EFileRemovalStrategy strategy)
{
    m_fileRemovalStrategy = strategy;
}

void TPackageFileDownloader::setChunkFetching(EChunkFetching fetching)
{
    m_chunkFetching = fetching;
}

void TPackageFileDownloader::setConcurrentDownloads(int downloads)
{
    m_pool->SetMaxConcurrentDownloads(downloads);
}

// The old writer is cancelled, so that tasks of an earlier run that still hold it stop; each run
// gets its own writer. The totals sum packed sizes for the download bar and unpacked sizes for the
// write bar.
void TPackageFileDownloader::submitFiles(const TFileToDownloadVector& files)
{
    if (m_writer)
        m_writer->cancel();
    m_writer = std::make_shared<TChunkWriter>(m_helper, m_downloadDirectory, m_fileRemovalStrategy);
    m_writer->setWriteProgressReceiver([this](const QUrl& url, TFileSize size) { emit writeProgress(url, size); });
    m_allChunks = m_writer->submitFiles(files);
    m_totalToDownload = 0;
    m_totalToWrite = 0;
    for (const TChunkToDownload& chunk : m_allChunks) {
        m_totalToDownload += chunk.chunkData().packedFileMetadata().fileSize();
        m_totalToWrite += chunk.chunkData().unpackedFileMetadata().fileSize();
    }
}

// Resets all per-run state: the outstanding chunks, failure flags and texts, byte counters and
// speeds.
void TPackageFileDownloader::startDownload()
{
    qInfo() << "start download of " << m_allChunks.size() << " files Thread: " << QThread::currentThreadId();
    m_chunksInProgress.clear();
    m_chunksInProgress.reserve(static_cast<int>(m_allChunks.size()));
    m_chunksAwaitingFirstWrite.clear();
    m_chunksAwaitingFirstWrite.reserve(static_cast<int>(m_allChunks.size()));
    for (const TChunkToDownload& chunk : m_allChunks) {
        m_chunksInProgress.insert(chunk.chunkData().fileUrl(), chunk);
        m_chunksAwaitingFirstWrite.insert(chunk.chunkData().fileUrl());
    }
    m_atLeastOneDownloadFailed = false;
    m_atLeastOneSavingOperationFailed = false;
    m_runEnded = false;
    m_downloadedBytesPerUrl.clear();
    m_writtenBytesPerUrl.clear();
    m_downloadedTotal = 0;
    m_writtenTotal = 0;
    m_bytesOfCurrentRequest.clear();
    m_slotsHeldUntilWritten.clear();
    m_savingFailure.clear();
    m_downloadFailure.clear();
    m_receivedBytes = 0;
    m_downloadSpeed.reset();
    m_writeSpeed.reset();
    // With no chunks the timer never starts and no end signal comes.
    if (m_allChunks.empty())
        return;
    // The addresses copied: a URL that the pool rejects at once comes back through the
    // slots. Only what the loop reads, since a chunk's copy costs allocations.
    std::vector<std::pair<QUrl, bool>> submissions;
    submissions.reserve(m_allChunks.size());
    // Each chunk's reply is bounded by its own size below; the pool's bound, which
    // also holds replies that no chunk waits for, must not cut a large whole file.
    TFileSize largest = 1;
    // Starts at 1, so that the pool's bound is never 0, even when every chunk needs no download.
    for (const TChunkToDownload& chunk : m_allChunks) {
        const bool withoutDownload = needsNoDownload(chunk.chunkData());
        if (!withoutDownload)
            largest = std::max(largest, maximumReplySize(chunk.chunkData()));
        submissions.emplace_back(chunk.chunkData().fileUrl(), withoutDownload);
    }
    // Clamped, since a size beyond qint64 cannot be passed to the pool.
    m_pool->SetMaximumReplySize(static_cast<qint64>(std::min<TFileSize>(largest, std::numeric_limits<qint64>::max())));
    m_progressTimer.start();
    bool refused = false;
    bool requested = false;
    for (const auto& [url, withoutDownload] : submissions) {
        qInfo() << "start download of " << url << " Thread: " << QThread::currentThreadId();
        if (withoutDownload) {
            // An empty file without an address of its own: its one chunk is the empty
            // data, which is checked and written like any other.
            processDownloadedData(url, QByteArray(), true, false);
            continue;
        }
        // An address of the configuration is fetched over http and https only; another
        // one fails like a download, at once, since trying again changes nothing.
        if (!::shared::isHttpAddress(url)) {
            qCritical() << "Download of " << url << "failed:" << "the address is not http or https";
            removeFromChunksInProgress(url);
            m_atLeastOneDownloadFailed = true;
            noteDownloadFailure(QStringLiteral("Download of %1 failed: the address is not http or https").arg(url.toString()));
            refused = true;
            continue;
        }
        // std::exchange returns the old value, so fetchStarted is emitted once, before the first
        // request only.
        if (!std::exchange(requested, true))
            emit fetchStarted();
        m_pool->Submit(url);
    }
    // Without this a run whose every address was refused would never end, because no pool signal
    // would ever come back.
    if (refused)
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

bool TPackageFileDownloader::downloadRunning() const
{
    return m_pool->GetActiveDownloads() > 0;
}

const TChunksToDownloadVector& TPackageFileDownloader::allChunks() const
{
    return m_allChunks;
}

void TPackageFileDownloader::onDownloadCompleted(const QUrl& Url, const QByteArray& Data)
{
    qInfo() << "onDownloadCompleted " << Url << " Thread: " << QThread::currentThreadId();
    processDownloadedData(Url, Data, false, false);
}

// Routes a chunk to its next stage: unpack when it is packed and not yet unpacked, then verify,
// then save. A URL that is no longer outstanding (given up, or a late reply) only frees its pool
// slot. The chunk and the writer are copied into the tasks, so a task never touches this object.
void TPackageFileDownloader::processDownloadedData(const QUrl& url, const QByteArray& data, bool decompressed, bool verified)
{
    const auto found = m_chunksInProgress.constFind(url);
    if (found == m_chunksInProgress.constEnd()) {
        m_pool->MarkDownloadAsFinished(url);
        return;
    }
    const TChunkToDownload chunk = found.value();
    const std::shared_ptr<TChunkWriter> writer = m_writer;
    const auto throwIfCancelled = [writer] {
        if (writer->cancelled())
            throw std::runtime_error("the run was cancelled");
    };

    if (verified) {
        qInfo() << "processDownloadedData save " << url << " Thread: " << QThread::currentThreadId();
        auto* watcher = new QFutureWatcher<void>();
        m_stageWatchers.insert(watcher);
        // The failed future does not carry the text; the task leaves it here, read once
        // the watcher has finished.
        const auto failure = std::make_shared<QString>();
        // The watcher is passed along, so that the slot can forget it and read its state.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, url, watcher, failure] { onSaveFinished(url, watcher, *failure); });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [writer, chunk, data, failure] {
            try {
                writer->saveDownloadedData(chunk, data);
            } catch (const std::exception& error) {
                *failure = QString::fromUtf8(error.what());
                // Rethrown, so that the future ends in an exception, which Qt reports as a
                // cancelled future; onSaveFinished reads that as a failed save.
                throw;
            }
        }));
        return;
    }
    auto* watcher = new QFutureWatcher<QByteArray>();
    m_stageWatchers.insert(watcher);
    // Data that arrives already unpacked, or a chunk that was never packed, goes straight to the
    // hash check.
    if (decompressed || !chunk.chunkData().unpackAfterDownload()) {
        qInfo() << "processDownloadedData verify " << url << " Thread: " << QThread::currentThreadId();
        connect(watcher, &QFutureWatcherBase::finished, this, [this, url, watcher] { onVerificationFinished(url, watcher); });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [throwIfCancelled, chunk, data] {
            throwIfCancelled();
            return verifyDownloadedData(chunk, data);
        }));
    } else {
        qInfo() << "processDownloadedData decompress " << url << " Thread: " << QThread::currentThreadId();
        connect(watcher, &QFutureWatcherBase::finished, this, [this, url, watcher] { onDecompressionFinished(url, watcher); });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [throwIfCancelled, chunk, data] {
            throwIfCancelled();
            return decompressDownloadedData(chunk, data);
        }));
    }
}

TFileSize TPackageFileDownloader::maximumReplySize(const TChunkInPackage& chunk)
{
    const TFileSize packed = chunk.packedFileMetadata().fileSize();
    // A packed size of 0 means the configuration gives none, so the pool's default bound applies.
    return packed > 0 ? packed : static_cast<TFileSize>(::shared::TDownloadPool::DEFAULT_MAXIMUM_REPLY_SIZE);
}

bool TPackageFileDownloader::needsNoDownload(const TChunkInPackage& chunk)
{
    return chunk.fileUrl().isEmpty() && chunk.unpackedFileMetadata().fileSize() == 0;
}

QByteArray TPackageFileDownloader::decompressDownloadedData(const TChunkToDownload& chunk, const QByteArray& data)
{
    const QUrl& url = chunk.chunkData().fileUrl();
    qDebug() << "decompressDownloadedData " << url << "started";
    // The frame's declared size is taken only up to the configured one.
    QByteArray result = ::shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(
        data, chunk.chunkData().unpackedFileMetadata().fileSize());
    qDebug() << "decompressDownloadedData " << url << "finished";
    return result;
}

QByteArray TPackageFileDownloader::verifyDownloadedData(const TChunkToDownload& chunk, const QByteArray& data)
{
    const QUrl& url = chunk.chunkData().fileUrl();
    qDebug() << "verifyDownloadedData " << url << "started";
    // The hash is taken over the unpacked bytes, so a packed chunk is checked only after it is
    // unpacked.
    if (::shared::TSha256::hash(data) != chunk.chunkData().unpackedFileMetadata().fileHash()) {
        qInfo() << "saveDownloadedData failed: invalid hash";
        throw std::runtime_error(QStringLiteral("verify of url '%1' failed").arg(url.toString()).toStdString());
    }
    qDebug() << "verifyDownloadedData " << url << "finished";
    // Returned unchanged, so that the next stage receives it through the watcher's result.
    return data;
}

void TPackageFileDownloader::forgetWatcher(QFutureWatcherBase* watcher)
{
    m_stageWatchers.erase(watcher);
    // deleteLater, because this runs inside the watcher's own finished signal; the watcher stays
    // readable for the rest of the slot.
    watcher->deleteLater();
}

void TPackageFileDownloader::onDecompressionFinished(const QUrl& url, QFutureWatcherBase* base)
{
    auto* watcher = static_cast<QFutureWatcher<QByteArray>*>(base);
    forgetWatcher(watcher);
    qInfo() << "processDownloadedData decompress finished " << url << " Thread: " << QThread::currentThreadId();
    QByteArray result;
    // result() rethrows the task's exception, so both a cancelled future and a throwing one count
    // as a failure.
    bool decompressed = !watcher->isCanceled();
    if (decompressed) {
        try {
            result = watcher->result();
        } catch (...) {
            decompressed = false;
        }
    }
    // An unpacking failure is not retried: the chunk is given up at once and counted as a failed
    // download.
    if (!decompressed) {
        qWarning() << "Failed to decompress file downloaded from" << url;
        m_pool->MarkDownloadAsFinished(url);
        removeFromChunksInProgress(url);
        m_atLeastOneDownloadFailed = true;
        noteDownloadFailure(QStringLiteral("Failed to decompress file downloaded from %1").arg(url.toString()));
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
        return;
    }
    processDownloadedData(url, result, true, false);
}

void TPackageFileDownloader::onVerificationFinished(const QUrl& url, QFutureWatcherBase* base)
{
    auto* watcher = static_cast<QFutureWatcher<QByteArray>*>(base);
    forgetWatcher(watcher);
    qInfo() << "processDownloadedData verify finished " << url << " Thread: " << QThread::currentThreadId();
    QByteArray result;
    bool verified = !watcher->isCanceled();
    if (verified) {
        try {
            result = watcher->result();
        } catch (...) {
            verified = false;
        }
    }
    if (!verified) {
        qWarning() << "Failed to verify file downloaded from" << url;
        // A hash mismatch is retried like a failed download; a chunk that is no longer outstanding
        // only frees its slot.
        const auto chunk = m_chunksInProgress.find(url);
        if (chunk != m_chunksInProgress.end())
            retryOrGiveUp(chunk, [&url] { qCritical() << "Verify of " << url << "failed."; }, QStringLiteral("Verify of %1 failed.").arg(url.toString()));
        else
            m_pool->MarkDownloadAsFinished(url);
        // Also reached after a retry, where the chunk is still outstanding and the check only
        // releases held slots.
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
        return;
    }
    processDownloadedData(url, result, true, true);
}

void TPackageFileDownloader::onSaveFinished(const QUrl& url, QFutureWatcherBase* watcher, const QString& failure)
{
    forgetWatcher(watcher);
    qInfo() << "processDownloadedData save completed " << url << " Thread: " << QThread::currentThreadId();
    // A failed save is not retried; only the first failure's text is kept for savingFailure().
    if (watcher->isCanceled()) {
        {
            QDebug warning = qWarning();
            warning << "Failed to save file downloaded from" << url;
            if (!failure.isEmpty())
                warning << "-" << failure;
            warning << " Thread: " << QThread::currentThreadId();
        }
        if (m_savingFailure.isEmpty())
            m_savingFailure = failure;
        m_pool->MarkDownloadAsFinished(url);
        removeFromChunksInProgress(url);
        m_atLeastOneSavingOperationFailed = true;
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
        return;
    }
    processFinishedData(url);
}

void TPackageFileDownloader::onDownloadFailed(const QUrl& Url, QNetworkReply::NetworkError Code, const QString& ErrorString)
{
    qInfo() << "onDownloadFailed " << Url << " Thread: " << QThread::currentThreadId();
    const auto chunk = m_chunksInProgress.find(Url);
    if (chunk == m_chunksInProgress.end()) {
        m_pool->MarkDownloadAsFinished(Url);
        return;
    }
    // The end check only follows when the chunk was given up; a retried chunk is still
    // outstanding.
    if (retryOrGiveUp(chunk, [&] { qCritical() << "Download of " << Url << "failed:" << ErrorString; },
            QStringLiteral("Download of %1 failed: %2").arg(Url.toString(), ErrorString)))
        emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

// Retries while getRetries() is below 3 and the chunk has an address. For example, after failures
// with counts 0, 1 and 2 the chunk is fetched again; at 3 it is given up, so there are at most
// four requests.
bool TPackageFileDownloader::retryOrGiveUp(
    QHash<QUrl, TChunkToDownload>::iterator chunk, const std::function<void()>& logGivingUp, const QString& failure)
{
    const QUrl url = chunk.key();
    if (chunk->getRetries() < MAXIMUM_RETRIES && !needsNoDownload(chunk->chunkData())) {
        qInfo() << "Retry " << url << " Thread: " << QThread::currentThreadId();
        chunk->increaseRetries();
        // Cleared, so that the new request's progress counts from 0 toward the received bytes.
        m_bytesOfCurrentRequest.erase(url);
        // In writing order nothing queued behind it may overtake it.
        if (m_chunkFetching == EChunkFetching::InWritingOrder && m_pool->ResendInSlot(url))
            return false;
        m_pool->MarkDownloadAsFinished(url);
        // The iterator is not used after this: a URL that the pool rejects comes back
        // through onDownloadFailed at once.
        m_pool->Submit(url);
        return false;
    }
    // By its URL: the freed slot may start a request that reports, and changes the
    // chunks in progress, before this returns.
    m_pool->MarkDownloadAsFinished(url);
    logGivingUp();
    m_chunksInProgress.remove(url);
    m_atLeastOneDownloadFailed = true;
    noteDownloadFailure(failure);
    return true;
}

void TPackageFileDownloader::noteDownloadFailure(const QString& failure)
{
    // Only the first failure is kept.
    if (m_downloadFailure.isEmpty())
        m_downloadFailure = failure;
}

void TPackageFileDownloader::removeFromChunksInProgress(const QUrl& url)
{
    m_chunksInProgress.remove(url);
}

void TPackageFileDownloader::processFinishedData(const QUrl& url)
{
    qInfo() << "processFinishedData: " << url << " Thread: " << QThread::currentThreadId();
    const auto chunk = m_chunksInProgress.find(url);
    if (chunk == m_chunksInProgress.end()) {
        m_pool->MarkDownloadAsFinished(url);
        // A save may also have written chunks that waited in the cache, so their held slots are
        // checked as well.
        releaseSlotsOfWrittenChunks();
        return;
    }
    qInfo() << "processFinishedData found: " << url << " Thread: " << QThread::currentThreadId();
    // Copied before the erase, which invalidates the iterator.
    const QByteArray hash = chunk->chunkData().unpackedFileMetadata().fileHash();
    m_chunksInProgress.erase(chunk);
    releaseSlot(url, hash);
    emitFinishedSignalWhenNoMoreFilesAreOutstanding();
}

bool TPackageFileDownloader::holdsSlotUntilWritten(const QByteArray& hash) const
{
    // Once a chunk is lost the run fails, and what waits for it would hold its slot
    // for good.
    return m_chunkFetching == EChunkFetching::InWritingOrder && m_writer && !m_writer->isWritten(hash) && !m_runEnded
        && !m_atLeastOneDownloadFailed && !m_atLeastOneSavingOperationFailed;
}

void TPackageFileDownloader::releaseSlot(const QUrl& url, const QByteArray& hash)
{
    if (holdsSlotUntilWritten(hash)) {
        // Kept as URL and hash, so that releaseSlotsOfWrittenChunks can later ask the writer
        // whether the chunk has been written.
        m_slotsHeldUntilWritten.emplace(url, hash);
        return;
    }
    m_pool->MarkDownloadAsFinished(url);
}

void TPackageFileDownloader::releaseSlotsOfWrittenChunks()
{
    // A chunk in the cache is written by the save of the one that it waited for. The
    // slots go once the walk is done: a freed slot may start a request that reports at once.
    std::vector<QUrl> released;
    for (auto held = m_slotsHeldUntilWritten.begin(); held != m_slotsHeldUntilWritten.end();) {
        if (holdsSlotUntilWritten(held->second)) {
            ++held;
            continue;
        }
        released.push_back(held->first);
        held = m_slotsHeldUntilWritten.erase(held);
    }
    for (const QUrl& url : released)
        m_pool->MarkDownloadAsFinished(url);
}

void TPackageFileDownloader::emitFinishedSignalWhenNoMoreFilesAreOutstanding()
{
    // Runs on every call, so that slots freed by a write go even while other chunks are still
    // outstanding.
    releaseSlotsOfWrittenChunks();
    qInfo() << "emitFinishedSignalWhenNoMoreFilesAreOutstanding ActiveDownloads: " << m_pool->GetActiveDownloads()
            << " FilesInProgress: " << m_chunksInProgress.size() << " AtLeastOneDownloadFailed "
            << boolText(m_atLeastOneDownloadFailed) << " AtLeastOneSavingOperationFailed "
            << boolText(m_atLeastOneSavingOperationFailed) << " Thread: " << QThread::currentThreadId();
    // m_runEnded makes the end signal fire at most once per run.
    if (!m_chunksInProgress.empty() || m_runEnded)
        return;
    m_runEnded = true;
    // Now that m_runEnded is set, holdsSlotUntilWritten is false for every entry, so all held
    // slots go.
    releaseSlotsOfWrittenChunks();
    m_progressTimer.stop();
    m_downloadSpeed.stop();
    m_writeSpeed.stop();
    // Chunks that waited for a given-up one are of no use any more.
    if (m_writer)
        m_writer->releaseCache();
    // A last progress report with the final totals, before the end signal.
    emitProgress();
    // A download failure is reported in place of a saving failure when both occurred.
    if (m_atLeastOneDownloadFailed)
        emit downloadFailed(EPackageDownloaderError::DownloadFailed);
    else if (m_atLeastOneSavingOperationFailed)
        emit downloadFailed(EPackageDownloaderError::SavingFailed);
    else
        emit downloadCompleted();
}

// Two counters run here. Example: a request reports 400 and then 1000 bytes, which adds 600 to the
// received bytes. After a retry a new request reports 300, which adds 300 more, and the downloaded
// total swaps this URL's 1000 for 300 and falls by 700.
void TPackageFileDownloader::onDownloadProgress(const QUrl& Url, TFileSize DownloadedBytes)
{
    const auto chunk = m_chunksInProgress.constFind(Url);
    if (chunk == m_chunksInProgress.constEnd())
        return;
    const TFileSize bound = maximumReplySize(chunk->chunkData());
    // The bound is the chunk's packed size, so a reply longer than the chunk is cut as soon as it
    // passes that size.
    if (DownloadedBytes > bound) {
        qWarning() << "The answer for" << Url << "is longer than the chunk's" << bound << "bytes";
        // Reported at once as a failed download, which is retried as any other.
        m_pool->AbortDownload(Url, QStringLiteral("More than the chunk's %1 bytes received").arg(bound));
        return;
    }
    TFileSize& ofRequest = m_bytesOfCurrentRequest[Url];
    if (DownloadedBytes > ofRequest)
        m_receivedBytes += DownloadedBytes - ofRequest;
    ofRequest = DownloadedBytes;
    // The latest request's count replaces the earlier one's, also in the total.
    TFileSize& ofUrl = m_downloadedBytesPerUrl[Url];
    m_downloadedTotal = m_downloadedTotal - ofUrl + DownloadedBytes;
    ofUrl = DownloadedBytes;
}

void TPackageFileDownloader::onWriteProgress(const QUrl& Url, TFileSize DownloadedBytes)
{
    // Only the first report for each URL counts, since the set gives up the URL once; later
    // reports for it are ignored.
    if (!m_chunksAwaitingFirstWrite.remove(Url))
        return;
    TFileSize& ofUrl = m_writtenBytesPerUrl[Url];
    m_writtenTotal = m_writtenTotal - ofUrl + DownloadedBytes;
    ofUrl = DownloadedBytes;
}

void TPackageFileDownloader::onProgressTick()
{
    // Called every 100 ms while the run lasts.
    m_downloadSpeed.addTick(m_receivedBytes);
    m_writeSpeed.addTick(writtenSizeInBytes());
    emitProgress();
}

void TPackageFileDownloader::emitProgress()
{
    emit progress(downloadSizeInBytes(), totalSizeToDownloadInBytes(), writtenSizeInBytes(), totalSizeToWriteInBytes());
}

QString TPackageFileDownloader::savingFailure() const
{
    return m_savingFailure;
}

QString TPackageFileDownloader::downloadFailure() const
{
    return m_downloadFailure;
}

TFileSize TPackageFileDownloader::receivedBytes() const
{
    return m_receivedBytes;
}

// The sum of each URL's latest request count; it falls when a refetch starts over.
TFileSize TPackageFileDownloader::downloadSizeInBytes() const
{
    return m_downloadedTotal;
}

TFileSize TPackageFileDownloader::writtenSizeInBytes() const
{
    // The sum of the first write report of each chunk.
    return m_writtenTotal;
}

TFileSize TPackageFileDownloader::totalSizeToDownloadInBytes() const
{
    return m_totalToDownload;
}

TFileSize TPackageFileDownloader::totalSizeToWriteInBytes() const
{
    return m_totalToWrite;
}

TFileSize TPackageFileDownloader::downloadedBytesPerSecond() const
{
    // Zero after stop() and before the first tick of a run.
    return m_downloadSpeed.bytesPerSecond();
}

TFileSize TPackageFileDownloader::writtenBytesPerSecond() const
{
    return m_writeSpeed.bytesPerSecond();
}

}
