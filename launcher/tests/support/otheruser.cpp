/*
 * Lets tests that run as root act as uid and gid 65534. TOtherUser checks through setpriv whether
 * a program can run as that user and reach a path, hands directories over with chown, and supplies
 * the setpriv prefix for a command line. THoldingProcess forks a child that switches to the given
 * user and takes a System V segment or a flock. The child reports over one pipe whether it got it,
 * then holds it until the parent closes a second pipe. The destructor closes that pipe and reaps
 * the child.
 */
#include "support/otheruser.h"

#include "support/testhome.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korva::testing {

namespace {

// Only system calls between fork and _exit: the test process has other threads.
[[noreturn]] void holdInChild(bool segment, key_t key, const char* path, uid_t uid, int ready, int release)
{
    // Nothing of the test process stays open in the child, a lock the test holds least of all.
    for (int descriptor = 3; descriptor < 4096; ++descriptor) {
        // The child's copy of the release pipe's write end is closed here too, so the read loop
        // below sees end of file once the parent closes its own end.
        if (descriptor != ready && descriptor != release)
            ::close(descriptor);
    }
    // Never outlives a test that went wrong.
    ::alarm(300);
    // Opened first, so that the file need not be within the other user's reach: a lock
    // belongs to whoever holds the open file.
    const int descriptor = segment ? -1 : ::open(path, O_RDONLY);
    char held = 0;
    int id = -1;
    // Supplementary groups and the gid are dropped before the uid, because once the uid is no
    // longer 0 the gid can no longer be changed. If any step fails, held stays 0 and nothing is
    // taken.
    const bool asUser = uid == ::geteuid()
        || (::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, uid, uid, uid) == 0
            && ::syscall(SYS_setresuid, uid, uid, uid) == 0);
    if (asUser) {
        if (segment) {
            // With IPC_EXCL the call fails when a segment with this key already exists, so held is
            // true only for a segment this child created and attached.
            id = ::shmget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
            held = id != -1 && ::shmat(id, nullptr, 0) != reinterpret_cast<void*>(-1);
        } else {
            held = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
        }
    }
    // One byte, 0 or 1, is all the parent reads to learn whether the hold succeeded.
    if (::write(ready, &held, 1) != 1)
        held = 0;
    // Until the test lets go (or ends).
    char ignored = 0;
    // read returns 0 once every write end is closed: when the parent's destructor closes
    // m_release, or when the parent dies. The alarm above ends the child otherwise.
    while (::read(release, &ignored, 1) > 0) {
    }
    // Marks the segment this child made for removal; it goes when the exit detaches the child.
    if (id != -1)
        ::shmctl(id, IPC_RMID, nullptr);
    ::_exit(0);
}

}

const uid_t TOtherUser::ID = 65534;

// Runs `test -r` through the same prefix, so one check covers a setpriv that cannot start, cannot
// switch ids, or runs as a user who cannot read the path.
QString TOtherUser::whyUnavailable(const QString& reachablePath)
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can act as another user");
    QStringList arguments = commandPrefix();
    const QString program = arguments.takeFirst();
    arguments << "test" << "-r" << reachablePath;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return program + QStringLiteral(" is missing");
    // A timeout, a crash and a non-zero exit all count as unavailable.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 cannot run a program as uid %2 that reaches %3").arg(program).arg(ID).arg(reachablePath);
    return {};
}

bool TOtherUser::handOver(const QString& path)
{
    const QString owner = QStringLiteral("%1:%1").arg(ID);
    // QProcess::execute returns chown's exit code, and a negative value when chown cannot start or
    // crashes; either way the result is false.
    return QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), owner, path}) == 0;
}

QString TOtherUser::takeTheTestHome(const QString& program)
{
    if (!handOver(TTestHome::root())) {
        // Without root a failed chown is expected and is only returned as the reason; as root it
        // also fails the test.
        if (::geteuid() == 0)
            ADD_FAILURE() << "the test home cannot be handed to the other user";
        return QStringLiteral("no test home of the other user");
    }
    return whyUnavailable(program);
}

QStringList TOtherUser::commandPrefix()
{
    // The real and effective ids both become 65534 and the supplementary groups are cleared, as
    // holdInChild does with system calls.
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(ID), QStringLiteral("--regid=%1").arg(ID),
        QStringLiteral("--clear-groups")};
}

THoldingProcess THoldingProcess::segment(key_t key, uid_t uid)
{
    return THoldingProcess(EKind::Segment, key, {}, uid);
}

THoldingProcess THoldingProcess::flock(const QString& path, uid_t uid)
{
    return THoldingProcess(EKind::Flock, 0, path, uid);
}

THoldingProcess::THoldingProcess(EKind kind, key_t key, const QString& path, uid_t uid)
{
    const QByteArray name = QFile::encodeName(path);
    int ready[2];
    int release[2];
    // The pipes are close-on-exec, so a launcher that a test runs later does not inherit them. If
    // either cannot be made, the object keeps m_child at -1 and m_holds false, so holds() is false
    // and the destructor does nothing.
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    m_child = ::fork();
    if (m_child == 0)
        holdInChild(kind == EKind::Segment, key, name.constData(), uid, ready[1], release[0]);
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char held = 0;
    // Blocks until the child writes its byte. If the child exits first, read returns 0 and m_holds
    // is false. A failed fork leaves m_child at -1, which also gives false.
    m_holds = m_child > 0 && ::read(ready[0], &held, 1) == 1 && held;
    ::close(ready[0]);
}

THoldingProcess::THoldingProcess(THoldingProcess&& other) noexcept
    : m_child(other.m_child)
    , m_release(other.m_release)
    , m_holds(other.m_holds)
{
    // The moved-from object neither closes the pipe nor waits, so the child is released and reaped
    // once, by the new owner.
    other.m_child = -1;
    other.m_release = -1;
}

THoldingProcess::~THoldingProcess()
{
    // Closing the release end lets the child's read loop end. waitpid then blocks until the child
    // has exited, so the segment or lock is gone when the destructor returns.
    if (m_release >= 0)
        ::close(m_release);
    if (m_child > 0) {
        int status = 0;
        ::waitpid(m_child, &status, 0);
    }
}

bool THoldingProcess::holds() const
{
    return m_holds;
}

}
