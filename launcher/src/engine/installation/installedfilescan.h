#pragma once

#include "engine/package/chunkinpackage.h"
#include "engine/package/fileinpackage.h"
#include "engine/package/filemetadata.h"
#include "engine/installation/filetodownload.h"
#include "engine/installation/nametwins.h"

#include <QDir>
#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace korva::launcher {

class TLauncherFilesystemHelper;
class TPackageConfigurationReader;

// Works out which chunks of a new package configuration the installed files already
// hold, and makes them usable: chunks found at another place are moved to their own,
// files are cut to their new size, and files with nothing reusable are deleted. What
// is left to fetch comes back as the files to download.
//
// One scan is shared through std::shared_ptr by the task that runs it and its
// workers, so it outlives whoever started it; cancel() makes it stop early.
class TInstalledFileScan : public std::enable_shared_from_this<TInstalledFileScan>
{
public:
    static constexpr int WORKER_COUNT = 6;
    // The average that the published chunks were cut with.
    static constexpr unsigned long PIECE_AVERAGE = 8388608;
    // What each worker may hold in memory of chunks that have to leave their place
    // before it is overwritten; the rest waits in a temporary file.
    static constexpr TFileSize SAVED_CHUNK_MEMORY = 64 * 1024 * 1024;

    using TProgressReceiver = std::function<void(TFileSize BytesExamined, TFileSize BytesTotal)>;

    // The installed lists are consulted only by a fast scan, which takes an installed
    // file's chunk list for its contents instead of reading it.
    static std::shared_ptr<TInstalledFileScan> create(const QDir& installationDirectory,
        const std::shared_ptr<TLauncherFilesystemHelper>& helper, TFileInPackageVector serverFiles,
        TChunkInPackageVector serverChunks, TFileInPackageVector installedFiles, TChunkInPackageVector installedChunks,
        bool fastScan);

    // The installed entries whose paths the server configuration no longer lists, in
    // installed order. A server configuration that did not initialise lists nothing
    // and so must not make the whole installation obsolete: it removes nothing.
    static TFileInPackageVector findFilesToRemove(
        const TPackageConfigurationReader& server, const TPackageConfigurationReader& installed);

    TInstalledFileScan(const TInstalledFileScan&) = delete;
    TInstalledFileScan& operator=(const TInstalledFileScan&) = delete;

    // Called on the workers' threads under the scan's lock, so successive values
    // never decrease.
    void setProgressReceiver(TProgressReceiver receiver);
    // Before run(); 0 keeps every saved chunk in the temporary file.
    void setSavedChunkMemory(TFileSize bytesPerWorker);
    // Drops the progress receiver and stops the scan at the next file or piece; a
    // file whose chunks are being moved is finished first. Any thread.
    void cancel();

    // Before run(): the installed files that the update would remove (findFilesToRemove).
    void setFilesToRemove(TFileInPackageVector files);

    // Runs the workers on the global thread pool and waits for them. Where the data
    // folder takes two of the package's names for one file, or cannot tell, it touches
    // nothing, returns nothing to download or remove and leaves the pairs in nameTwins(). Before
    // anything is written it drops from the files to remove those that the new version
    // lists under a name the data folder takes for theirs.
    TFileToDownloadVector run();
    // After run().
    const TNameTwinsVector& nameTwins() const;
    const TFileInPackageVector& filesToRemove() const;

private:
    struct TChunkMatchState;
    struct TWorkerBuffers;

    TInstalledFileScan(const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& helper,
        TFileInPackageVector serverFiles, TChunkInPackageVector serverChunks, TFileInPackageVector installedFiles,
        TChunkInPackageVector installedChunks, bool fastScan);

    TFileToDownloadVector scanFilesWorker();
    TFileToDownload scanFile(const TFileInPackage& entry, TWorkerBuffers& buffers);
    TFileToDownload testWholeFile(const TFileInPackage& entry, const QString& fullPath);
    TFileToDownload matchChunks(const TFileInPackage& entry, const QString& fullPath, TWorkerBuffers& buffers);
    TFileToDownload relocateChunks(const TFileInPackage& entry, const QString& fullPath,
        std::vector<TChunkMatchState>& states, TWorkerBuffers& buffers);
    TFileToDownload fallBack(const TFileInPackage& entry, const QString& fullPath, bool mayTouchPath);
    bool makeEmptyFile(const TFileInPackage& entry) const;
    void keepFile(const TFileInPackage& entry, const QString& fullPath) const;
    void addExaminedBytes(TFileSize bytes);
    void throwIfCancelled() const;

    const QDir m_installationDirectory;
    const std::shared_ptr<TLauncherFilesystemHelper> m_helper;
    const TFileInPackageVector m_serverFiles;
    const TChunkInPackageVector m_serverChunks;
    const TFileInPackageVector m_installedFiles;
    const TChunkInPackageVector m_installedChunks;
    const bool m_fastScan;
    TFileSize m_savedChunkMemory = SAVED_CHUNK_MEMORY;
    TFileInPackageVector m_filesToRemove;
    TNameTwinsVector m_nameTwins;

    // Guards the queue position, the byte counters and the progress receiver.
    QMutex m_mutex;
    std::vector<TFileInPackage> m_queue;
    size_t m_nextInQueue = 0;
    TFileSize m_examinedBytes = 0;
    TFileSize m_totalBytes = 0;
    TProgressReceiver m_progressReceiver;
    std::atomic<bool> m_cancelled {false};
};

}
