/*
 * Holds a time limit that a named test-hook variable may shorten, and kills a process that overran
 * it. A QProcess is waited on for up to five seconds after the kill; for a TProcessHandle that
 * wait is passed on.
 */
#include "shared/system/processdeadline.h"

#include "shared/system/processhandle.h"
#include "shared/system/testhook.h"

#include <QProcess>

namespace shared {

namespace {

// A killed process is gone long before this.
constexpr int KILL_WAIT_MS = 5000;

}

TProcessDeadline::TProcessDeadline(const char* testHookVariable, int limitMs)
    : m_milliseconds(shortenedByTestHook(testHookVariable, limitMs))
{
}

int TProcessDeadline::milliseconds() const
{
    return m_milliseconds;
}

double TProcessDeadline::seconds() const
{
    // 2500 milliseconds give 2.5 seconds.
    return m_milliseconds / 1000.0;
}

void TProcessDeadline::kill(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(KILL_WAIT_MS);
}

void TProcessDeadline::kill(TProcessHandle& process)
{
    process.kill(KILL_WAIT_MS);
}

}
