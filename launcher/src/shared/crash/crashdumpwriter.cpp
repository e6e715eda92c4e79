#include "shared/crash/crashdumpwriter.h"

#include "shared/crash/signalsafefile.h"

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace shared {

namespace {

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t COPY_PIECE_SIZE = 4096;

std::atomic<TCrashDumpWriter*> s_installed { nullptr };
// Set while a dump is written, on a crash or on demand, in whichever thread.
std::atomic<bool> s_dumping { false };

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
        ssize_t written;
        do
            written = ::write(m_pipe[1], reinterpret_cast<const void*>(address), size);
        while (written < 0 && errno == EINTR);
        if (written < 0)
            return false;
        std::size_t drained = 0;
        while (drained < std::size_t(written)) {
            const ssize_t count = ::read(m_pipe[0], buffer + drained, std::size_t(written) - drained);
            if (count < 0 && errno == EINTR)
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

std::string newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

struct TDumpingGuard
{
    ~TDumpingGuard() { s_dumping.store(false); }
};

}

TCrashDumpWriter::TCrashDumpWriter(const std::string& dumpDirectory, TDumpCallback callback, void* context)
    : m_dumpDirectory(dumpDirectory)
    , m_callback(callback)
    , m_context(context)
    , m_pageSize(std::size_t(sysconf(_SC_PAGESIZE)))
{
    m_identifiers[0] = newIdentifier();
    m_dumpPaths[0] = m_dumpDirectory + '/' + m_identifiers[0] + ".dmp";

    TCrashDumpWriter* installed = nullptr;
    if (!s_installed.compare_exchange_strong(installed, this))
        throw std::logic_error("A crash dump writer is installed already");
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
    if (s_dumping.exchange(true))
        return false;
    bool written = false;
    {
        TDumpingGuard guard;
        ucontext_t context;
        getcontext(&context);
        written = writeDumpFile(0, nullptr, &context);
        const int slot = m_currentIdentifier.load();
        if (m_callback)
            m_callback(m_dumpDirectory.c_str(), m_identifiers[slot].c_str(), m_context, written);
    }
    prepareNextIdentifier();
    return written;
}

void TCrashDumpWriter::handleSignal(int signalNumber, siginfo_t* info, void* context)
{
    TCrashDumpWriter* writer = s_installed.load();
    if (!writer || s_dumping.exchange(true)) {
        // A fault inside a dump, or in another thread while one is written.
        passOn(signalNumber, nullptr);
        return;
    }
    const bool written = writer->writeDumpFile(signalNumber, info, static_cast<const ucontext_t*>(context));
    const int slot = writer->m_currentIdentifier.load();
    const bool handled = writer->m_callback
        && writer->m_callback(writer->m_dumpDirectory.c_str(), writer->m_identifiers[slot].c_str(),
                              writer->m_context, written);
    const int index = signalIndex(signalNumber);
    passOn(signalNumber, handled || index < 0 ? nullptr : &writer->m_previousActions[index]);
    s_dumping.store(false);
}

bool TCrashDumpWriter::writeDumpFile(int signalNumber, const siginfo_t* info, const ucontext_t* context) const
{
    const int slot = m_currentIdentifier.load();
    TSignalSafeFile file(m_dumpPaths[slot].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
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

void TCrashDumpWriter::prepareNextIdentifier()
{
    const int next = 1 - m_currentIdentifier.load();
    m_identifiers[next] = newIdentifier();
    m_dumpPaths[next] = m_dumpDirectory + '/' + m_identifiers[next] + ".dmp";
    m_currentIdentifier.store(next);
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
