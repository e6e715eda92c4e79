/*
 * Starts the updated launcher as a detached process and learns from a marker file whether it got
 * through its start. start creates the empty marker, passes its path to the new process in an
 * environment variable, writes the pid into it when it is still there and polls every 50 ms;
 * confirmIfAsked, run by the new process, unlinks it. The poll ends in conclude, which queues
 * exactly one confirmed or notConfirmed. The file-wide ownRestartConfirmed flag carries
 * confirmIfAsked's finding to confirmedOwnRestart.
 */
#include "engine/selfupdate/restartconfirmation.h"

#include "shared/system/processhandle.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korva::launcher {

const char* const TRestartConfirmation::MARKER_VARIABLE = "QUILLON_LAUNCHER_RESTART_MARKER";
const QString TRestartConfirmation::MARKER_NAME = QStringLiteral(".selfupdate-restart");

namespace {

// Shortens the wait for the confirmation, for tests of a build that hangs at its start.
const char* const TIMEOUT_VARIABLE = "QUILLON_LAUNCHER_TEST_RESTART_CONFIRMATION_TIMEOUT_MS";
constexpr int POLL_INTERVAL_MS = 50;

bool markerExists(const QString& path)
{
    // lstat does not follow a symbolic link, so a link left at the marker's name counts as the
    // marker still being there.
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

bool ownRestartConfirmed = false;

QString errorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// An empty marker, so that it exists before the new process can look for it.
QString createMarker(const QString& path)
{
    // O_NOFOLLOW refuses a symbolic link at the path, O_TRUNC empties a marker left by an earlier
    // restart, and O_CLOEXEC keeps the descriptor out of the started process.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return errorText();
    ::close(descriptor);
    return {};
}

// Into the marker only while it is there: one that the new process has removed already
// is never made again.
void writePidIntoMarker(const QString& path, qint64 pid)
{
    // Without O_CREAT the open fails once the new process has unlinked the marker, and the pid is
    // simply not written.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return;
    const QByteArray text = QByteArray::number(pid) + '\n';
    if (::write(descriptor, text.constData(), static_cast<size_t>(text.size())) != text.size())
        qWarning().noquote() << "self-update: the restart marker" << path << "does not hold the pid:" << errorText();
    ::close(descriptor);
}

}

QString TRestartConfirmation::markerPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).absoluteFilePath(MARKER_NAME);
}

void TRestartConfirmation::confirmIfAsked()
{
    if (!qEnvironmentVariableIsSet(MARKER_VARIABLE))
        return;
    const QString named = qEnvironmentVariable(MARKER_VARIABLE);
    // Unset before the path is compared, so a mismatched name is not passed on to children either.
    qunsetenv(MARKER_VARIABLE);
    // Nothing but this launcher's own marker goes, whatever the variable names.
    if (QDir::cleanPath(QDir::current().absoluteFilePath(named)) != QDir::cleanPath(markerPath())) {
        qWarning().noquote() << "the restart marker" << named << "is not" << markerPath() << "and stays";
        return;
    }
    // Set before the unlink: a marker that cannot be removed still makes this process count as its
    // own restart.
    ownRestartConfirmed = true;
    // ENOENT means the marker is already gone, which is the outcome the watcher waits for anyway.
    if (::unlink(QFile::encodeName(markerPath()).constData()) != 0 && errno != ENOENT)
        qWarning().noquote() << "the restart marker" << markerPath() << "cannot be removed:" << errorText();
}

bool TRestartConfirmation::confirmedOwnRestart()
{
    return ownRestartConfirmed;
}

TRestartConfirmation::TRestartConfirmation()
    : QObject(nullptr)
    , m_timeLimit(TIMEOUT_VARIABLE, TIMEOUT_MS)
{
    m_pollTimer.setInterval(POLL_INTERVAL_MS);
    connect(&m_pollTimer, &QTimer::timeout, this, &TRestartConfirmation::poll);
}

TRestartConfirmation::~TRestartConfirmation() = default;

void TRestartConfirmation::start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    const QString marker = markerPath();
    const QString notWritten = createMarker(marker);
    if (!notWritten.isEmpty()) {
        conclude(false, QStringLiteral("the restart marker %1 cannot be written: %2").arg(marker, notWritten));
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The copied system environment, plus the marker variable, is what the detached process
    // receives.
    environment.insert(QString::fromLatin1(MARKER_VARIABLE), marker);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setProcessEnvironment(environment);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        conclude(false, QStringLiteral("it could not be started"));
        return;
    }
    // This runs after the start, so a fast new process may already have removed the marker.
    writePidIntoMarker(marker, pid);
    m_process = std::make_unique<::shared::TProcessHandle>(pid, (QString::fromLatin1(MARKER_VARIABLE) + '=' + marker).toLocal8Bit());
    // The time limit counts from the successful start, not from the marker's creation.
    m_elapsed.start();
    m_pollTimer.start();
}

void TRestartConfirmation::poll()
{
    const QString marker = markerPath();
    // A missing marker confirms at once, even while the new process still runs.
    if (!markerExists(marker)) {
        conclude(true);
        return;
    }
    if (!m_process->isRunning()) {
        // It may have confirmed just before it ended.
        if (markerExists(marker))
            conclude(false, QStringLiteral("it ended before it confirmed its start"));
        else
            conclude(true);
        return;
    }
    // A process that is still running past the limit is killed before the failure is reported.
    if (m_elapsed.hasExpired(m_timeLimit.milliseconds())) {
        ::shared::TProcessTimeLimit::kill(*m_process);
        conclude(false, QStringLiteral("it did not confirm its start within %1 s").arg(m_timeLimit.seconds()));
    }
}

void TRestartConfirmation::conclude(bool isConfirmed, const QString& reason)
{
    if (m_concluded)
        return;
    // This guard makes the outcome single, whether conclude is reached from start or from a later
    // poll.
    m_concluded = true;
    m_pollTimer.stop();
    // The new process is gone: what it did not remove is left for nobody.
    if (!isConfirmed)
        ::unlink(QFile::encodeName(markerPath()).constData());
    // From the event loop, whether the caller of start is still on the stack or not.
    QMetaObject::invokeMethod(
        this,
        [this, isConfirmed, reason] {
            // isConfirmed and reason are captured by value, so the queued call no longer depends
            // on the caller's arguments.
            if (isConfirmed)
                emit confirmed();
            else
                emit notConfirmed(reason);
        },
        Qt::QueuedConnection);
}

}
