#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

namespace shared {

// Writes a dump of the process when it crashes (Linux, x86-64), and on demand.
//
// Construction installs the writer at once: an alternate signal stack for the
// installing thread and handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
// SIGTRAP. On such a signal it writes "<directory>/<identifier>.dmp" and calls the
// callback with the directory, the identifier, the context and whether the dump was
// written whole. When the callback answers true the signal's default action follows.
// Otherwise the action that was installed before follows: a handler is called by the
// writer itself, with its own flags and mask, and should it return, the writer stays
// installed with a new identifier, ready for the next dump. A fault at the address of
// the last fault that the thread passed on to a handler (one that recurs after the
// handler mended it, a guard page or a write barrier, or one that comes back at once
// because the handler did not) goes to the handler again without a dump, so that the
// process does what it would do without the writer and no loop of dumps arises; where
// that handler is gone (SA_RESETHAND), the default action follows. Otherwise the
// default action, or ignoring, is installed and the signal raised again, so the
// process ends as it would have without the writer.
// The dump and the callback of a crash run under one watchdog: should they not be done
// within WATCHDOG_SECONDS (a dump directory on a mount that hangs, a callback that
// never returns), SIGALRM's default action ends the process; what was written stays.
//
// One dump at a time. A fault of another thread while a dump is written waits until
// that dump has ended: after a crash dump the process ends without a second dump,
// after an on-demand dump the waiting thread writes its own. A fault of the dumping
// thread inside its own dump goes straight to the default action, and so does a wait
// of twice WATCHDOG_SECONDS (an on-demand dump that does not end).
//
// The dump is text lines, then raw sections:
//     QLDUMP 1
//     signal <n>, code <n>, address <hex>, pid <n>, tid <n>, time <seconds>
//     one line "<register> <hex>" per general register of the signal context
//     stack <sp as hex> <count>, followed by count raw bytes from the stack pointer up
//     maps, followed by the contents of /proc/self/maps
// An on-demand dump has signal 0 and the calling thread's own context; the registers
// that context does not hold read 0.
//
// One writer is installed at a time.
class TCrashDumpWriter : private boost::noncopyable
{
public:
    // Runs inside the signal handler on a crash: it may do async-signal-safe work only.
    using TDumpCallback = bool (*)(const char* dumpDirectory, const char* dumpIdentifier, void* context,
                                   bool succeeded);

    static constexpr std::size_t ALTERNATE_STACK_SIZE = 256 * 1024;
    static constexpr std::size_t MAXIMUM_STACK_BYTES = 64 * 1024;
    // On a crash, the time of the dump and the callback before SIGALRM ends the process.
    static constexpr unsigned int WATCHDOG_SECONDS = 5;

    // The directory in the file system's encoding. Throws std::logic_error when
    // another writer is installed, std::runtime_error when installing fails.
    TCrashDumpWriter(const std::string& dumpDirectory, TDumpCallback callback, void* context);
    // Puts back the actions and the signal stack that were there before.
    ~TCrashDumpWriter();

    // Dumps the calling thread now and calls the callback; returns whether the dump was
    // written whole, and false at once while another dump is written. The next dump
    // gets a new identifier.
    bool writeDump();

private:
    static constexpr int SIGNAL_COUNT = 6;
    // A UUID without braces.
    static constexpr std::size_t IDENTIFIER_LENGTH = 36;
    // Threads whose last passed-on fault is remembered at once; more share slots.
    static constexpr std::size_t PASSED_FAULT_SLOTS = 64;

    // A fault passed on to a handler that may return from it.
    struct TPassedFault
    {
        pid_t thread = 0;
        std::uintptr_t address = 0;
    };

    static void handleSignal(int signalNumber, siginfo_t* info, void* context);
    bool writeDumpFile(int signalNumber, const siginfo_t* info, const ucontext_t* context) const;
    // Async-signal-safe; keeps the identifier when no new one can be made.
    bool renewIdentifier();
    void installAlternateStack();
    void restoreAlternateStack();

    std::string m_dumpDirectory;
    TDumpCallback m_callback;
    void* m_context;
    // The identifier of the next dump; only the thread that writes a dump changes it.
    char m_identifier[IDENTIFIER_LENGTH + 1] = {};
    struct sigaction m_previousActions[SIGNAL_COUNT];
    // Changed by the dumping thread only.
    TPassedFault m_passedFaults[PASSED_FAULT_SLOTS];
    void* m_stackMapping = nullptr;
    std::size_t m_stackMappingSize = 0;
    stack_t m_previousStack {};
    pid_t m_installingThread = 0;
    std::size_t m_pageSize = 4096;
};

}
