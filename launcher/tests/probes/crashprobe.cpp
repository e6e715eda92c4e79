// A process that lets itself crash under the crash handler, for the handler's tests
// and for anyone who wants to look at the files from outside.
//
//     crashprobe <dump directory> <segfault|abort|overflow|dump> [options]
//
// Options: --session (sets a session provider), --handled (crashes are not marked as
// unhandled), --own-handler (installs a SIGSEGV handler of its own first, which exits
// with 42), --no-initialize (leaves the handler uninstalled).
// The on-demand dump exits with 0 when it was written, 3 when not.

#include "shared/crash/crashhandler.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// In the sanitizer build the probe's crashes are the crash handler's: AddressSanitizer
// takes no deadly signal of its own.
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
}
#endif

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

// Written through volatile pointers, so that the compiler can neither see the null nor
// drop the store; the undefined-behaviour checks stay out of the way of the crash.
__attribute__((noinline, no_sanitize_undefined)) void storeThroughNull()
{
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

}

int main(int argc, char** argv)
{
    // The tests make this process crash again and again: no core files.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    if (argc < 3) {
        std::fprintf(stderr, "usage: crashprobe <dump directory> <segfault|abort|overflow|dump> [options]\n");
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

    shared::TCrashHandler& handler = shared::TCrashHandler::instance();
    if (!options.contains("--no-initialize"))
        handler.initialize("Crash Probe", "1.2.3", directory);
    handler.setParameter("ProbeParameter", QString::fromUtf8("probe \"value\" ä"));
    handler.addLogMessage("probe is about to " + action);
    if (options.contains("--session"))
        handler.setCurrentClientPartialSessiondumpProvider([] { return QByteArray("probe session bytes"); });
    if (options.contains("--handled"))
        handler.markCrashesAsUnhandled(false);

    if (action == "segfault") {
        storeThroughNull();
    } else if (action == "abort") {
        std::abort();
    } else if (action == "overflow") {
        return recurse(0);
    } else if (action == "dump") {
        return handler.writeMinidump() ? 0 : 3;
    } else {
        std::fprintf(stderr, "unknown action\n");
        return 2;
    }
    // Still alive after a crash.
    return 4;
}
