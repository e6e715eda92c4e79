#pragma once

#include <QByteArray>

#include <boost/noncopyable.hpp>

namespace shared {

// A process that is not a child of this one (started detached), held by a pidfd where
// the kernel gives one: once opened, the handle names that process and no other. Where
// pidfd_open fails (a kernel before 5.3, a sandbox whose seccomp profile refuses it)
// the handle holds the pid, which the kernel may give to a new process once the first
// one has ended. Since a pid may also have been given away before the handle is
// opened, the process is recognised by an entry of its environment, which the handle
// without a pidfd reads again at every look and before every signal.
class TProcessHandle : private boost::noncopyable
{
public:
    // pidfd_open(2): a descriptor of the process, or -1 with errno set.
    using TPidDescriptorOpener = int (*)(long long pid);

    // For tests that take pidfd_open away as old kernels and sandboxes do: handles made
    // from then on open processes with `opener` (nullptr: pidfd_open again). Returns
    // the opener that it replaces.
    static TPidDescriptorOpener replacePidDescriptorOpener(TPidDescriptorOpener opener);

    // Opens the process `pid` when it runs and its environment holds `environmentEntry`
    // ("NAME=value"); otherwise the handle stands for a process that has ended.
    TProcessHandle(long long pid, const QByteArray& environmentEntry);
    ~TProcessHandle();

    // Once false, false for good.
    bool isRunning();
    // Ends the process with SIGKILL and waits at most waitMs until it is gone.
    void kill(int waitMs);

private:
    bool pidStillUsed(int waitMs) const;
    bool showsTheEntry() const;
    void forget();

    // 0 once the process counts as ended.
    long long m_pid = 0;
    QByteArray m_environmentEntry;
    // The pidfd; -1 where the handle holds the pid alone.
    int m_descriptor = -1;
};

}
