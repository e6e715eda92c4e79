#include "shared/system/processhandle.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace shared {

namespace {

// Through syscall: the C library's own declarations of these are not usable from C++ here.
int openPidDescriptor(long long pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U));
}

std::atomic<TProcessHandle::TPidDescriptorOpener> pidDescriptorOpener {&openPidDescriptor};

void sendKill(int descriptor)
{
    ::syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0U);
}

int pollFor(int descriptor, int waitMs)
{
    pollfd entry {descriptor, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&entry, 1, waitMs);
    while (ready < 0 && errno == EINTR);
    return ready;
}

// More than any environment that holds the entry needs.
constexpr qint64 MAXIMUM_ENVIRONMENT_BYTES = 4 * 1024 * 1024;

// The process's environment as the kernel shows it; empty while it is inside an exec
// (its old image gone, the new one's environment not set up yet) or when it cannot be
// read.
QByteArray environmentOf(long long pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(MAXIMUM_ENVIRONMENT_BYTES);
}

// How long an exec may keep the environment from view before the process counts as
// another one; an exec takes a few milliseconds, also under a loaded machine's sanitizers.
constexpr int EXEC_WAIT_MS = 2000;
constexpr useconds_t WAIT_STEP_US = 1000;

bool holdsTheEntry(const QByteArray& environment, const QByteArray& entry)
{
    return ('\0' + environment + '\0').contains('\0' + entry + '\0');
}

}

TProcessHandle::TPidDescriptorOpener TProcessHandle::replacePidDescriptorOpener(TPidDescriptorOpener opener)
{
    return pidDescriptorOpener.exchange(opener ? opener : &openPidDescriptor);
}

TProcessHandle::TProcessHandle(long long pid, const QByteArray& environmentEntry)
    : m_pid(pid)
    , m_environmentEntry(environmentEntry)
{
    if (m_pid <= 0 || m_environmentEntry.isEmpty()) {
        forget();
        return;
    }
    m_descriptor = pidDescriptorOpener.load()(m_pid);
    // The environment read names the process that held the pid at that moment; with a
    // pidfd, when the handle's process still runs afterwards, that was the handle's own.
    if (!showsTheEntry() || !pidStillUsed(0))
        forget();
}

TProcessHandle::~TProcessHandle()
{
    forget();
}

bool TProcessHandle::isRunning()
{
    if (m_pid <= 0)
        return false;
    // A pidfd becomes readable when its process has ended. A pid may name another
    // process by now, or a zombie, which shows no environment either.
    const bool running = m_descriptor >= 0 ? pidStillUsed(0) : showsTheEntry();
    if (!running)
        forget();
    return running;
}

void TProcessHandle::kill(int waitMs)
{
    if (m_pid <= 0)
        return;
    if (m_descriptor >= 0) {
        sendKill(m_descriptor);
        pollFor(m_descriptor, waitMs);
        return;
    }
    // Read again right before the signal, so that it never reaches another process.
    if (!showsTheEntry()) {
        forget();
        return;
    }
    ::kill(static_cast<pid_t>(m_pid), SIGKILL);
    // Killed, it execs no more: an environment without the entry (a zombie, or a pid
    // gone) is its end.
    QElapsedTimer waited;
    waited.start();
    while (holdsTheEntry(environmentOf(m_pid), m_environmentEntry)) {
        if (waited.hasExpired(waitMs))
            return;
        ::usleep(WAIT_STEP_US);
    }
    forget();
}

// Whether the process may still run, after a wait of at most waitMs: its pidfd is not
// readable yet, or, without one, the pid names a process (a zombie too).
bool TProcessHandle::pidStillUsed(int waitMs) const
{
    if (m_descriptor >= 0)
        return pollFor(m_descriptor, waitMs) == 0;
    if (waitMs > 0)
        ::usleep(static_cast<useconds_t>(waitMs) * 1000U);
    return ::kill(static_cast<pid_t>(m_pid), 0) == 0;
}

// The process that holds the pid now shows the entry. One that is inside an exec shows
// no environment for a moment and is read again until it shows its new one; one that
// shows none for longer is a zombie, or another user's.
bool TProcessHandle::showsTheEntry() const
{
    QElapsedTimer waited;
    waited.start();
    QByteArray environment = environmentOf(m_pid);
    while (environment.isEmpty() && waited.elapsed() < EXEC_WAIT_MS && pidStillUsed(1))
        environment = environmentOf(m_pid);
    return holdsTheEntry(environment, m_environmentEntry);
}

void TProcessHandle::forget()
{
    m_pid = 0;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

}
