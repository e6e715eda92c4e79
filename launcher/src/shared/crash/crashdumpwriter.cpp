#include "shared/crash/crashdumpwriter.h"

#include "shared/crash/signalsafefile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace shared {

namespace {

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t COPY_PIECE_SIZE = 4096;
// How long a crashing thread sleeps between looks at a dump of another thread, and how
// long it waits at most: a crash dump ends the process within its watchdog's time, but
// an on-demand dump whose callback waits for a lock that the crashed thread holds
// never ends.
constexpr long WAIT_NANOSECONDS = 1000 * 1000;
constexpr time_t LONGEST_WAIT_SECONDS = 2 * TCrashDumpWriter::WATCHDOG_SECONDS;

// The thread that writes a dump, on a crash or on demand; NO_DUMP when none does, and
// CRASH_PASSED_ON once a crash dump has ended and its signal is on its way to an action
// that ends the process.
constexpr pid_t NO_DUMP = 0;
constexpr pid_t CRASH_PASSED_ON = -1;

std::atomic<TCrashDumpWriter*> s_installed { nullptr };
std::atomic<pid_t> s_dumpingThread { NO_DUMP };
// How the passed-on crash was decided: true for the default action.
std::atomic<bool> s_crashHandled { false };

struct TRegister
{
    const char* name;
    int index;
};

// The general registers of x86-64 in the order of the signal context.
const TRegister REGISTERS[] = {
    {"r8", REG_R8},     {"r9", REG_R9},         {"r10", REG_R10},       {"r11", REG_R11},
    {"r12", REG_R12},   {"r13", REG_R13},       {"r14", REG_R14},       {"r15", REG_R15},
    {"rdi", REG_RDI},   {"rsi", REG_RSI},       {"rbp", REG_RBP},       {"rbx", REG_RBX},
    {"rdx", REG_RDX},   {"rax", REG_RAX},       {"rcx", REG_RCX},       {"rsp", REG_RSP},
    {"rip", REG_RIP},   {"eflags", REG_EFL},    {"csgsfs", REG_CSGSFS}, {"err", REG_ERR},
    {"trapno", REG_TRAPNO}, {"oldmask", REG_OLDMASK}, {"cr2", REG_CR2},
};

int signalIndex(int signalNumber)
{
    for (int index = 0; index < int(std::size(CRASH_SIGNALS)); ++index) {
        if (CRASH_SIGNALS[index] == signalNumber)
            return index;
    }
    return -1;
}

// Installs the action (the default one when none is given) and raises the signal
// again. The handler keeps it blocked, so it is delivered when the handler returns.
void passOn(int signalNumber, const struct sigaction* action)
{
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, action ? action : &defaultAction, nullptr);
    raise(signalNumber);
}

// A handler of the application's, as opposed to the default action or ignoring.
bool isHandler(const struct sigaction& action)
{
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Runs the action's handler as the kernel would have run it for this signal: with the
// interrupted code's mask, the action's own mask and, unless SA_NODEFER, the signal
// itself blocked, and with the details of the signal when it asks for them.
void callHandler(const struct sigaction& action, int signalNumber, siginfo_t* info, void* context)
{
    sigset_t mask = static_cast<const ucontext_t*>(context)->uc_sigmask;
    sigorset(&mask, &mask, &action.sa_mask);
    if (!(action.sa_flags & SA_NODEFER))
        sigaddset(&mask, signalNumber);
    sigset_t ownMask;
    pthread_sigmask(SIG_SETMASK, &mask, &ownMask);
    if (action.sa_flags & SA_SIGINFO)
        action.sa_sigaction(signalNumber, info, context);
    else
        action.sa_handler(signalNumber);
    pthread_sigmask(SIG_SETMASK, &ownMask, nullptr);
}

// A system call straight to the kernel: nothing that interposes on the C library (a
// sanitizer checking the bytes it is handed, for one) runs on the crash path. The
// result is the count, or the error as a negative number.
long rawSystemCall(long number, long first, long second, long third)
{
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(first), "S"(second), "d"(third)
                 : "rcx", "r11", "memory");
    return result;
}

// Copies memory that may not be mapped: a pipe takes each piece and refuses memory
// that cannot be read with EFAULT, where a plain copy would fault again.
class TGuardedMemoryReader
{
public:
    TGuardedMemoryReader() { m_ready = pipe(m_pipe) == 0; }
    ~TGuardedMemoryReader()
    {
        if (m_ready) {
            ::close(m_pipe[0]);
            ::close(m_pipe[1]);
        }
    }

    // Reads size bytes (at most COPY_PIECE_SIZE, within one page) into the buffer.
    bool read(std::uintptr_t address, std::size_t size, char* buffer)
    {
        if (!m_ready)
            return false;
        long written;
        do
            written = rawSystemCall(SYS_write, m_pipe[1], long(address), long(size));
        while (written == -EINTR);
        if (written < 0)
            return false;
        std::size_t drained = 0;
        while (drained < std::size_t(written)) {
            const long count =
                rawSystemCall(SYS_read, m_pipe[0], long(buffer + drained), long(std::size_t(written) - drained));
            if (count == -EINTR)
                continue;
            if (count <= 0)
                return false;
            drained += std::size_t(count);
        }
        return std::size_t(written) == size;
    }

private:
    int m_pipe[2] = {-1, -1};
    bool m_ready = false;
};

std::size_t pieceAt(std::uintptr_t address, std::size_t remaining, std::size_t pageSize)
{
    return std::min({pageSize - address % pageSize, remaining, COPY_PIECE_SIZE});
}

// A random UUID (version 4) in lower case, from the kernel's random source: nothing
// that allocates or locks, so that the crash path can renew the identifier too.
bool makeIdentifier(char* text)
{
    unsigned char random[16];
    long count;
    do
        count = rawSystemCall(SYS_getrandom, long(random), long(sizeof random), 0);
    while (count == -EINTR);
    if (count != long(sizeof random))
        return false;
    random[6] = (random[6] & 0x0f) | 0x40;
    random[8] = (random[8] & 0x3f) | 0x80;
    static const char DIGITS[] = "0123456789abcdef";
    for (std::size_t index = 0; index < sizeof random; ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10)
            *text++ = '-';
        *text++ = DIGITS[random[index] >> 4];
        *text++ = DIGITS[random[index] & 0x0f];
    }
    *text = '\0';
    return true;
}

void sleepBriefly()
{
    timespec pause {0, WAIT_NANOSECONDS};
    nanosleep(&pause, nullptr);
}

time_t monotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// Ends the process with SIGALRM's default action unless disarmed in time, also when
// the application ignores, handles or blocks that signal.
class TWatchdog
{
public:
    explicit TWatchdog(unsigned int seconds)
    {
        struct sigaction defaultAction;
        std::memset(&defaultAction, 0, sizeof defaultAction);
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        sigaction(SIGALRM, &defaultAction, &m_previousAction);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        pthread_sigmask(SIG_UNBLOCK, &alarmOnly, &m_previousMask);
        m_previousSeconds = alarm(seconds);
    }
    // Puts back what was there, for a process that lives on after the crash.
    ~TWatchdog()
    {
        alarm(0);
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
        sigaction(SIGALRM, &m_previousAction, nullptr);
        alarm(m_previousSeconds);
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

private:
    struct sigaction m_previousAction;
    sigset_t m_previousMask;
    unsigned int m_previousSeconds = 0;
};

}

TCrashDumpWriter::TCrashDumpWriter(const std::string& dumpDirectory, TDumpCallback callback, void* context)
    : m_dumpDirectory(dumpDirectory)
    , m_callback(callback)
    , m_context(context)
    , m_pageSize(std::size_t(sysconf(_SC_PAGESIZE)))
{
    if (!renewIdentifier())
        throw std::runtime_error("Could not make a dump identifier");

    TCrashDumpWriter* installed = nullptr;
    if (!s_installed.compare_exchange_strong(installed, this))
        throw std::logic_error("A crash dump writer is installed already");
    s_dumpingThread.store(NO_DUMP);
    try {
        installAlternateStack();
    } catch (...) {
        s_installed.store(nullptr);
        throw;
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &TCrashDumpWriter::handleSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fault of the handler's own thread then ends the process at once.
    sigemptyset(&action.sa_mask);
    for (int signalNumber : CRASH_SIGNALS)
        sigaddset(&action.sa_mask, signalNumber);
    for (int index = 0; index < SIGNAL_COUNT; ++index)
        sigaction(CRASH_SIGNALS[index], &action, &m_previousActions[index]);
}

TCrashDumpWriter::~TCrashDumpWriter()
{
    for (int index = 0; index < SIGNAL_COUNT; ++index)
        sigaction(CRASH_SIGNALS[index], &m_previousActions[index], nullptr);
    s_installed.store(nullptr);
    restoreAlternateStack();
}

bool TCrashDumpWriter::writeDump()
{
    pid_t holder = NO_DUMP;
    if (!s_dumpingThread.compare_exchange_strong(holder, gettid()))
        return false;
    struct TDumpEnd
    {
        // The next identifier is in place before another dump can begin.
        ~TDumpEnd()
        {
            writer->renewIdentifier();
            s_dumpingThread.store(NO_DUMP);
        }
        TCrashDumpWriter* writer;
    } dumpEnd {this};

    // getcontext leaves the fault's registers alone; they read 0 rather than whatever
    // the stack held.
    ucontext_t context;
    std::memset(&context, 0, sizeof context);
    getcontext(&context);
    const bool written = writeDumpFile(0, nullptr, &context);
    if (m_callback)
        m_callback(m_dumpDirectory.c_str(), m_identifier, m_context, written);
    return written;
}

void TCrashDumpWriter::handleSignal(int signalNumber, siginfo_t* info, void* context)
{
    TCrashDumpWriter* writer = s_installed.load();
    const int index = signalIndex(signalNumber);
    const pid_t self = gettid();
    const time_t waitStart = monotonicSeconds();
    for (;;) {
        pid_t holder = NO_DUMP;
        if (writer && s_dumpingThread.compare_exchange_strong(holder, self))
            break;
        if (!writer || holder == self || monotonicSeconds() - waitStart >= LONGEST_WAIT_SECONDS) {
            // No writer any more, a fault inside this thread's own dump, or a dump of
            // another thread that does not end.
            passOn(signalNumber, nullptr);
            return;
        }
        if (holder == CRASH_PASSED_ON) {
            // Another thread's crash ends the process; this one goes the same way.
            passOn(signalNumber, s_crashHandled.load() || index < 0 ? nullptr : &writer->m_previousActions[index]);
            return;
        }
        // Another thread writes a dump: it must end whole.
        sleepBriefly();
    }

    // A signal sent by a process (code 0 or below) carries no fault address.
    const bool isFault = info && info->si_code > 0;
    const std::uintptr_t faultAddress = isFault ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    TPassedFault& passedFault = writer->m_passedFaults[std::size_t(self) % PASSED_FAULT_SLOTS];
    // The earlier handler returned from a fault at this address of this thread before:
    // it mended it and the fault recurs (a guard page, a write barrier), or it did not
    // and the fault came back at once. Either way the handler gets it again, as it would
    // without the writer, and no further dump is written.
    const bool repeated = isFault && passedFault.thread == self && passedFault.address == faultAddress;

    bool handled = false;
    if (!repeated) {
        // The dump as well as the callback: a dump directory on a mount that hangs must
        // not keep the crashed process alive either.
        TWatchdog watchdog(WATCHDOG_SECONDS);
        const bool written = writer->writeDumpFile(signalNumber, info, static_cast<const ucontext_t*>(context));
        if (writer->m_callback)
            handled = writer->m_callback(writer->m_dumpDirectory.c_str(), writer->m_identifier, writer->m_context, written);
    }
    struct sigaction* earlier = handled || index < 0 ? nullptr : &writer->m_previousActions[index];
    if (earlier && isHandler(*earlier)) {
        // The earlier handler may let the process live on (or jump away): the writer is
        // ready for the next dump before it runs.
        const struct sigaction action = *earlier;
        if (action.sa_flags & SA_RESETHAND) {
            std::memset(earlier, 0, sizeof *earlier);
            earlier->sa_handler = SIG_DFL;
        }
        passedFault = isFault ? TPassedFault {self, faultAddress} : TPassedFault {};
        if (!repeated)
            writer->renewIdentifier();
        s_dumpingThread.store(NO_DUMP);
        callHandler(action, signalNumber, info, context);
        return;
    }
    // A repeat whose handler is gone (SA_RESETHAND) ends by the default action, with
    // the dump of its first fault.
    s_crashHandled.store(handled || repeated);
    s_dumpingThread.store(CRASH_PASSED_ON);
    passOn(signalNumber, repeated ? nullptr : earlier);
}

bool TCrashDumpWriter::writeDumpFile(int signalNumber, const siginfo_t* info, const ucontext_t* context) const
{
    TFixedText<PATH_MAX> path;
    path.append(m_dumpDirectory.c_str()).append("/").append(m_identifier).append(".dmp");
    if (path.truncated())
        return false;
    TSignalSafeFile file(path.text(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file.isOpen())
        return false;
    bool complete = true;

    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // A signal sent by a process (code 0 or below) carries no fault address.
    const bool hasAddress = info && info->si_code > 0;
    file.write("QLDUMP 1\nsignal ");
    file.writeDecimal(signalNumber);
    file.write("\ncode ");
    file.writeDecimal(info ? info->si_code : 0);
    file.write("\naddress ");
    file.writeHex(hasAddress ? std::uint64_t(reinterpret_cast<std::uintptr_t>(info->si_addr)) : 0);
    file.write("\npid ");
    file.writeDecimal(getpid());
    file.write("\ntid ");
    file.writeDecimal(gettid());
    file.write("\ntime ");
    file.writeDecimal(now.tv_sec);
    file.write("\n");

    const greg_t* registers = context->uc_mcontext.gregs;
    for (const TRegister& reg : REGISTERS) {
        file.write(reg.name);
        file.write(" ");
        file.writeHex(std::uint64_t(registers[reg.index]));
        file.write("\n");
    }

    // The stack from the stack pointer up, as far as it can be read.
    const std::uintptr_t stackPointer = std::uintptr_t(registers[REG_RSP]);
    TGuardedMemoryReader reader;
    char buffer[COPY_PIECE_SIZE];
    std::size_t stackBytes = 0;
    while (stackBytes < MAXIMUM_STACK_BYTES) {
        const std::size_t piece = pieceAt(stackPointer + stackBytes, MAXIMUM_STACK_BYTES - stackBytes, m_pageSize);
        if (!reader.read(stackPointer + stackBytes, piece, buffer))
            break;
        stackBytes += piece;
    }
    file.write("stack ");
    file.writeHex(stackPointer);
    file.write(" ");
    file.writeUnsignedDecimal(stackBytes);
    file.write("\n");
    for (std::size_t offset = 0; offset < stackBytes;) {
        const std::size_t piece = pieceAt(stackPointer + offset, stackBytes - offset, m_pageSize);
        if (!reader.read(stackPointer + offset, piece, buffer)) {
            // Unmapped since it was measured: keep the announced length.
            std::memset(buffer, 0, piece);
            complete = false;
        }
        file.write(buffer, piece);
        offset += piece;
    }

    file.write("maps\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        complete = false;
    } else {
        for (;;) {
            const ssize_t count = ::read(maps, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                complete = false;
            if (count <= 0)
                break;
            file.write(buffer, std::size_t(count));
        }
        ::close(maps);
    }
    return file.close() && complete;
}

bool TCrashDumpWriter::renewIdentifier()
{
    char identifier[IDENTIFIER_LENGTH + 1];
    if (!makeIdentifier(identifier))
        return false;
    std::memcpy(m_identifier, identifier, sizeof identifier);
    return true;
}

void TCrashDumpWriter::installAlternateStack()
{
    const std::size_t mappingSize = ALTERNATE_STACK_SIZE + m_pageSize;
    void* mapping = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        throw std::runtime_error("Could not map the alternate signal stack");
    // The lowest page stays inaccessible: a handler that overruns the stack faults
    // instead of writing over other memory.
    mprotect(mapping, m_pageSize, PROT_NONE);
    stack_t stack {};
    stack.ss_sp = static_cast<char*>(mapping) + m_pageSize;
    stack.ss_size = ALTERNATE_STACK_SIZE;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, &m_previousStack) != 0) {
        munmap(mapping, mappingSize);
        throw std::runtime_error("Could not install the alternate signal stack");
    }
    m_stackMapping = mapping;
    m_stackMappingSize = mappingSize;
    m_installingThread = gettid();
}

void TCrashDumpWriter::restoreAlternateStack()
{
    if (!m_stackMapping)
        return;
    // Another thread's signal stack cannot be put back from here; the mapping then
    // stays, so that the stack never points at freed memory.
    if (gettid() == m_installingThread) {
        stack_t previous = m_previousStack;
        previous.ss_flags &= ~SS_ONSTACK;
        if (sigaltstack(&previous, nullptr) == 0)
            munmap(m_stackMapping, m_stackMappingSize);
    }
    m_stackMapping = nullptr;
}

}
