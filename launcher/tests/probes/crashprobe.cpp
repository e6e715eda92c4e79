// A process that lets itself crash under the crash handler, for the handler's tests
// and for anyone who wants to look at the files from outside.
//
//     crashprobe <dump directory> <segfault|abort|overflow|threads|dump|crash-during-dump|survive|recur> [options]
//
// "threads" lets several threads fault at the same moment; "crash-during-dump" lets
// another thread fault while an on-demand dump calls its session provider; "survive"
// faults on a page that the earlier handler then makes writable, asks for a dump on
// demand, faults on a second such page and at last on a page that the earlier handler
// leaves as it is, until its second visit there sets the default action; "recur"
// faults three times on one page, which it makes inaccessible again each time after
// the earlier handler made it writable (a guard page). Options: --session (sets a session provider), --hanging-session
// (sets a session provider that never returns), --handled (crashes are not marked as
// unhandled), --own-handler (installs a SIGSEGV handler of its own first, which exits
// with 42), --surviving-handler and --surviving-plain-handler (install a SIGSEGV
// handler first, with and without SA_SIGINFO, that mends the fault of "survive" and
// returns; they leave a fault that they do not mend to the default action at their
// second visit), --hanging-dump-write (every write into a dump file waits for good),
// --no-initialize (leaves the handler uninstalled).
// The on-demand dump exits with 0 when it was written, 3 when not; "survive" exits with
// 3 when its on-demand dump was not written and 7 when the earlier handler ran under
// another signal mask than its own; "recur" exits with 0 when the earlier handler
// mended each of its faults and 8 when it did not. Exit code 6: the means of an option is not
// permitted here.

#include "shared/crash/crashhandler.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Built with AddressSanitizer, the probe leaves the crash signals to the crash handler;
// the sanitizer's own handler would otherwise be the action that a crash is passed on to.
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:handle_sigtrap=0";
}

namespace {

void exitWith42(int)
{
    _exit(42);
}

// Never reached; the compiler cannot know that.
volatile int g_depthLimit = 1 << 30;

// Each frame keeps a page of its own, and the addition after the call keeps the
// compiler from turning the recursion into a loop.
__attribute__((noinline)) int recurse(int depth)
{
    if (depth >= g_depthLimit)
        return 0;
    volatile char page[4096];
    page[0] = char(depth);
    return recurse(depth + 1) + page[0];
}

void* inaccessiblePage()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        _exit(5);
    return page;
}

// A store into a page that allows no access: a real fault at an address that neither
// the compiler nor a sanitizer takes for undefined behaviour before the store happens.
void storeInto(void* page)
{
    *static_cast<volatile int*>(page) = 1;
}

void segfault()
{
    storeInto(inaccessiblePage());
}

// The page that the surviving handler makes writable; null: it mends nothing.
void* volatile g_pageToMend = nullptr;
// Its visits, counted by the surviving handler.
volatile sig_atomic_t g_mendedFaults = 0;
volatile sig_atomic_t g_unmendedFaults = 0;
constexpr int RECURRING_FAULTS = 3;

// Runs as the kernel would run it: under its own mask (SIGUSR1) and with its own
// signal blocked, but not with the other crash signals that the writer blocks.
void checkTheMaskOfTheEarlierHandler()
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, SIGUSR1) != 1 || sigismember(&mask, SIGSEGV) != 1 || sigismember(&mask, SIGBUS) != 0)
        _exit(7);
}

void mendThePageOrGiveUp(bool mend)
{
    if (mend) {
        mprotect(g_pageToMend, 4096, PROT_READ | PROT_WRITE);
        ++g_mendedFaults;
        return;
    }
    // A fault left as it is comes back at once; the second time it goes to the default
    // action, as a runtime's handler passes on a fault that is none of its own.
    if (++g_unmendedFaults < 2)
        return;
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(SIGSEGV, &defaultAction, nullptr);
}

void survivingHandler(int, siginfo_t* info, void*)
{
    checkTheMaskOfTheEarlierHandler();
    // Only with the fault's own details.
    mendThePageOrGiveUp(g_pageToMend && info->si_code > 0 && info->si_addr == g_pageToMend);
}

void survivingPlainHandler(int)
{
    checkTheMaskOfTheEarlierHandler();
    mendThePageOrGiveUp(g_pageToMend != nullptr);
}

void installSurvivingHandler(bool withInfo)
{
    struct sigaction action = {};
    if (withInfo) {
        action.sa_sigaction = &survivingHandler;
        action.sa_flags = SA_SIGINFO;
    } else {
        action.sa_handler = &survivingPlainHandler;
    }
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGUSR1);
    sigaction(SIGSEGV, &action, nullptr);
}

// Every fault is mended until the last one, which the earlier handler leaves as it is.
int survive(shared::TCrashHandler& handler)
{
    void* first = inaccessiblePage();
    void* second = inaccessiblePage();
    void* last = inaccessiblePage();
    g_pageToMend = first;
    storeInto(first);
    if (!handler.writeMinidump())
        return 3;
    g_pageToMend = second;
    storeInto(second);
    g_pageToMend = nullptr;
    storeInto(last);
    return 4;
}

// The same store faults on the same page again and again, each fault mended.
int recur()
{
    void* page = inaccessiblePage();
    g_pageToMend = page;
    for (int round = 0; round < RECURRING_FAULTS; ++round) {
        mprotect(page, 4096, PROT_NONE);
        storeInto(page);
    }
    return g_mendedFaults == RECURRING_FAULTS ? 0 : 8;
}

bool endsWith(const char* text, const char* suffix)
{
    const std::size_t length = std::strlen(text);
    const std::size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::strcmp(text + length - suffixLength, suffix) == 0;
}

// Answers the write calls of the filtered thread: those into a dump file never, as on
// a mount that hangs; every other one goes through.
void answerWrites(int listener)
{
    for (;;) {
        seccomp_notif request;
        std::memset(&request, 0, sizeof request);
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            return;
        }
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%u/fd/%llu", request.pid, (unsigned long long)request.data.args[0]);
        char target[4096] = {};
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0 && endsWith(target, ".dmp"))
            continue;
        seccomp_notif_resp response;
        std::memset(&response, 0, sizeof response);
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
}

// Hands every write of the calling thread to a listener thread. The listener starts
// first, so that the filter does not reach its own calls.
void hangWritesIntoDumpFiles()
{
    static std::atomic<int> listener {-1};
    std::thread([] {
        while (listener.load() < 0)
            usleep(1000);
        answerWrites(listener.load());
    }).detach();

    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        std::fprintf(stderr, "no_new_privs not permitted: %s\n", std::strerror(errno));
        _exit(6);
    }
    const long descriptor = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    if (descriptor < 0) {
        std::fprintf(stderr, "seccomp user notification not permitted: %s\n", std::strerror(errno));
        _exit(6);
    }
    listener.store(int(descriptor));
}

// Every thread waits until all are running, then they fault together.
void crashInThreads()
{
    constexpr int THREADS = 8;
    static std::atomic<int> ready {0};
    std::vector<std::thread> threads;
    for (int index = 0; index < THREADS; ++index) {
        threads.emplace_back([] {
            ++ready;
            while (ready.load() < THREADS) {
            }
            segfault();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

}

int main(int argc, char** argv)
{
    // The tests make this process crash again and again: no core files.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    if (argc < 3) {
        std::fprintf(stderr, "usage: crashprobe <dump directory> <segfault|abort|overflow|threads|dump|crash-during-dump|survive|recur> [options]\n");
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    const QString action = QString::fromLocal8Bit(argv[2]);
    QStringList options;
    for (int index = 3; index < argc; ++index)
        options.append(QString::fromLocal8Bit(argv[index]));

    if (options.contains("--own-handler")) {
        struct sigaction action = {};
        action.sa_handler = &exitWith42;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
    }
    if (options.contains("--surviving-handler") || options.contains("--surviving-plain-handler"))
        installSurvivingHandler(options.contains("--surviving-handler"));

    shared::TCrashHandler& handler = shared::TCrashHandler::instance();
    if (!options.contains("--no-initialize"))
        handler.initialize("Crash Probe", "1.2.3", directory);
    handler.setParameter("ProbeParameter", QString::fromUtf8("probe \"value\" ä"));
    handler.addLogMessage("probe is about to " + action);
    if (options.contains("--session"))
        handler.setCurrentClientPartialSessiondumpProvider([] { return QByteArray("probe session bytes"); });
    if (options.contains("--hanging-session")) {
        handler.setCurrentClientPartialSessiondumpProvider([]() -> QByteArray {
            for (;;)
                pause();
        });
    }
    if (options.contains("--handled"))
        handler.markCrashesAsUnhandled(false);
    if (options.contains("--hanging-dump-write"))
        hangWritesIntoDumpFiles();

    if (action == "segfault") {
        segfault();
    } else if (action == "threads") {
        crashInThreads();
    } else if (action == "abort") {
        std::abort();
    } else if (action == "overflow") {
        return recurse(0);
    } else if (action == "survive") {
        return survive(handler);
    } else if (action == "recur") {
        return recur();
    } else if (action == "dump") {
        return handler.writeMinidump() ? 0 : 3;
    } else if (action == "crash-during-dump") {
        const bool hang = options.contains("--hanging-session");
        handler.setCurrentClientPartialSessiondumpProvider([hang]() -> QByteArray {
            // The crash's own dump calls the provider again.
            static std::atomic<bool> crashed {false};
            if (!crashed.exchange(true)) {
                std::thread(&segfault).detach();
                // Time for the thread to fault and wait for this dump.
                usleep(200 * 1000);
                while (hang)
                    pause();
            }
            return QByteArray("probe session bytes");
        });
        handler.writeMinidump();
        // The crash ends the process.
        for (;;)
            pause();
    } else {
        std::fprintf(stderr, "unknown action\n");
        return 2;
    }
    // Still alive after a crash.
    return 4;
}
