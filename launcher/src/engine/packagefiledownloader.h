#pragma once

#include "fileremovalstrategy.h"
#include "filemetadata.h"
#include "filetodownload.h"
#include "packagedownloadererror.h"

#include <QDir>
#include <QObject>

#include <memory>

namespace shared {
class TDownloadPool;
}

namespace korva::launcher {

class TLauncherFilesystemHelper;

// Fetches, unpacks, checks and writes the chunks of one installation run through the
// run's own download pool (keep-slot mode), and ends with exactly one of
// downloadCompleted() or downloadFailed(). Calling order: construct,
// setDownloadDirectory, setFileRemovalStrategy, submitFiles, startDownload.
class TPackageFileDownloader : public QObject
{
    Q_OBJECT
public:
    TPackageFileDownloader(std::shared_ptr<::shared::TDownloadPool> pool, const std::shared_ptr<TLauncherFilesystemHelper>& helper);
    ~TPackageFileDownloader() override;
    TPackageFileDownloader(const TPackageFileDownloader&) = delete;
    TPackageFileDownloader& operator=(const TPackageFileDownloader&) = delete;

    void setDownloadDirectory(const QDir& directory);
    void setFileRemovalStrategy(EFileRemovalStrategy strategy);
    void submitFiles(const TFileToDownloadVector& files);
    void startDownload();

signals:
    void downloadCompleted();
    void downloadFailed(EPackageDownloaderError ErrorReason);
    void progress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload, TFileSize BytesWritten, TFileSize BytesTotalToWrite);

private:
    std::shared_ptr<::shared::TDownloadPool> m_pool;
    std::shared_ptr<TLauncherFilesystemHelper> m_helper;
    QDir m_downloadDirectory;
    EFileRemovalStrategy m_fileRemovalStrategy = EFileRemovalStrategy::PropagateError;
    TFileToDownloadVector m_files;
};

}
