/*
 * Exercises TCrashDumpWriter on the calling thread and on threads with unusual stacks. It covers
 * on-demand dumps and their file layout, and the signal actions and alternate stack it installs
 * and later puts back. It also covers a dump into a directory that is not there, and dumps raced
 * from two threads. Every dump reaches recordCall, which appends to s_calls; tests that count
 * calls clear it first. The files are read back through parseCrashDumpFile. Only one writer may
 * live at a time, so each test lets its writer go before the next one starts.
 */
#include "shared/crash/crashdumpwriter.h"

#include "crashdumpfile.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

using korva::testing::TCrashDumpFile;
using korva::testing::TTestHome;
using korva::testing::filesEndingWith;
using korva::testing::parseCrashDumpFile;
using korva::testing::readFile;
using shared::TCrashDumpWriter;

namespace {

// The signals whose actions are compared before, during and after a writer's lifetime.
const int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// One call of the writer's callback, kept so a test can inspect it after the dump has returned.
struct TCallbackCall
{
    std::string directory;
    std::string identifier;
    void* context;
    bool succeeded;
};

// Shared by all tests here; a test that checks how many calls it got clears it at its start.
std::vector<TCallbackCall> s_calls;

// The C strings are copied into std::string, so the record does not depend on the writer's buffers
// after the call.
bool recordCall(const char* directory, const char* identifier, void* context, bool succeeded)
{
    s_calls.push_back({directory, identifier, context, succeeded});
    return false;
}

// Named after the running test, so each test's dumps land in a directory that no other test writes
// to.
QString freshDirectory()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return TTestHome::makeDirectory(QStringLiteral("dumps-%1").arg(test->name()));
}

// Uses Qt's file-name encoding, so the comparison with the directory the callback reports is made
// on the same bytes.
std::string stdPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A handler that is not the default, installed before a writer so that its replacement and
// restoration can be observed.
void doNothing(int)
{
}

// Leaves bytes that are not zero in the stack below the caller, where the frame of the
// next call lies.
__attribute__((noinline)) void dirtyTheStack()
{
    // volatile keeps the compiler from dropping the stores, which are never read back.
    volatile unsigned char junk[32 * 1024];
    for (size_t index = 0; index < sizeof junk; ++index)
        junk[index] = 0xa5;
}

// The C library adds its own restorer flag whenever it installs an action.
bool sameAction(const struct sigaction& a, const struct sigaction& b)
{
    // Only the handler and the flags are compared; the masks are not.
    const int restorer = 0x04000000;
    return a.sa_handler == b.sa_handler && (a.sa_flags & ~restorer) == (b.sa_flags & ~restorer);
}

}

// Two dumps in a row from the same writer must get different identifiers and leave two separate
// files.
TEST(CrashDumpWriterTest, OnDemandDumpOfTheCallingThread)
{
    s_calls.clear();
    const QString directory = freshDirectory();
    int context = 0;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // The address of context must come back unchanged in every callback.
    TCrashDumpWriter writer(stdPath(directory), &recordCall, &context);
    dirtyTheStack();
    ASSERT_TRUE(writer.writeDump());
    dirtyTheStack();
    ASSERT_TRUE(writer.writeDump());
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    ASSERT_EQ(s_calls.size(), 2u);
    EXPECT_NE(s_calls[0].identifier, s_calls[1].identifier);
    for (const TCallbackCall& call : s_calls) {
        EXPECT_EQ(call.directory, stdPath(directory));
        // The identifier is expected to be exactly 36 characters.
        EXPECT_EQ(call.identifier.size(), 36u) << call.identifier;
        EXPECT_EQ(call.context, &context);
        EXPECT_TRUE(call.succeeded);

        // A dump's file is named from the identifier the callback received, plus ".dmp".
        const QString path = directory + '/' + QString::fromStdString(call.identifier) + ".dmp";
        // Read and write for the owner only, and nothing for the group or others.
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        const TCrashDumpFile dump = parseCrashDumpFile(readFile(path));
        EXPECT_EQ(dump.header, QByteArray("QLDUMP 1"));
        ASSERT_TRUE(dump.complete);
        // No signal caused an on-demand dump, so signal, code and address are all zero.
        EXPECT_EQ(dump.number("signal"), 0);
        EXPECT_EQ(dump.number("code"), 0);
        EXPECT_EQ(dump.number("address"), 0);
        EXPECT_EQ(dump.number("pid"), getpid());
        EXPECT_EQ(dump.number("tid"), gettid());
        EXPECT_GE(dump.number("time"), before);
        EXPECT_LE(dump.number("time"), after);
        for (const char* name : {"r8", "r15", "rdi", "rsi", "rbp", "rbx", "rdx", "rax", "rcx", "rsp", "rip", "eflags",
                                 "csgsfs", "err", "trapno", "oldmask", "cr2"})
            EXPECT_EQ(dump.values.count(name), 1u) << name;
        // The calling thread's context has no fault and fills none of these.
        for (const char* name : {"eflags", "csgsfs", "err", "trapno", "oldmask", "cr2"})
            EXPECT_EQ(dump.number(name), 0) << name;
        // The stack section starts at the dumped rsp.
        EXPECT_EQ(quint64(dump.number("rsp")), dump.stackPointer);
        EXPECT_GT(dump.stack.size(), 0);
        EXPECT_LE(dump.stack.size(), int(TCrashDumpWriter::MAXIMUM_STACK_BYTES));
        EXPECT_TRUE(dump.maps.contains("[stack]"));
    }
    // The directory holds these two dumps and nothing else with that suffix.
    EXPECT_EQ(filesEndingWith(directory, ".dmp").size(), 2);
}

TEST(CrashDumpWriterTest, InstallsOnItsOwnStackAndPutsBackWhatWasThere)
{
    // An action of the test's own on SIGSEGV, so the writer has something other than the default
    // to save and give back.
    struct sigaction own = {};
    own.sa_handler = &doNothing;
    sigemptyset(&own.sa_mask);
    struct sigaction earlierSegv = {};
    ASSERT_EQ(sigaction(SIGSEGV, &own, &earlierSegv), 0);
    // Taken after the test's own action is in place, so this is the state the writer must restore.
    std::vector<struct sigaction> before(std::size(CRASH_SIGNALS));
    for (size_t index = 0; index < before.size(); ++index)
        sigaction(CRASH_SIGNALS[index], nullptr, &before[index]);
    stack_t stackBefore = {};
    sigaltstack(nullptr, &stackBefore);

    {
        // The inner scope ends the writer at its closing brace, before the restored state is
        // checked.
        TCrashDumpWriter writer(stdPath(freshDirectory()), &recordCall, nullptr);
        for (int signalNumber : CRASH_SIGNALS) {
            struct sigaction installed = {};
            sigaction(signalNumber, nullptr, &installed);
            // SA_ONSTACK runs the handler on the alternate stack, and SA_SIGINFO passes it the
            // fault details.
            EXPECT_EQ(installed.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK) << signalNumber;
            EXPECT_NE(installed.sa_handler, own.sa_handler);
        }
        stack_t alternate = {};
        sigaltstack(nullptr, &alternate);
        EXPECT_EQ(alternate.ss_flags & SS_DISABLE, 0);
        EXPECT_GE(alternate.ss_size, 64u * 1024u);

        // A second writer while one is alive throws std::logic_error and leaves the first one
        // installed.
        EXPECT_THROW(TCrashDumpWriter(stdPath(freshDirectory()), &recordCall, nullptr), std::logic_error);
    }

    for (size_t index = 0; index < before.size(); ++index) {
        struct sigaction after = {};
        sigaction(CRASH_SIGNALS[index], nullptr, &after);
        EXPECT_TRUE(sameAction(after, before[index])) << CRASH_SIGNALS[index];
    }
    stack_t stackAfter = {};
    sigaltstack(nullptr, &stackAfter);
    // The alternate stack that was in place before the writer is back, with the same flags and
    // address.
    EXPECT_EQ(stackAfter.ss_flags, stackBefore.ss_flags);
    EXPECT_EQ(stackAfter.ss_sp, stackBefore.ss_sp);
    // Puts back the SIGSEGV action the process had before this test, so later tests start from it.
    sigaction(SIGSEGV, &earlierSegv, nullptr);
    // The earlier writer is gone, so another one can be installed.
    EXPECT_NO_THROW(TCrashDumpWriter(stdPath(freshDirectory()), &recordCall, nullptr));
}

TEST(CrashDumpWriterTest, StackSectionEndsAtTheFirstPageThatCannotBeRead)
{
    s_calls.clear();
    const QString directory = freshDirectory();
    TCrashDumpWriter writer(stdPath(directory), &recordCall, nullptr);

    // A thread whose stack ends below a page that is not accessible.
    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    // A 48 KiB stack with one PROT_NONE page directly above it. The stack grows down, so reading
    // up from rsp reaches the guard page at mapping + stackSize.
    const size_t stackSize = 48 * 1024;
    char* mapping = static_cast<char*>(
        mmap(nullptr, stackSize + pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapping, MAP_FAILED);
    ASSERT_EQ(mprotect(mapping + stackSize, pageSize, PROT_NONE), 0);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // pthread_attr_setstack takes the lowest address of the stack, so the guard page lies just
    // past its top.
    pthread_attr_setstack(&attributes, mapping, stackSize);
    struct TThreadResult
    {
        TCrashDumpWriter* writer;
        bool written = false;
    } result {&writer};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* threadResult = static_cast<TThreadResult*>(argument);
                      // The dump is taken on the thread that runs on the mapped stack.
                      threadResult->written = threadResult->writer->writeDump();
                      return nullptr;
                  },
                  &result),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);

    ASSERT_TRUE(result.written);
    ASSERT_EQ(s_calls.size(), 1u);
    const TCrashDumpFile dump =
        parseCrashDumpFile(readFile(directory + '/' + QString::fromStdString(s_calls[0].identifier) + ".dmp"));
    ASSERT_TRUE(dump.complete);
    // The stack section runs from rsp up to the guard page and no further. For example, with rsp
    // at mapping + 40000 the section holds 49152 - 40000 = 9152 bytes.
    EXPECT_EQ(dump.stackPointer + quint64(dump.stack.size()), quint64(reinterpret_cast<quintptr>(mapping + stackSize)));
    munmap(mapping, stackSize + pageSize);
}

TEST(CrashDumpWriterTest, DumpThatCannotBeWrittenIsReported)
{
    s_calls.clear();
    // A subdirectory that does not exist; the writer must not create it.
    const QString missing = freshDirectory() + "/missing";
    TCrashDumpWriter writer(stdPath(missing), &recordCall, nullptr);
    EXPECT_FALSE(writer.writeDump());
    ASSERT_EQ(s_calls.size(), 1u);
    // The callback still runs when the dump fails, and reports it with succeeded set to false.
    EXPECT_FALSE(s_calls[0].succeeded);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(CrashDumpWriterTest, DumpsFromTwoThreadsAtOnceNeverShareAnIdentifier)
{
    s_calls.clear();
    const QString directory = freshDirectory();
    TCrashDumpWriter writer(stdPath(directory), &recordCall, nullptr);
    // One dump at a time: an attempt while the other thread dumps fails, and one just
    // after it must find the next identifier ready. Each thread tries again at once.
    constexpr int DUMPS_PER_THREAD = 50;
    // Successful dumps from both threads together.
    std::atomic<int> written {0};
    const auto dumpAgainAndAgain = [&writer, &written] {
        int own = 0;
        // The attempt limit stops the loop if writeDump keeps failing, so the test cannot spin
        // forever.
        for (long attempt = 0; own < DUMPS_PER_THREAD && attempt < 100'000'000; ++attempt) {
            if (writer.writeDump()) {
                ++own;
                ++written;
            }
        }
    };
    std::thread other(dumpAgainAndAgain);
    // The main thread runs the same loop while the other thread does.
    dumpAgainAndAgain();
    other.join();

    std::set<std::string> identifiers;
    for (const TCallbackCall& call : s_calls) {
        // insert returns false as .second on a duplicate, which flags a shared identifier.
        EXPECT_TRUE(identifiers.insert(call.identifier).second) << call.identifier;
        EXPECT_TRUE(call.succeeded) << call.identifier;
    }
    // Failed attempts leave no callback, so the number of calls equals the number of successful
    // dumps.
    EXPECT_EQ(int(s_calls.size()), written.load());
    EXPECT_EQ(filesEndingWith(directory, ".dmp").size(), written.load());
}
