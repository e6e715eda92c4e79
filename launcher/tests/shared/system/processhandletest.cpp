#include "shared/system/processhandle.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/types.h>

using shared::TProcessHandle;

namespace {

// A process started detached, as the restart after a self-update starts one; it goes
// however the test ends.
class TDetachedSleep
{
public:
    explicit TDetachedSleep(const QString& environmentEntry)
    {
        QProcess process;
        process.setProgram("/bin/sleep");
        process.setArguments({"600"});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const int separator = environmentEntry.indexOf('=');
        environment.insert(environmentEntry.left(separator), environmentEntry.mid(separator + 1));
        process.setProcessEnvironment(environment);
        process.startDetached(&m_pid);
    }
    ~TDetachedSleep()
    {
        if (m_pid > 0 && running())
            ::kill(static_cast<pid_t>(m_pid), SIGKILL);
    }
    TDetachedSleep(const TDetachedSleep&) = delete;
    TDetachedSleep& operator=(const TDetachedSleep&) = delete;

    qint64 pid() const { return m_pid; }
    // Running as itself: a zombie, or a pid given to another program, is not.
    bool running() const
    {
        QFile status(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = status.readAll();
        return text.contains("(sleep)") && !text.contains(") Z ");
    }

private:
    qint64 m_pid = 0;
};

TEST(TProcessHandle, TheProcessIsTheOneWhoseEnvironmentHoldsTheEntry)
{
    const TDetachedSleep sleeping("QUILLON_PROCESS_HANDLE_TEST=one");
    ASSERT_GT(sleeping.pid(), 0);
    const struct
    {
        const char* entry;
        bool running;
    } cases[] {
        {"QUILLON_PROCESS_HANDLE_TEST=one", true},
        {"QUILLON_PROCESS_HANDLE_TEST=on", false},
        {"QUILLON_PROCESS_HANDLE_TEST=one and more", false},
        {"PROCESS_HANDLE_TEST=one", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TProcessHandle(sleeping.pid(), c.entry).isRunning(), c.running) << c.entry;
}

TEST(TProcessHandle, KillEndsTheProcessAndTheHandleSeesItGone)
{
    const TDetachedSleep sleeping("QUILLON_PROCESS_HANDLE_TEST=two");
    TProcessHandle handle(sleeping.pid(), "QUILLON_PROCESS_HANDLE_TEST=two");
    ASSERT_TRUE(handle.isRunning());
    handle.kill(30000);
    EXPECT_FALSE(handle.isRunning());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sleeping.running(); }, 30000));
    // A process that has ended is never opened.
    EXPECT_FALSE(TProcessHandle(sleeping.pid(), "QUILLON_PROCESS_HANDLE_TEST=two").isRunning());
}

}
