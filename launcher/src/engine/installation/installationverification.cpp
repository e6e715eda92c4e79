/*
 * Checks an installation by hashing each listed file with SHA-256 and comparing the digest with
 * the configured one. run resets the shared counters, sums the expected bytes, then starts
 * WORKER_COUNT tasks on the global pool. Each task repeatedly takes the next file index from a
 * counter under the mutex and verifies that file, reporting progress after every block. A failed
 * file or a cancel clears the shared result, and workers then stop taking files. run waits for
 * every task before it returns the result or rethrows the first exception.
 */
#include "engine/installation/installationverification.h"

#include "engine/configuration/launcherfilesystemhelper.h"

#include "shared/codec/sha256.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFuture>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>
#include <optional>
#include <utility>

namespace korva::launcher {

std::shared_ptr<TInstallationVerification> TInstallationVerification::create(
    const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& helper, TFileInPackageVector files)
{
    // The constructor is private and run calls shared_from_this, so an object must come from here,
    // owned by a shared_ptr.
    return std::shared_ptr<TInstallationVerification>(new TInstallationVerification(installationDirectory, helper, std::move(files)));
}

TInstallationVerification::TInstallationVerification(
    const QDir& installationDirectory, const std::shared_ptr<TLauncherFilesystemHelper>& helper, TFileInPackageVector files)
    : m_installationDirectory(installationDirectory)
    , m_helper(helper)
    , m_files(std::move(files))
{
}

void TInstallationVerification::setProgressReceiver(TProgressReceiver receiver)
{
    QMutexLocker lock(&m_mutex);
    m_progressReceiver = std::move(receiver);
}

void TInstallationVerification::cancel()
{
    // Set before the lock is taken, so a worker that is reading sees it at its next block without
    // waiting for the mutex.
    m_cancelled = true;
    QMutexLocker lock(&m_mutex);
    m_progressReceiver = nullptr;
    m_result = false;
}

bool TInstallationVerification::run()
{
    qInfo() << "VerifyPackage: " << m_installationDirectory << " Thread: " << QThread::currentThreadId();
    {
        QMutexLocker lock(&m_mutex);
        m_nextFile = 0;
        // A cancel that came before run makes the pass fail at once, and no worker takes a file.
        m_result = !m_cancelled;
        m_hashedBytes = 0;
        m_totalBytes = 0;
        for (const TFileInPackage& file : m_files)
            m_totalBytes += file.unpackedFileMetadata().fileSize();
    }

    // Each task holds this reference, so the object outlives every worker.
    const std::shared_ptr<TInstallationVerification> self = shared_from_this();
    std::vector<QFuture<void>> workers;
    workers.reserve(WORKER_COUNT);
    for (int index = 0; index < WORKER_COUNT; ++index)
        workers.push_back(QtConcurrent::run(QThreadPool::globalInstance(), [self] { self->verifyFilesWorker(); }));
    std::exception_ptr failure;
    // Every worker is waited for before a failure is rethrown, so none still uses the members when
    // the exception leaves.
    for (QFuture<void>& worker : workers) {
        try {
            worker.waitForFinished();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);

    QMutexLocker lock(&m_mutex);
    return m_result;
}

void TInstallationVerification::verifyFilesWorker()
{
    // One buffer for every file that this worker takes.
    QByteArray buffer;
    for (;;) {
        size_t next = 0;
        {
            QMutexLocker lock(&m_mutex);
            if (!m_result || m_nextFile >= m_files.size())
                return;
            next = m_nextFile++;
        }
        // Allocated only when a file is actually taken, so a worker that finds the queue empty
        // never reserves the 10 MiB.
        if (buffer.isEmpty())
            buffer = QByteArray(static_cast<int>(BUFFER_SIZE), '\0');
        if (!verifyFile(m_files[next], buffer)) {
            fail();
            return;
        }
    }
}

bool TInstallationVerification::verifyFile(const TFileInPackage& file, QByteArray& buffer)
{
    QFile local(m_helper->getFullPath(m_installationDirectory, file.relativeLocalPath()));
    // ExistingOnly makes a missing file fail the check instead of creating an empty one.
    if (!local.open(QIODevice::ReadOnly | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        return false;
    ::shared::TSha256 sha;
    for (;;) {
        if (m_cancelled)
            return false;
        const qint64 length = local.read(buffer.data(), BUFFER_SIZE);
        if (length < 0)
            return false;
        if (length == 0)
            break;
        sha.update(buffer.constData(), static_cast<std::size_t>(length));
        QMutexLocker lock(&m_mutex);
        m_hashedBytes += static_cast<TFileSize>(length);
        // Called under the lock, so the calls from different workers never overlap and always see
        // matching totals.
        if (m_progressReceiver)
            m_progressReceiver(m_hashedBytes, m_totalBytes);
    }
    local.close();
    // Only the hash is compared; a length mismatch shows up as a different digest.
    if (sha.final() != file.unpackedFileMetadata().fileHash()) {
        qWarning() << "verification of file " << local.fileName() << " failed";
        return false;
    }
    qInfo() << "verification of file " << local.fileName() << " successfully" << " Thread: " << QThread::currentThreadId();
    return true;
}

void TInstallationVerification::fail()
{
    QMutexLocker lock(&m_mutex);
    m_result = false;
}

}
