#pragma once

#include "engine/installation/chunkfetching.h"
#include "engine/installation/chunktodownload.h"
#include "engine/installation/fileremovalstrategy.h"
#include "engine/package/filemetadata.h"
#include "engine/installation/filetodownload.h"
#include "engine/installation/packagedownloadererror.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QMetaType>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <set>

class QFutureWatcherBase;

namespace shared {
class TDownloadPool;
}

namespace korva::launcher {

class TChunkWriter;
class TLauncherFilesystemHelper;

// Fetches, unpacks, checks and writes the chunks of one installation run through the
// run's own download pool (keep-slot mode), and ends with exactly one of
// downloadCompleted() or downloadFailed(). Calling order: construct,
// setDownloadDirectory, setFileRemovalStrategy, submitFiles, startDownload.
//
// A chunk keeps its pool slot from the start of its request until it is saved or
// given up, so at most the pool's limit of chunks is anywhere in the chain; fetched in
// writing order (EChunkFetching::InWritingOrder) it keeps it until it is written. A
// chunk whose download or hash check fails is fetched again at once, at most three more
// times; one that cannot be unpacked or saved is given up at once. A reply that
// brings more than the chunk's packed size is ended as soon as it does and counts as
// a failed download. The stages after the download run on the global thread pool on
// copies of the chunk and its data and on the writer, which they share; the
// destructor cancels and waits for them.
class TPackageFileDownloader : public QObject
{
    Q_OBJECT
public:
    static constexpr int MAXIMUM_RETRIES = 3;
    static constexpr int PROGRESS_INTERVAL_MS = 100;

    TPackageFileDownloader(std::shared_ptr<::shared::TDownloadPool> pool, const std::shared_ptr<TLauncherFilesystemHelper>& helper);
    ~TPackageFileDownloader() override;
    TPackageFileDownloader(const TPackageFileDownloader&) = delete;
    TPackageFileDownloader& operator=(const TPackageFileDownloader&) = delete;

    void setDownloadDirectory(const QDir& directory);
    void setFileRemovalStrategy(EFileRemovalStrategy strategy);
    void setChunkFetching(EChunkFetching fetching);
    // The downloads at once; the settings' maxConcurrentDownloads until this is called.
    void setConcurrentDownloads(int downloads);
    void submitFiles(const TFileToDownloadVector& files);
    // With nothing submitted, nothing is fetched and no end signal follows.
    void startDownload();
    bool downloadRunning() const;

    // Every chunk of the run, one per URL, in first-needed order.
    const TChunksToDownloadVector& allChunks() const;

    // Why the first chunk that could not be saved failed (the file and the system's
    // reason); empty while none failed.
    QString savingFailure() const;
    // Why the first chunk that was given up failed (its address and the error); empty
    // while none was.
    QString downloadFailure() const;
    // Every byte of chunk bodies received in this run, those of chunks in flight and of
    // chunks fetched again included.
    TFileSize receivedBytes() const;
    TFileSize downloadSizeInBytes() const;
    TFileSize writtenSizeInBytes() const;
    TFileSize totalSizeToDownloadInBytes() const;
    TFileSize totalSizeToWriteInBytes() const;
    // 0 before the first tick and after the end of the run.
    TFileSize downloadedBytesPerSecond() const;
    TFileSize writtenBytesPerSecond() const;

    // Unpacks framed data; a frame that declares more than the chunk's unpacked size
    // is undecodable before memory is reserved for it. Throws.
    static QByteArray decompressDownloadedData(const TChunkToDownload& chunk, const QByteArray& data);
    // The data unchanged when its SHA-256 is the chunk's unpacked hash. Throws.
    static QByteArray verifyDownloadedData(const TChunkToDownload& chunk, const QByteArray& data);
    // The most bytes that a chunk's answer may bring: its packed size, or the pool's
    // default bound when the configuration gives none.
    static TFileSize maximumReplySize(const TChunkInPackage& chunk);
    // A chunk of no bytes without an address: an empty file that the scan could not
    // make, which the writer makes instead.
    static bool needsNoDownload(const TChunkInPackage& chunk);

public slots:
    void onDownloadCompleted(const QUrl& Url, const QByteArray& Data);
    void onDownloadFailed(const QUrl& Url, QNetworkReply::NetworkError Code, const QString& ErrorString);
    void onDownloadProgress(const QUrl& Url, TFileSize DownloadedBytes);
    void onWriteProgress(const QUrl& Url, TFileSize DownloadedBytes);
    void onProgressTick();

signals:
    // Right before the first chunk of the run is requested.
    void fetchStarted();
    void downloadCompleted();
    void downloadFailed(EPackageDownloaderError ErrorReason);
    // Emitted from the save tasks' threads.
    void writeProgress(const QUrl& Url, TFileSize DownloadedBytes);
    void progress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload, TFileSize BytesWritten, TFileSize BytesTotalToWrite);

private:
    // A running average of bytes per tick.
    class TSpeed
    {
    public:
        void reset();
        void addTick(TFileSize total);
        void stop();
        TFileSize bytesPerSecond() const;

    private:
        TFileSize m_lastTotal = 0;
        quint64 m_samples = 0;
        double m_average = 0;
    };

    void processDownloadedData(const QUrl& url, const QByteArray& data, bool decompressed, bool verified);
    void onDecompressionFinished(const QUrl& url, QFutureWatcherBase* watcher);
    void onVerificationFinished(const QUrl& url, QFutureWatcherBase* watcher);
    void onSaveFinished(const QUrl& url, QFutureWatcherBase* watcher, const QString& failure);
    void processFinishedData(const QUrl& url);
    // Fetches the chunk again, or after its last retry gives it up with the failure that
    // the run then reports; true when it was given up.
    bool retryOrGiveUp(QHash<QUrl, TChunkToDownload>::iterator chunk, const std::function<void()>& logGivingUp, const QString& failure);
    void noteDownloadFailure(const QString& failure);
    void removeFromChunksInProgress(const QUrl& url);
    // The slot of a chunk that is done goes, unless the chunk waits in the cache for an
    // earlier one of its file and the run fetches in writing order.
    bool holdsSlotUntilWritten(const QByteArray& hash) const;
    void releaseSlot(const QUrl& url, const QByteArray& hash);
    void releaseSlotsOfWrittenChunks();
    void emitFinishedSignalWhenNoMoreFilesAreOutstanding();
    void emitProgress();
    void forgetWatcher(QFutureWatcherBase* watcher);

    std::shared_ptr<::shared::TDownloadPool> m_pool;
    std::shared_ptr<TLauncherFilesystemHelper> m_helper;
    QDir m_downloadDirectory;
    bool m_atLeastOneDownloadFailed = false;
    bool m_atLeastOneSavingOperationFailed = false;
    QString m_savingFailure;
    QString m_downloadFailure;
    bool m_runEnded = false;
    EFileRemovalStrategy m_fileRemovalStrategy = EFileRemovalStrategy::PropagateError;
    EChunkFetching m_chunkFetching = EChunkFetching::AheadOfWriting;
    TChunksToDownloadVector m_allChunks;
    // Chunks saved into the cache only, which keep their slots until they are written:
    // URL and content hash.
    std::map<QUrl, QByteArray> m_slotsHeldUntilWritten;
    // By URL, so that each chunk's steps cost no more than a lookup, however many
    // chunks the run has.
    QHash<QUrl, TChunkToDownload> m_chunksInProgress;
    QSet<QUrl> m_chunksAwaitingFirstWrite;
    std::map<QUrl, TFileSize> m_downloadedBytesPerUrl;
    std::map<QUrl, TFileSize> m_writtenBytesPerUrl;
    // The sums of the two maps and of the sizes of allChunks, kept as they change: a
    // tick must not walk tens of thousands of entries ten times a second.
    TFileSize m_downloadedTotal = 0;
    TFileSize m_writtenTotal = 0;
    TFileSize m_totalToDownload = 0;
    TFileSize m_totalToWrite = 0;
    // Every byte received, refetches included, so that the speed stays a rate of
    // received bytes when a refetch makes the downloaded total fall.
    TFileSize m_receivedBytes = 0;
    std::map<QUrl, TFileSize> m_bytesOfCurrentRequest;
    QTimer m_progressTimer;
    TSpeed m_downloadSpeed;
    TSpeed m_writeSpeed;

    std::shared_ptr<TChunkWriter> m_writer;
    std::set<QFutureWatcherBase*> m_stageWatchers;
};

}

Q_DECLARE_METATYPE(korva::launcher::EPackageDownloaderError)
