#pragma once

#include <QString>
#include <QStringList>

#include <sys/ipc.h>
#include <sys/types.h>

namespace korva::testing {

// Another local user for tests that run as root, as CI does: the uid and gid 65534.
class TOtherUser
{
public:
    static const uid_t ID;

    // Why this process cannot act as the other user, or run a program as it below the
    // path (which the other user must be able to reach); empty when it can.
    static QString whyUnavailable(const QString& reachablePath);
    // Hands the directory and everything below it to the other user.
    static bool handOver(const QString& path);
    // Hands the test home to the other user, so that it can run the program there; why it
    // cannot, or empty. As root a home that cannot be handed over fails the test.
    static QString takeTheTestHome(const QString& program);
    // Put in front of a program's command line, runs it as the other user.
    static QStringList commandPrefix();
};

// A child process that holds something for as long as this object lives, as a process
// of the given user would: a one-byte System V segment it is attached to, or an
// exclusive flock on an existing file. The child does nothing else: the kernel made
// the segment's byte zero, as an earlier launcher build leaves it.
class THoldingProcess
{
public:
    static THoldingProcess segment(key_t key, uid_t uid);
    static THoldingProcess flock(const QString& path, uid_t uid);
    // Ends the child; a segment it made goes with it.
    ~THoldingProcess();
    THoldingProcess(THoldingProcess&& other) noexcept;
    THoldingProcess(const THoldingProcess&) = delete;
    THoldingProcess& operator=(const THoldingProcess&) = delete;
    THoldingProcess& operator=(THoldingProcess&&) = delete;

    // Whether the child got hold of it.
    bool holds() const;

private:
    enum class EKind
    {
        Segment,
        Flock,
    };
    THoldingProcess(EKind kind, key_t key, const QString& path, uid_t uid);

    pid_t m_child = -1;
    int m_release = -1;
    bool m_holds = false;
};

}
