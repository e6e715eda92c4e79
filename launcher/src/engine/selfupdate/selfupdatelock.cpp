/*
 * Takes and releases the bundle's self-update lock through the shared flock helpers, and waits
 * from an event loop for another holder to let go. A taken lock's descriptor stays in m_descriptor
 * until release or destruction. tryTake maps each lock outcome to ETake, warning on the two
 * undecidable ones and throwing on the rest. waitUntilFree opens and closes the file on each poll
 * and keeps nothing.
 */
#include "engine/selfupdate/selfupdatelock.h"

#include "shared/system/filelock.h"
#include "shared/system/filesystemhelper.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <memory>
#include <utility>

#include <unistd.h>

namespace korva::launcher {

const QString TSelfUpdateLock::FILE_NAME = QStringLiteral(".selfupdate.lock");

namespace {

// The interval of every poll after the first, which runs at interval 0.
constexpr int WAIT_POLL_INTERVAL_MS = 100;

// The QFile only carries the path, so that the thrown message names the lock file.
[[noreturn]] void throwLockError(const QString& path, int error)
{
    QFile file(path);
    ::shared::throwRuntimeError(file, ::shared::describeLockError(error));
}

}

TSelfUpdateLock::TSelfUpdateLock(const QDir& bundleDirectory)
    : m_path(bundleDirectory.absoluteFilePath(FILE_NAME))
{
}

TSelfUpdateLock::~TSelfUpdateLock()
{
    release();
}

TSelfUpdateLock::ETake TSelfUpdateLock::tryTake()
{
    // A repeated call keeps the descriptor it has instead of opening the file again.
    if (m_descriptor >= 0)
        return ETake::Taken;
    const ::shared::TFileLockAttempt attempt = ::shared::tryExclusiveFileLock(m_path, 0644);
    switch (attempt.outcome) {
    case ::shared::EFileLockOutcome::Taken:
        m_descriptor = attempt.descriptor;
        return ETake::Taken;
    case ::shared::EFileLockOutcome::Held:
        return ETake::Held;
    case ::shared::EFileLockOutcome::Untestable:
        qWarning().noquote() << "self-update: the lock file" << m_path << "opens only for reading and its lock cannot be tested:"
                             << ::shared::describeLockError(attempt.error);
        return ETake::CannotTell;
    case ::shared::EFileLockOutcome::Unsupported:
        qWarning().noquote() << "self-update: the lock file" << m_path << "cannot be locked:" << ::shared::describeLockError(attempt.error)
                             << "- nothing keeps another launcher from updating the bundle at the same time";
        return ETake::Unsupported;
    case ::shared::EFileLockOutcome::OpenFailed:
    case ::shared::EFileLockOutcome::Failed:
        break;
    }
    // OpenFailed and Failed end here and throw with the attempt's errno.
    throwLockError(m_path, attempt.error);
}

bool TSelfUpdateLock::isTaken() const
{
    return m_descriptor >= 0;
}

void TSelfUpdateLock::release()
{
    // A second call, or the destructor after an explicit release, does nothing.
    if (m_descriptor < 0)
        return;
    // Closing the only descriptor of this open lets go of the lock.
    ::close(m_descriptor);
    m_descriptor = -1;
}

QString TSelfUpdateLock::path() const
{
    return m_path;
}

void TSelfUpdateLock::waitUntilFree(const QDir& bundleDirectory, int waitMs, QObject* context, std::function<void()> then)
{
    auto* timer = new QTimer(context);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    const QString path = bundleDirectory.absoluteFilePath(FILE_NAME);
    const auto poll = [timer, elapsed, path, waitMs, then = std::move(then)] {
        const ::shared::TFileLockAttempt attempt = ::shared::tryExclusiveFileLock(path, 0644);
        // A poll that took the lock closes it at once, so the wait never keeps it from others.
        if (attempt.descriptor >= 0)
            ::close(attempt.descriptor);
        // Only Held keeps polling. With waitMs 10000 and polls every 100 ms, that is at most about
        // a hundred tries.
        if (attempt.outcome == ::shared::EFileLockOutcome::Held && !elapsed->hasExpired(waitMs)) {
            timer->setInterval(WAIT_POLL_INTERVAL_MS);
            return;
        }
        if (attempt.outcome == ::shared::EFileLockOutcome::Held)
            qInfo().noquote() << "self-update: the bundle lock" << path << "is still held after" << waitMs / 1000.0 << "s";
        // Deleted later because this lambda runs inside the timer's own timeout.
        timer->stop();
        timer->deleteLater();
        then();
    };
    QObject::connect(timer, &QTimer::timeout, context, poll);
    // The first look at once, from the event loop.
    timer->start(0);
}

}
