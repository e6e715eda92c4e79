#pragma once

#include "engine/installation/chunktodownload.h"
#include "engine/installation/fileremovalstrategy.h"
#include "engine/package/filemetadata.h"
#include "engine/installation/filetodownload.h"
#include "engine/installation/pendingchunk.h"

#include "shared/system/saveleftovers.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QFileDevice;

namespace korva::launcher {

class TChunkedFileState;
class TLauncherFilesystemHelper;

// Writes verified chunks into the files of one run, strictly in position order. A
// chunk that arrives before the positions in front of it are filled waits in the
// cache: in memory while at most maxCachedChunks chunks are held there before it,
// else in a temporary file in the package directory, so that it stays on the disk's
// file system rather than in a memory-backed temporary directory. Where the file
// system allows it the temporary files have no name, so none is left behind; where it
// does not, a kill leaves them, and the next run removes them before it starts.
//
// Nothing is written through a symbolic link below the package directory: every
// directory and file is opened without following one, and a file whose path leads
// through a link is refused for the whole run (its chunks fail to save) while the
// other files of the same chunks are written.
//
// Shared through std::shared_ptr by the downloader and its save tasks, so a task
// never outlives the state it writes with; cancel() makes running tasks stop at
// their next position.
class TChunkWriter
{
public:
    using TWriteProgressReceiver = std::function<void(const QUrl& Url, TFileSize DownloadedBytes)>;

    TChunkWriter(const std::shared_ptr<TLauncherFilesystemHelper>& helper, const QDir& downloadDirectory,
        EFileRemovalStrategy fileRemovalStrategy);
    ~TChunkWriter();
    TChunkWriter(const TChunkWriter&) = delete;
    TChunkWriter& operator=(const TChunkWriter&) = delete;

    // Removes the temporary files that the disk caches of earlier runs in the directory
    // left (see ::shared::removeLeftoversOfEarlierSaves), but those that `keep` keeps.
    // Only while no writer uses the directory: its own cache would go.
    static void removeLeftoversOfEarlierRuns(const QDir& downloadDirectory, const ::shared::TKeepLeftover& keep);

    // One chunk per URL under which a file needs it, in first-needed order; a file
    // stands once per distinct content, under the URL of the first position that
    // carries it. Every position counts once towards the usage of its content.
    TChunksToDownloadVector submitFiles(const TFileToDownloadVector& files);

    // The save task of one chunk: writes it into every file that needs it, and every
    // cached chunk that has become due behind it. Throws std::runtime_error.
    void saveDownloadedData(const TChunkToDownload& chunk, const QByteArray& data);
    void saveChunkData(QFileDevice& device, const QByteArray& data) const;

    // Called on the task's thread after each position written, with the URL of the
    // chunk at that position and its unpacked size.
    void setWriteProgressReceiver(TWriteProgressReceiver receiver);
    // Drops the receiver and stops running tasks at their next position. Any thread.
    void cancel();
    bool cancelled() const;

    // Frees the cache, removes its temporary files and closes the target files; for
    // the end of a run, when no save task is left.
    void releaseCache();

    int chunksCachedInMemory() const;
    int chunksCachedInTemporaryFiles() const;
    int pendingChunkCount() const;
    // Whether the content has been written at one of its positions at least. Any thread.
    bool isWritten(const QByteArray& hash) const;

private:
    enum class ESource;
    class TPathRefused;

    void touchFile(TChunkedFileState& file, const QString& fullPath) const;
    void openTarget(TChunkedFileState& file) const;
    // Sets the executable bits where the file asks for them and closes it.
    void completeFile(TChunkedFileState& file) const;
    // Marks the file refused for the rest of the run and throws TPathRefused.
    [[noreturn]] void refuse(TChunkedFileState& file, const QString& reason) const;
    // Returns false when the walk has to wait for a chunk that is not there yet.
    bool writeNextPosition(TChunkedFileState& file, const QString& fullPath, const QByteArray& hash, const QByteArray& data);
    void checkKeptDataInFront(TChunkedFileState& file, int position, QFileDevice& log) const;
    void cacheData(const QByteArray& hash, const QByteArray& data);
    void useContent(const QByteArray& hash);
    // Under the pending-chunk mutex.
    void releaseContent(QHash<QByteArray, std::shared_ptr<TPendingChunk>>::iterator entry);
    void reportWrite(const QUrl& url, TFileSize size);
    void throwIfCancelled() const;

    const std::shared_ptr<TLauncherFilesystemHelper> m_helper;
    const QDir m_downloadDirectory;
    const EFileRemovalStrategy m_fileRemovalStrategy;
    const int m_maxCachedChunks;
    const bool m_chunkVerification;
    const QString m_temporaryFileTemplate;

    std::vector<std::shared_ptr<TChunkedFileState>> m_files;

    // Guards the pending chunks, their counts, data and load types, and the count of
    // chunks in memory. Taken inside a file lock and a content lock, never around one.
    mutable QMutex m_pendingChunksMutex;
    QHash<QByteArray, std::shared_ptr<TPendingChunk>> m_pendingChunks;
    int m_chunksCachedInMemory = 0;
    int m_chunksCachedInTemporaryFiles = 0;
    QSet<QByteArray> m_writtenContents;

    QMutex m_receiverMutex;
    TWriteProgressReceiver m_writeProgressReceiver;
    std::atomic<bool> m_cancelled {false};
};

}
