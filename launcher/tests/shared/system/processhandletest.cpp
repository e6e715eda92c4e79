#include "shared/system/processhandle.h"

#include <QCoreApplication>
#include <QDir>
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
    explicit TDetachedSleep(const QString& environmentEntry, const QString& program = QStringLiteral("/bin/sleep"))
    {
        QProcess process;
        process.setProgram(program);
        if (program == QLatin1String("/bin/sleep"))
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

// A process inside an exec has, for a moment, no environment to read: the handle of
// one that goes through execs one after another (as a launcher script that execs its
// program does) is opened while it may be in one.
TEST(TProcessHandle, AProcessInTheMiddleOfAnExecIsRecognised)
{
    const QString script = QDir::temp().filePath(QStringLiteral("process-handle-execs-%1.sh").arg(QCoreApplication::applicationPid()));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n"
                   "n=${QUILLON_PROCESS_HANDLE_EXECS:-0}\n"
                   "if [ \"$n\" -lt 100 ]; then export QUILLON_PROCESS_HANDLE_EXECS=$((n + 1)); exec \"$0\"; fi\n"
                   "exec sleep 600\n");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    int missed = 0;
    for (int start = 0; start < 20; ++start) {
        const TDetachedSleep running("QUILLON_PROCESS_HANDLE_TEST=three", script);
        ASSERT_GT(running.pid(), 0);
        for (int look = 0; look < 20; ++look) {
            if (!TProcessHandle(running.pid(), "QUILLON_PROCESS_HANDLE_TEST=three").isRunning())
                ++missed;
        }
        // At its end it sleeps, as the others, and goes with them.
        ASSERT_TRUE(QTest::qWaitFor([&] { return running.running(); }, 30000));
    }
    QFile::remove(script);
    EXPECT_EQ(missed, 0);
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
