#pragma once

#include "engine/package/fileinpackage.h"
#include "engine/package/filemetadata.h"

#include <QByteArray>
#include <QDir>
#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace korva::launcher {

class TLauncherFilesystemHelper;

// Checks that every file of a configuration is present with its configured SHA-256.
// Shared through std::shared_ptr by the task that runs it and its workers; the first
// failure stops the workers from taking further files.
class TInstallationVerification : public std::enable_shared_from_this<TInstallationVerification>
{
public:
    static constexpr int WORKER_COUNT = 6;
    static constexpr qint64 BUFFER_SIZE = 10485760;

    using TProgressReceiver = std::function<void(TFileSize BytesHashed, TFileSize BytesTotal)>;

    static std::shared_ptr<TInstallationVerification> create(const QDir& installationDirectory,
        const std::shared_ptr<TLauncherFilesystemHelper>& helper, TFileInPackageVector files);

    TInstallationVerification(const TInstallationVerification&) = delete;
    TInstallationVerification& operator=(const TInstallationVerification&) = delete;

    // Called on the workers' threads under the pass's lock.
    void setProgressReceiver(TProgressReceiver receiver);
    // Drops the receiver and stops the workers at their next block; the pass then fails.
    void cancel();

    // Runs the workers on the global thread pool and waits for them.
    bool run();

private:
    TInstallationVerification(
        const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& helper, TFileInPackageVector files);

    void verifyFilesWorker();
    bool verifyFile(const TFileInPackage& file, QByteArray& buffer);
    void fail();

    const QDir m_installationDirectory;
    const std::shared_ptr<TLauncherFilesystemHelper> m_helper;
    const TFileInPackageVector m_files;

    // Guards the queue position, the result, the counters and the progress receiver.
    QMutex m_mutex;
    size_t m_nextFile = 0;
    bool m_result = true;
    TFileSize m_hashedBytes = 0;
    TFileSize m_totalBytes = 0;
    TProgressReceiver m_progressReceiver;
    std::atomic<bool> m_cancelled {false};
};

}
