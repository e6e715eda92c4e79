/*
 * Checks how tryExclusiveFileLock classifies an attempt to lock a file exclusively. It checks the
 * outcome, whether the attempt fell back to a read-only descriptor, and the errno it reports. A
 * descriptor, close-on-exec, must come back only when the lock is taken. A parameterised table
 * crosses the way the lock calls answer, set by a TFileLockAnswer kept alive for the attempt, with
 * the state the file is prepared in; the fixture undoes that preparation afterwards.
 */
#include "shared/system/filelock.h"

#include "support/filelockanswer.h"
#include "support/otheruser.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using korva::testing::setImmutable;
using korva::testing::TFileLockAnswer;
using korva::testing::TOtherUser;
using korva::testing::TTestHome;
using korva::testing::writeFile;
using shared::EFileLockOutcome;
using shared::TFileLockAttempt;
using shared::tryExclusiveFileLock;

namespace {

// How the lock calls answer: as flock(2) on a local disk, as on NFS, or always failing.
constexpr int LOCAL = 0;
// -1 is never an errno value, so any other nonzero answer is the errno that the lock calls fail
// with.
constexpr int NFS = -1;

enum class EFile
{
    Missing,
    // Held by another open, as a running launcher holds it.
    HeldByAnotherOpen,
    // One that this user cannot open for writing, as a file of another owner: root is
    // kept from it by the immutable flag.
    OpenOnlyForReading,
};

// readOnly and error are what the attempt must report; error is 0 where no errno is expected.
struct TLockCase
{
    std::string name;
    int answer;
    EFile file;
    EFileLockOutcome outcome;
    bool readOnly;
    int error;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TLockCase& lockCase, std::ostream* stream)
{
    *stream << lockCase.name;
}

class FileLockTest : public ::testing::TestWithParam<TLockCase>
{
protected:
    // Undoes the preparation: the immutable flag is cleared and the holder's descriptor is closed,
    // which drops its lock.
    ~FileLockTest() override
    {
        if (m_immutable)
            setImmutable(path, false);
        if (m_holder >= 0)
            ::close(m_holder);
    }

    // False when this machine cannot lay the file out.
    bool prepare(EFile file)
    {
        switch (file) {
        case EFile::Missing:
            return true;
        case EFile::HeldByAnotherOpen:
            m_holder = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            // flock locks belong to the open file description, so the attempt's own open of the
            // same path conflicts even inside this process.
            return m_holder >= 0 && ::flock(m_holder, LOCK_EX | LOCK_NB) == 0;
        case EFile::OpenOnlyForReading:
            writeFile(path, {});
            // A non-root user is kept out by mode 0444 alone; root ignores the mode, so the file
            // goes to another owner and is made immutable.
            if (::geteuid() != 0)
                return ::chmod(QFile::encodeName(path).constData(), 0444) == 0;
            m_immutable = ::chown(QFile::encodeName(path).constData(), TOtherUser::ID, TOtherUser::ID) == 0 && setImmutable(path, true);
            return m_immutable;
        }
        // Reached only for a value outside the enumeration.
        return false;
    }

    const QString path = TTestHome::makeDirectory("locks") + "/file.lock";

private:
    int m_holder = -1;
    bool m_immutable = false;
};

TEST_P(FileLockTest, TellsTakenHeldAndTheFileSystemsThatCannotLockOrCannotTestApart)
{
    const TLockCase& lockCase = GetParam();
    if (!prepare(lockCase.file))
        GTEST_SKIP() << "the file system cannot make a file immutable";
    // Left empty for LOCAL, so the lock calls answer as the real file system does.
    std::optional<TFileLockAnswer> answer;
    if (lockCase.answer == NFS)
        answer.emplace(TFileLockAnswer::nfs());
    else if (lockCase.answer != LOCAL)
        answer.emplace(TFileLockAnswer::failing(lockCase.answer));

    const TFileLockAttempt attempt = tryExclusiveFileLock(path, 0644);
    EXPECT_EQ(attempt.outcome, lockCase.outcome);
    EXPECT_EQ(attempt.readOnly, lockCase.readOnly);
    EXPECT_EQ(attempt.error, lockCase.error) << std::strerror(attempt.error);
    // A descriptor is returned exactly when the lock was taken.
    EXPECT_EQ(attempt.descriptor >= 0, lockCase.outcome == EFileLockOutcome::Taken);
    if (attempt.descriptor >= 0) {
        // Never inherited by a child process.
        EXPECT_TRUE(::fcntl(attempt.descriptor, F_GETFD) & FD_CLOEXEC);
        ::close(attempt.descriptor);
    }
}

// Local flock grants an exclusive lock on a read-only descriptor, so that case is Taken. On NFS
// the same attempt gets EBADF and cannot tell, hence Untestable, while EBADF on a writable
// descriptor means the file system cannot lock. ENOLCK, EOPNOTSUPP and ENOSYS mean Unsupported,
// and any other errno means Failed.
INSTANTIATE_TEST_SUITE_P(Cases, FileLockTest,
    ::testing::ValuesIn(std::vector<TLockCase> {
        {"LocalDisk", LOCAL, EFile::Missing, EFileLockOutcome::Taken, false, 0},
        // An exclusive lock needs a descriptor open for writing.
        {"Nfs", NFS, EFile::Missing, EFileLockOutcome::Taken, false, 0},
        {"HeldByAnotherOpen", LOCAL, EFile::HeldByAnotherOpen, EFileLockOutcome::Held, false, EWOULDBLOCK},
        {"HeldByAnotherOpenOnNfs", NFS, EFile::HeldByAnotherOpen, EFileLockOutcome::Held, false, EWOULDBLOCK},
        {"OpenOnlyForReading", LOCAL, EFile::OpenOnlyForReading, EFileLockOutcome::Taken, true, 0},
        {"OpenOnlyForReadingOnNfs", NFS, EFile::OpenOnlyForReading, EFileLockOutcome::Untestable, true, EBADF},
        // NFS without a reachable lock manager.
        {"NoLocksAvailable", ENOLCK, EFile::Missing, EFileLockOutcome::Unsupported, false, ENOLCK},
        {"NoLocksAvailableOpenOnlyForReading", ENOLCK, EFile::OpenOnlyForReading, EFileLockOutcome::Unsupported, true, ENOLCK},
        {"OperationNotSupported", EOPNOTSUPP, EFile::Missing, EFileLockOutcome::Unsupported, false, EOPNOTSUPP},
        {"FunctionNotImplemented", ENOSYS, EFile::Missing, EFileLockOutcome::Unsupported, false, ENOSYS},
        {"BadDescriptorOpenForWriting", EBADF, EFile::Missing, EFileLockOutcome::Unsupported, false, EBADF},
        {"AnyOtherError", EINVAL, EFile::Missing, EFileLockOutcome::Failed, false, EINVAL},
    }),
    [](const ::testing::TestParamInfo<TLockCase>& info) { return info.param.name; });

TEST(FileLock, AFileThatCannotBeMadeFailsToOpenWithTheReasonOfTheWrite)
{
    // A directory that cannot be written: no read-only open makes the file either.
    const QString directory = TTestHome::makeDirectory("locked-directory");
    if (!setImmutable(directory, true))
        GTEST_SKIP() << "the file system cannot make a directory immutable";
    const TFileLockAttempt attempt = tryExclusiveFileLock(directory + "/file.lock", 0644);
    // Cleared right after the attempt, before any expectation is checked.
    setImmutable(directory, false);
    EXPECT_EQ(attempt.outcome, EFileLockOutcome::OpenFailed);
    // When both opens fail, the error kept is the one from the writable open.
    EXPECT_EQ(attempt.error, EPERM) << "not the read-only open's ENOENT";
}

}
