#pragma once

class QProcess;

namespace shared {

class TProcessHandle;

// The time that the launcher gives a process it started to do its part (the limit, or
// less where a test hook shortens it), and the end of one that outlasts it: SIGKILL and
// a wait of a few seconds until it is gone, so that nothing of it runs on once the
// outcome is told.
class TProcessTimeLimit
{
public:
    TProcessTimeLimit(const char* testHookVariable, int limitMs);

    int milliseconds() const;
    double seconds() const;

    static void kill(QProcess& process);
    static void kill(TProcessHandle& process);

private:
    int m_milliseconds;
};

}
