#include "shared/system/processhandle.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

// An executable script in the test home's temporary directory.
QString writeScript(const char* name, const QByteArray& text)
{
    const QString path = QDir::temp().filePath(QStringLiteral("process-handle-%1.sh").arg(name));
    korva::testing::writeFile(path, text);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// pidfd_open as a kernel before 5.3 or a seccomp profile answers it.
int pidDescriptorUnavailable(long long)
{
    errno = ENOSYS;
    return -1;
}

// Handles made while it lives have no pidfd and hold the pid.
class TWithoutPidDescriptor
{
public:
    TWithoutPidDescriptor() { TProcessHandle::replacePidDescriptorOpener(&pidDescriptorUnavailable); }
    ~TWithoutPidDescriptor() { TProcessHandle::replacePidDescriptorOpener(nullptr); }
    TWithoutPidDescriptor(const TWithoutPidDescriptor&) = delete;
    TWithoutPidDescriptor& operator=(const TWithoutPidDescriptor&) = delete;
};

// Every test runs with the kernel's pidfd_open and without one.
class ProcessHandleTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (!GetParam())
            m_withoutPidDescriptor.emplace();
    }

private:
    std::optional<TWithoutPidDescriptor> m_withoutPidDescriptor;
};

TEST_P(ProcessHandleTest, TheProcessIsTheOneWhoseEnvironmentHoldsTheEntry)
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
TEST_P(ProcessHandleTest, AProcessInTheMiddleOfAnExecIsRecognised)
{
    const QString script = writeScript("execs",
        "#!/bin/sh\n"
        "n=${QUILLON_PROCESS_HANDLE_EXECS:-0}\n"
        "if [ \"$n\" -lt 100 ]; then export QUILLON_PROCESS_HANDLE_EXECS=$((n + 1)); exec \"$0\"; fi\n"
        "exec sleep 600\n");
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
    EXPECT_EQ(missed, 0);
}

TEST_P(ProcessHandleTest, KillEndsTheProcessAndTheHandleSeesItGone)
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

// A child of this process that nobody reaps, as no one reaps the restarted launcher
// when the launcher is process 1 of a container.
TEST_P(ProcessHandleTest, AZombieHasEnded)
{
    const QByteArray entry = "QUILLON_PROCESS_HANDLE_TEST=zombie";
    char program[] = "/bin/sleep";
    char seconds[] = "600";
    char* const arguments[] {program, seconds, nullptr};
    QByteArray entryText = entry;
    char* const environment[] {entryText.data(), nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execve(program, arguments, environment);
        ::_exit(127);
    }
    const auto reap = [child] { ::kill(child, SIGKILL); ::waitpid(child, nullptr, 0); };
    const auto isZombie = [child] {
        QFile status(QStringLiteral("/proc/%1/stat").arg(child));
        return status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z ");
    };
    const auto isSleeping = [child] {
        QFile status(QStringLiteral("/proc/%1/stat").arg(child));
        return status.open(QIODevice::ReadOnly) && status.readAll().contains("(sleep)");
    };
    if (!QTest::qWaitFor(isSleeping, 30000)) {
        reap();
        FAIL() << "the child never ran sleep";
    }
    TProcessHandle handle(child, entry);
    EXPECT_TRUE(handle.isRunning());
    ::kill(child, SIGKILL);
    EXPECT_TRUE(QTest::qWaitFor(isZombie, 30000));
    EXPECT_FALSE(handle.isRunning());
    EXPECT_FALSE(TProcessHandle(child, entry).isRunning()) << "a zombie is never opened";
    reap();
}

INSTANTIATE_TEST_SUITE_P(Openers, ProcessHandleTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "pidDescriptor" : "pidOnly"; });

// Without a pidfd the handle holds a pid, which the kernel gives to another process
// once the first one is reaped. To the handle such a process is one whose environment
// lacks the entry; since no test can make the kernel reuse a pid, the process here
// becomes another by an exec without the entry.
TEST(TProcessHandleWithoutPidDescriptor, APidThatNamesAnotherProcessIsNeverSignalled)
{
    const TWithoutPidDescriptor withoutPidDescriptor;
    const QString go = QDir::temp().filePath(QStringLiteral("process-handle-go"));
    const QString script = writeScript("becomes-another",
        "#!/bin/sh\n"
        "while [ ! -e '" + QFile::encodeName(go) + "' ]; do sleep 0.01; done\n"
        "exec env -u QUILLON_PROCESS_HANDLE_TEST sleep 600\n");
    const TDetachedSleep process("QUILLON_PROCESS_HANDLE_TEST=four", script);
    ASSERT_GT(process.pid(), 0);
    TProcessHandle handle(process.pid(), "QUILLON_PROCESS_HANDLE_TEST=four");
    EXPECT_TRUE(handle.isRunning());

    korva::testing::writeFile(go, {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return process.running(); }, 30000));
    handle.kill(2000);
    QTest::qWait(200);
    EXPECT_TRUE(process.running()) << "the other process was signalled";
    EXPECT_FALSE(handle.isRunning());
}

}
