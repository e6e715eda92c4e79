#include "shared/system/processhandle.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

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

}

TProcessHandle::TProcessHandle(long long pid, const QByteArray& environmentEntry)
{
    if (pid <= 0)
        return;
    const int descriptor = openPidDescriptor(pid);
    if (descriptor < 0)
        return;
    m_descriptor = descriptor;
    // The environment read names the process that held the pid at that moment; when the
    // handle's process still runs afterwards, that was the handle's own. One that is
    // inside an exec shows none for a moment, and is read again until it shows its new one.
    QElapsedTimer waited;
    waited.start();
    QByteArray environment = environmentOf(pid);
    while (environment.isEmpty() && waited.elapsed() < EXEC_WAIT_MS && pollFor(m_descriptor, 1) == 0)
        environment = environmentOf(pid);
    const bool holdsTheEntry = !environmentEntry.isEmpty() && ('\0' + environment + '\0').contains('\0' + environmentEntry + '\0');
    if (!holdsTheEntry || !isRunning()) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

TProcessHandle::~TProcessHandle()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool TProcessHandle::isRunning() const
{
    if (m_descriptor < 0)
        return false;
    // A pidfd becomes readable when its process has ended.
    return pollFor(m_descriptor, 0) == 0;
}

void TProcessHandle::kill(int waitMs)
{
    if (m_descriptor < 0)
        return;
    sendKill(m_descriptor);
    pollFor(m_descriptor, waitMs);
}

}
