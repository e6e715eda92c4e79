#pragma once

#include <QByteArray>

#include <boost/noncopyable.hpp>

namespace shared {

// A process that is not a child of this one (started detached), held by a pidfd: once
// opened, the handle names that process and no other, so that a pid the kernel gives
// to a new process after the first one ended is never watched or signalled. Since a
// pid may already have been given away before the handle is opened, the process is
// also recognised by an entry of its environment.
class TProcessHandle : private boost::noncopyable
{
public:
    // Opens the process `pid` when it runs and its environment holds `environmentEntry`
    // ("NAME=value"); otherwise the handle stands for a process that has ended.
    TProcessHandle(long long pid, const QByteArray& environmentEntry);
    ~TProcessHandle();

    bool isRunning() const;
    // Ends the process with SIGKILL and waits at most waitMs until it is gone.
    void kill(int waitMs);

private:
    int m_descriptor = -1;
};

}
