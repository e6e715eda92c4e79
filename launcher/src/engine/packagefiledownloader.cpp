/*
 * Holds what one download run needs, each part set by its own call before startDownload: a shared
 * download pool, a filesystem helper, the target directory, the removal strategy and the file
 * list.
 */
#include "packagefiledownloader.h"

#include "launcherfilesystemhelper.h"
#include "shared/downloadpool.h"

#include <utility>

namespace korva::launcher {

TPackageFileDownloader::TPackageFileDownloader(
    std::shared_ptr<::shared::TDownloadPool> pool, const std::shared_ptr<TLauncherFilesystemHelper>& helper)
    : m_pool(std::move(pool))
    , m_helper(helper)
{
}

TPackageFileDownloader::~TPackageFileDownloader() = default;

void TPackageFileDownloader::setDownloadDirectory(const QDir& directory)
{
    m_downloadDirectory = directory;
}

void TPackageFileDownloader::setFileRemovalStrategy(EFileRemovalStrategy strategy)
{
    m_fileRemovalStrategy = strategy;
}

void TPackageFileDownloader::submitFiles(const TFileToDownloadVector& files)
{
    // Copies the list and replaces any list submitted before.
    m_files = files;
}

void TPackageFileDownloader::startDownload()
{
    // The chunk fetching, unpacking and writing is not wired up yet.
}

}
