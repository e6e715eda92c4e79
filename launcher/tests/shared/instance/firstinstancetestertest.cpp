/*
 * Tests FirstInstanceTester, which decides whether a launcher is the first holder of a key in a
 * data directory. It combines a lock file, found through lockFilePath, with a System V shared
 * memory segment whose key is taken from a key file, found through keyFilePath. The cases cover
 * release on destruction, segments left by killed launchers or held by other users or builds, file
 * systems whose locks fail or behave as on NFS, another user's lock file, and symbolic links.
 * Failures surface as TSingleInstanceError, which names the path involved and the reason.
 */
#include "shared/instance/firstinstancetester.h"

#include "support/filelockanswer.h"
#include "support/messagecapture.h"
#include "support/otheruser.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSharedMemory>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

using korva::testing::setImmutable;
using korva::testing::TFileLockAnswer;
using korva::testing::THoldingProcess;
using korva::testing::TMessageCapture;
using korva::testing::TOtherUser;
using korva::testing::TTestHome;
using korva::testing::writeFile;
using shared::FirstInstanceTester;
using shared::TSingleInstanceError;

namespace {

// The same ftok key that the tests expect the tester to use for the key file's segment. ftok
// returns -1 when the file does not exist.
key_t systemKeyOf(const QString& keyFile)
{
    return ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
}

// A key is held per key and directory pair: the same key in another directory, or another key in
// the same directory, is first as well. Destroying the holder frees the key for the next tester.
TEST(FirstInstanceTester, OnlyTheFirstHolderOfAKeyInADirectoryIsTheFirstInstance)
{
    const QString directory = TTestHome::root() + "/data";
    auto first = std::make_unique<FirstInstanceTester>("launcher-test-key-a", directory);
    EXPECT_TRUE(first->isFirstInstance());
    FirstInstanceTester second("launcher-test-key-a", directory);
    EXPECT_FALSE(second.isFirstInstance());
    FirstInstanceTester otherKey("launcher-test-key-b", directory);
    EXPECT_TRUE(otherKey.isFirstInstance());
    FirstInstanceTester otherDirectory("launcher-test-key-a", TTestHome::root() + "/other-data");
    EXPECT_TRUE(otherDirectory.isFirstInstance());

    first.reset();
    FirstInstanceTester afterRelease("launcher-test-key-a", directory);
    EXPECT_TRUE(afterRelease.isFirstInstance());
}

TEST(FirstInstanceTester, SegmentLeftBehindWithoutAnyHolderIsRecovered)
{
    // What a killed launcher leaves: the key file and a segment nobody is attached to.
    const char* key = "launcher-test-key-abandoned";
    const QString directory = TTestHome::makeDirectory("data");
    const QString keyFile = FirstInstanceTester::keyFilePath(key, directory);
    QFile file(keyFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const key_t systemKey = systemKeyOf(keyFile);
    ASSERT_NE(systemKey, -1);
    // IPC_EXCL makes the test create a fresh one-byte segment that no process is attached to. The
    // second tester is then refused, which shows that the first one took over the abandoned
    // segment.
    const int id = ::shmget(systemKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(id, -1);

    FirstInstanceTester tester(key, directory);
    EXPECT_TRUE(tester.isFirstInstance());
    FirstInstanceTester second(key, directory);
    EXPECT_FALSE(second.isFirstInstance());
}

// What stands under the segment's key when a launcher starts on a data directory that
// no launcher of this build holds.
enum class ESegmentUnderTheKey
{
    AttachedOfAnotherUser,
    AttachedOfAnEarlierBuildOfThisUser,
    // Another data directory's launcher, whose key file shares this one's inode bits.
    OfThisBuildOnAnotherDirectory,
};

// One row of the table: what holds the key, whether locks fail, and whether the launcher is still
// expected to start first.
struct TSegmentCase
{
    std::string name;
    ESegmentUnderTheKey segment;
    // The file system cannot lock: the segment decides alone.
    bool withoutLocks;
    bool startsFirst;
};

// Makes gtest print a parameter by its name, not as raw bytes.
void PrintTo(const TSegmentCase& segmentCase, std::ostream* stream)
{
    *stream << segmentCase.name;
}

class FirstInstanceTesterSegmentTest : public ::testing::TestWithParam<TSegmentCase>
{
};

// A live segment of another user never refuses the start. A live segment of this user held by an
// earlier build always refuses. This build's segment on another directory refuses only when locks
// fail and the segment has to decide alone.
TEST_P(FirstInstanceTesterSegmentTest, OnlyALiveSegmentOfThisUserRefusesTheStartAndOfThisBuildOnlyWithoutLocks)
{
    // Lives until the test ends, so the tester at the end is built while locks still fail.
    std::optional<TFileLockAnswer> answer;
    if (GetParam().withoutLocks)
        answer.emplace(TFileLockAnswer::failing(ENOLCK));
    const char* key = "launcher-test-key-segment";
    const QString directory = TTestHome::makeDirectory("data");
    const QString keyFile = FirstInstanceTester::keyFilePath(key, directory);
    std::optional<THoldingProcess> holder;
    std::unique_ptr<FirstInstanceTester> otherLauncher;
    switch (GetParam().segment) {
    case ESegmentUnderTheKey::AttachedOfAnotherUser:
    case ESegmentUnderTheKey::AttachedOfAnEarlierBuildOfThisUser: {
        // Running a process as another user needs root, so other users skip this case.
        if (::geteuid() != 0 && GetParam().segment == ESegmentUnderTheKey::AttachedOfAnotherUser)
            GTEST_SKIP() << "only root can run a process of another user";
        writeFile(keyFile, {});
        // The holding process attaches to the segment under the same ftok key as the key file,
        // owned by either the other user or this one.
        const uid_t owner = GetParam().segment == ESegmentUnderTheKey::AttachedOfAnotherUser ? TOtherUser::ID : ::geteuid();
        holder.emplace(THoldingProcess::segment(systemKeyOf(keyFile), owner));
        ASSERT_TRUE(holder->holds());
        break;
    }
    case ESegmentUnderTheKey::OfThisBuildOnAnotherDirectory: {
        const QString otherDirectory = TTestHome::makeDirectory("other-data");
        otherLauncher = std::make_unique<FirstInstanceTester>(key, otherDirectory);
        ASSERT_TRUE(otherLauncher->isFirstInstance());
        // One inode for both key files, so that both keys are the same.
        ASSERT_EQ(::link(QFile::encodeName(FirstInstanceTester::keyFilePath(key, otherDirectory)).constData(),
                      QFile::encodeName(keyFile).constData()),
            0);
        break;
    }
    }

    // Built after the setup so that it meets whatever now stands under the key.
    FirstInstanceTester tester(key, directory);
    EXPECT_EQ(tester.isFirstInstance(), GetParam().startsFirst);
}

// The name generator uses each case's name, so the reported test names are readable.
INSTANTIATE_TEST_SUITE_P(Cases, FirstInstanceTesterSegmentTest,
    ::testing::ValuesIn(std::vector<TSegmentCase> {
        {"AttachedOfAnotherUser", ESegmentUnderTheKey::AttachedOfAnotherUser, false, true},
        {"AttachedOfAnEarlierBuildOfThisUser", ESegmentUnderTheKey::AttachedOfAnEarlierBuildOfThisUser, false, false},
        {"OfThisBuildOnAnotherDirectory", ESegmentUnderTheKey::OfThisBuildOnAnotherDirectory, false, true},
        {"AttachedOfAnotherUserWithoutLocks", ESegmentUnderTheKey::AttachedOfAnotherUser, true, true},
        {"AttachedOfAnEarlierBuildOfThisUserWithoutLocks", ESegmentUnderTheKey::AttachedOfAnEarlierBuildOfThisUser, true, false},
        // The rare collision of two data directories' keys refuses where nothing can lock.
        {"OfThisBuildOnAnotherDirectoryWithoutLocks", ESegmentUnderTheKey::OfThisBuildOnAnotherDirectory, true, false},
    }),
    [](const ::testing::TestParamInfo<TSegmentCase>& info) { return info.param.name; });

TEST(FirstInstanceTester, ASegmentUnderTheKeyOfAKeyFileThatHasGoneDoesNotDecide)
{
    // The key is 16 bits of the key file's inode: a segment of a launcher on another
    // directory, live or left by a kill, stands under the key that a new key file gets
    // when the file system hands out the inode of a removed one, as ext4 does at once.
    const char* key = "launcher-test-key-reused";
    for (const bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached" : "left by a kill");
        bool reused = false;
        // A new key file is not sure to get the removed inode, so each attempt uses a new
        // directory, and the test stops at the first reuse or after 20 tries.
        for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
            const QString directory = TTestHome::makeDirectory(QStringLiteral("data-%1").arg(attempt));
            const QString keyFile = FirstInstanceTester::keyFilePath(key, directory);
            // The files that the tester makes before its key file, so that the key file is
            // the first new one.
            writeFile(FirstInstanceTester::lockFilePath(key, directory), {});
            writeFile(keyFile + ".lock", {});
            writeFile(keyFile, {});
            const key_t systemKey = systemKeyOf(keyFile);
            std::optional<THoldingProcess> holder;
            int leftId = -1;
            if (attached) {
                holder.emplace(THoldingProcess::segment(systemKey, ::geteuid()));
                ASSERT_TRUE(holder->holds());
            } else {
                leftId = ::shmget(systemKey, 1, IPC_CREAT | IPC_EXCL | 0600);
                ASSERT_NE(leftId, -1);
            }
            // Removing the key file frees its inode while the segment stays under the old key.
            ASSERT_TRUE(QFile::remove(keyFile));

            FirstInstanceTester tester(key, directory);
            // Only when the tester's new key file hashes to the old key does the old segment stand
            // under the key. Only then must it not keep the launcher from starting.
            reused = systemKeyOf(keyFile) == systemKey;
            if (reused) {
                EXPECT_TRUE(tester.isFirstInstance());
            }
            // Removes the segment left for the kill case, so it does not outlast the attempt.
            if (leftId != -1)
                ::shmctl(leftId, IPC_RMID, nullptr);
        }
        // GTEST_SKIP returns from the test, so a pass with no reuse also drops any later pass.
        if (!reused)
            GTEST_SKIP() << "the file system gave no new file the inode of a removed one";
    }
}

// How a lock file of another user stands in the launcher's own data directory.
enum class EOtherUsersLockFile
{
    HeldByNobody,
    HeldByALiveProcess,
    // Opened read-only, since not even root may write it, on NFS: whether anybody
    // holds it cannot be tested, and since the flag keeps it from being renamed aside,
    // the test cannot be made.
    UntestableAndImmutable,
};

// One row of the table for another user's lock file.
struct TOtherUsersLockFileCase
{
    std::string name;
    EOtherUsersLockFile file;
};

void PrintTo(const TOtherUsersLockFileCase& lockFileCase, std::ostream* stream)
{
    *stream << lockFileCase.name;
}

class FirstInstanceTesterOtherUsersLockFileTest : public ::testing::TestWithParam<TOtherUsersLockFileCase>
{
protected:
    // An immutable file cannot be deleted, so the flag is cleared for the test directory to be
    // removable afterwards.
    ~FirstInstanceTesterOtherUsersLockFileTest() override { setImmutable(lockFile, false); }

    // Members are set up in declaration order, and lockFile depends on key and directory being set
    // up first.
    const char* key = "launcher-test-key-owner";
    const QString directory = TTestHome::makeDirectory("data");
    const QString lockFile = FirstInstanceTester::lockFilePath(key, directory);
};

TEST_P(FirstInstanceTesterOtherUsersLockFileTest, ALockFileOfAnotherUserIsReplacedOnlyWhenNobodyHoldsIt)
{
    // Only root can give a file to another user and run a process as that user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user and run a process of it";
    const EOtherUsersLockFile file = GetParam().file;
    // A umask that would hide the lock file from other users.
    struct TUmask
    {
        ~TUmask() { ::umask(before); }
        const mode_t before = ::umask(077);
    } umask;
    writeFile(lockFile, {});
    // Gives the empty lock file to the other user, so it is not this process's file.
    ASSERT_EQ(::chown(QFile::encodeName(lockFile).constData(), TOtherUser::ID, TOtherUser::ID), 0);
    std::optional<THoldingProcess> holder;
    std::optional<TFileLockAnswer> answer;
    switch (file) {
    case EOtherUsersLockFile::HeldByNobody:
        break;
    case EOtherUsersLockFile::HeldByALiveProcess:
        holder.emplace(THoldingProcess::flock(lockFile, TOtherUser::ID));
        ASSERT_TRUE(holder->holds());
        break;
    case EOtherUsersLockFile::UntestableAndImmutable:
        if (!setImmutable(lockFile, true))
            GTEST_SKIP() << "the file system cannot make a file immutable";
        answer.emplace(TFileLockAnswer::nfs());
        break;
    }

    // An immutable file that cannot be tested can be neither used nor renamed aside, so
    // constructing the tester throws. The error names the lock file and carries the EPERM text.
    if (file == EOtherUsersLockFile::UntestableAndImmutable) {
        try {
            FirstInstanceTester tester(key, directory);
            ADD_FAILURE() << "no error; first instance: " << tester.isFirstInstance();
        } catch (const TSingleInstanceError& error) {
            EXPECT_EQ(error.filePath(), lockFile);
            EXPECT_STREQ(error.what(), "the lock file of another user is in the way and cannot be renamed aside: Operation not permitted");
        }
        return;
    }
    FirstInstanceTester tester(key, directory);
    const bool held = file == EOtherUsersLockFile::HeldByALiveProcess;
    EXPECT_EQ(tester.isFirstInstance(), !held);
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(lockFile).constData(), &status), 0);
    // A lock file nobody holds is replaced by one owned by this user with mode 0644, although the
    // 077 umask alone would give 0600. A file that is held keeps its owner, and the start is
    // refused.
    EXPECT_EQ(status.st_uid, held ? TOtherUser::ID : ::geteuid());
    if (!held) {
        EXPECT_EQ(status.st_mode & 07777, 0644u);
        // A start now is a second instance: the new file is the one held.
        EXPECT_FALSE(FirstInstanceTester(key, directory).isFirstInstance());
        // After the replacement, no entry with ".replaced" in its name remains in the directory.
        EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(".replaced"),
            QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstInstanceTesterOtherUsersLockFileTest,
    ::testing::ValuesIn(std::vector<TOtherUsersLockFileCase> {
        {"HeldByNobody", EOtherUsersLockFile::HeldByNobody},
        {"HeldByALiveProcess", EOtherUsersLockFile::HeldByALiveProcess},
        {"UntestableAndImmutable", EOtherUsersLockFile::UntestableAndImmutable},
    }),
    [](const ::testing::TestParamInfo<TOtherUsersLockFileCase>& info) { return info.param.name; });

// How the lock calls answer on the file systems that the launcher's data directory may
// lie on: an errno that every lock fails with, or NFS, where an exclusive lock needs a
// descriptor open for writing.
constexpr int NFS = -1;

// One row of the table: the lock answer to simulate and the warning reason expected for it.
struct TLockAnswerCase
{
    std::string name;
    int answer;
    // The warning's reason where the file system cannot lock; empty where it can.
    QString reason;
};

void PrintTo(const TLockAnswerCase& answerCase, std::ostream* stream)
{
    *stream << answerCase.name;
}

class FirstInstanceTesterLockAnswerTest : public ::testing::TestWithParam<TLockAnswerCase>
{
};

// When every lock fails, the first launcher still starts and warns once about the lock file with
// the strerror text, and a second is refused by the segment alone. The NFS behaviour starts
// without any warning. After release, a new tester starts first again.
TEST_P(FirstInstanceTesterLockAnswerTest, TheFirstStartsAndOneBesideItIsRefusedByTheLockOrElseByTheSegment)
{
    const char* key = "launcher-test-key-answer";
    const QString directory = TTestHome::makeDirectory("data");
    const TLockAnswerCase& answerCase = GetParam();
    // Held for the whole test, so every tester below meets the same lock answer.
    const TFileLockAnswer answer = answerCase.answer == NFS ? TFileLockAnswer::nfs() : TFileLockAnswer::failing(answerCase.answer);
    const TMessageCapture capture;

    auto first = std::make_unique<FirstInstanceTester>(key, directory);
    EXPECT_TRUE(first->isFirstInstance());
    // Keeps only the warnings that mention this test's lock file.
    const QStringList warnings = capture.messages(QtWarningMsg).filter(FirstInstanceTester::lockFilePath(key, directory));
    if (answerCase.reason.isEmpty()) {
        EXPECT_EQ(warnings, QStringList());
    } else {
        // On failure, prints all captured messages to show what was logged instead.
        ASSERT_EQ(warnings.size(), 1) << capture.messages().join('\n').toStdString();
        EXPECT_TRUE(warnings.first().contains(answerCase.reason)) << warnings.first().toStdString();
    }
    EXPECT_FALSE(FirstInstanceTester(key, directory).isFirstInstance());

    first.reset();
    EXPECT_TRUE(FirstInstanceTester(key, directory).isFirstInstance());
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstInstanceTesterLockAnswerTest,
    ::testing::ValuesIn(std::vector<TLockAnswerCase> {
        {"Nfs", NFS, {}},
        {"NoLocksAvailable", ENOLCK, "No locks available"},
        {"OperationNotSupported", EOPNOTSUPP, "Operation not supported"},
        {"FunctionNotImplemented", ENOSYS, "Function not implemented"},
        {"BadDescriptorOpenForWriting", EBADF, "Bad file descriptor"},
    }),
    [](const ::testing::TestParamInfo<TLockAnswerCase>& info) { return info.param.name; });

// EINVAL is not among the lock answers that are tolerated, so construction throws, naming the lock
// file and the plain strerror text.
TEST(FirstInstanceTester, AnyOtherErrorOfTheLockNamesTheFileAndTheReason)
{
    const char* key = "launcher-test-key-lock-error";
    const QString directory = TTestHome::makeDirectory("data");
    const TFileLockAnswer answer = TFileLockAnswer::failing(EINVAL);
    try {
        FirstInstanceTester tester(key, directory);
        ADD_FAILURE() << "no error; first instance: " << tester.isFirstInstance();
    } catch (const TSingleInstanceError& error) {
        EXPECT_EQ(error.filePath(), FirstInstanceTester::lockFilePath(key, directory));
        EXPECT_STREQ(error.what(), "Invalid argument");
    }
}

// A regular file where a parent directory belongs makes creating the directory fail with ENOTDIR.
// The error names the directory it wanted, not the file in its way, and marks it as
// MissingDirectory.
TEST(FirstInstanceTester, ADirectoryThatCannotBeMadeNamesItselfAndTheReason)
{
    // A file where a parent belongs; a parent that cannot be written answers the same way
    // with "Permission denied", which only a user other than root meets.
    const QString notADirectory = TTestHome::makeDirectory("data") + "/not-a-directory";
    writeFile(notADirectory, {});
    const QString directory = notADirectory + "/Brennik GmbH/Quillon Online";
    try {
        FirstInstanceTester tester("launcher-test-key-directory", directory);
        ADD_FAILURE() << "no error; first instance: " << tester.isFirstInstance();
    } catch (const TSingleInstanceError& error) {
        EXPECT_EQ(error.filePath(), directory);
        EXPECT_EQ(error.pathKind(), TSingleInstanceError::EPathKind::MissingDirectory);
        EXPECT_STREQ(error.what(), "Not a directory");
    }
}

// What stands where a file of the test belongs, and which file the error then names.
struct TLockFailureCase
{
    std::string name;
    // Prepares the directory; false when the machine cannot (the reason in skip).
    std::function<bool(const QString& directory, const QString& outside, std::string& skip)> prepare;
    // True when the error is expected to name the key file, false for the lock file.
    bool namesTheKeyFile;
    std::string reason;
};

void PrintTo(const TLockFailureCase& failureCase, std::ostream* stream)
{
    *stream << failureCase.name;
}

class FirstInstanceTesterLockFailureTest : public ::testing::TestWithParam<TLockFailureCase>
{
protected:
    // Clears the immutable flag that the ReadOnlyDirectory case sets, so the directory can be
    // removed afterwards.
    ~FirstInstanceTesterLockFailureTest() override { setImmutable(directory, false); }

    const char* key = "launcher-test-key-failure";
    QString directory = TTestHome::makeDirectory("data");
};

// Every case makes construction throw, naming the expected file and reason, and the link target
// outside must still not exist afterwards.
TEST_P(FirstInstanceTesterLockFailureTest, TheErrorNamesTheFileAndTheReasonAndNothingIsMadeThroughALink)
{
    const QString outside = TTestHome::makeDirectory("outside") + "/target";
    std::string skip;
    if (!GetParam().prepare(directory, outside, skip))
        GTEST_SKIP() << skip;
    const QString expectedFile = GetParam().namesTheKeyFile ? FirstInstanceTester::keyFilePath(key, directory)
                                                            : FirstInstanceTester::lockFilePath(key, directory);
    try {
        FirstInstanceTester tester(key, directory);
        ADD_FAILURE() << "no error; first instance: " << tester.isFirstInstance();
    } catch (const TSingleInstanceError& error) {
        EXPECT_EQ(error.filePath(), expectedFile);
        EXPECT_EQ(error.what(), GetParam().reason);
    }
    EXPECT_FALSE(QFileInfo::exists(outside));
}

bool linkTo(const QString& link, const QString& target)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstInstanceTesterLockFailureTest,
    ::testing::ValuesIn(std::vector<TLockFailureCase> {
        {"DanglingLinkWhereTheLockFileBelongs",
            [](const QString& directory, const QString& outside, std::string&) {
                // The lambdas cannot reach the fixture's key, so they repeat its text, which has
                // to stay equal to the fixture's key member.
                return linkTo(FirstInstanceTester::lockFilePath("launcher-test-key-failure", directory), outside);
            },
            false, "a symbolic link stands where the file belongs"},
        {"DirectoryWhereTheLockFileBelongs",
            [](const QString& directory, const QString&, std::string&) {
                return QDir().mkpath(FirstInstanceTester::lockFilePath("launcher-test-key-failure", directory));
            },
            false, "Is a directory"},
        {"ReadOnlyDirectory",
            [](const QString& directory, const QString&, std::string& skip) {
                skip = "the file system or this user cannot make a directory immutable";
                // In an immutable directory no file can be created, and the failure carries
                // EPERM's text.
                return setImmutable(directory, true);
            },
            false, "Operation not permitted"},
        {"DanglingLinkWhereTheKeyFileBelongs",
            [](const QString& directory, const QString& outside, std::string&) {
                return linkTo(FirstInstanceTester::keyFilePath("launcher-test-key-failure", directory), outside);
            },
            true, "QSharedMemory::SharedMemoryError(" + std::to_string(QSharedMemory::NotFound) + ")"},
    }),
    [](const ::testing::TestParamInfo<TLockFailureCase>& info) { return info.param.name; });

// A link named after the key file with ".lock" appended, pointing outside, does not stop the
// start, and nothing is created at the link's target.
TEST(FirstInstanceTester, TheLockOfEarlierBuildsIsNeverTakenThroughALink)
{
    const char* key = "launcher-test-key-old-lock";
    const QString directory = TTestHome::makeDirectory("data");
    const QString outside = TTestHome::makeDirectory("outside") + "/target";
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                  QFile::encodeName(FirstInstanceTester::keyFilePath(key, directory) + ".lock").constData()),
        0);

    FirstInstanceTester tester(key, directory);
    EXPECT_TRUE(tester.isFirstInstance());
    EXPECT_FALSE(QFileInfo::exists(outside));
}

// A child started while the lock is held does not keep it alive. Once the first tester is
// destroyed, a new one is first even though the child still runs.
TEST(FirstInstanceTester, AChildProcessDoesNotInheritTheLock)
{
    const char* key = "launcher-test-key-inherit";
    const QString directory = TTestHome::makeDirectory("data");
    auto first = std::make_unique<FirstInstanceTester>(key, directory);
    ASSERT_TRUE(first->isFirstInstance());
    // As the client that a launcher starts outlives it.
    QProcess child;
    child.start("sleep", {"60"});
    ASSERT_TRUE(child.waitForStarted());

    first.reset();
    FirstInstanceTester next(key, directory);
    EXPECT_TRUE(next.isFirstInstance());
    // Stops the child so that no process outlives the test.
    child.kill();
    child.waitForFinished();
}

}
