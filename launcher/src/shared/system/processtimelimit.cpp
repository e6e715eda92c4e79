/*
 * Keeps a limit in milliseconds, shortened through the given test-hook variable, and ends a
 * QProcess or a TProcessHandle with a kill followed by a wait of at most five seconds.
 */
#include "shared/system/processtimelimit.h"

#include "shared/system/processhandle.h"
#include "shared/system/testhook.h"

#include <QProcess>

namespace shared {

namespace {

// A killed process is gone long before this.
constexpr int KILL_WAIT_MS = 5000;

}

TProcessTimeLimit::TProcessTimeLimit(const char* testHookVariable, int limitMs)
    : m_milliseconds(shortenedByTestHook(testHookVariable, limitMs))
{
}

int TProcessTimeLimit::milliseconds() const
{
    return m_milliseconds;
}

double TProcessTimeLimit::seconds() const
{
    return m_milliseconds / 1000.0;
}

void TProcessTimeLimit::kill(QProcess& process)
{
    // A process that has already finished is left alone, with no wait.
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(KILL_WAIT_MS);
}

void TProcessTimeLimit::kill(TProcessHandle& process)
{
    process.kill(KILL_WAIT_MS);
}

}
