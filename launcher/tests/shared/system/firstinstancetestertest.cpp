/*
 * Tests FirstInstanceTester, which decides from a key and a data directory whether this process is
 * the first launcher instance. It relies on a lock file and on a key file whose System V shared
 * memory key comes from ftok. Tests build the situations a launcher meets: testers held and
 * released in one process, segments left without a holder, segments of another user or another
 * directory, key files that reuse a removed inode, and lock files of another user. They also cover
 * broken paths where construction must throw TSingleInstanceError naming the file and the reason.
 * Helper processes from support code stand for other launchers, and cases that need root or
 * special file systems skip without them.
 */
#include "shared/system/firstinstancetester.h"

#include "support/otheruser.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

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
using korva::testing::THoldingProcess;
using korva::testing::TOtherUser;
using korva::testing::TTestHome;
using korva::testing::writeFile;
using shared::FirstInstanceTester;
using shared::TSingleInstanceError;

namespace {

// Derives the key with project id 'Q', which must match the tester's own derivation for the test
// to meet the same segment. Returns -1 when the file is missing.
key_t systemKeyOf(const QString& keyFile)
{
    return ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
}

TEST(FirstInstanceTester, OnlyTheFirstHolderOfAKeyInADirectoryIsTheFirstInstance)
{
    const QString directory = TTestHome::root() + "/data";
    // Held through a unique_ptr so that reset can release it partway through the test.
    auto first = std::make_unique<FirstInstanceTester>("launcher-test-key-a", directory);
    EXPECT_TRUE(first->isFirstInstance());
    FirstInstanceTester second("launcher-test-key-a", directory);
    EXPECT_FALSE(second.isFirstInstance());
    FirstInstanceTester otherKey("launcher-test-key-b", directory);
    EXPECT_TRUE(otherKey.isFirstInstance());
    FirstInstanceTester otherDirectory("launcher-test-key-a", TTestHome::root() + "/other-data");
    // A different directory is independent even with the same key.
    EXPECT_TRUE(otherDirectory.isFirstInstance());

    // Destroying the first tester releases the claim, so the next one starts first.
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
    // A one-byte segment that nobody is attached to. IPC_EXCL makes this fail if the key is
    // already taken.
    const int id = ::shmget(systemKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(id, -1);

    FirstInstanceTester tester(key, directory);
    // The abandoned segment must not block the start, and the new holder then blocks a second one.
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

struct TSegmentCase
{
    std::string name;
    ESegmentUnderTheKey segment;
    bool startsFirst;
};

// Lets GoogleTest print the case's name in failure messages instead of raw bytes.
void PrintTo(const TSegmentCase& segmentCase, std::ostream* stream)
{
    *stream << segmentCase.name;
}

class FirstInstanceTesterSegmentTest : public ::testing::TestWithParam<TSegmentCase>
{
};

TEST_P(FirstInstanceTesterSegmentTest, OnlyALiveSegmentOfAnEarlierBuildOfThisUserRefusesTheStart)
{
    const char* key = "launcher-test-key-segment";
    const QString directory = TTestHome::makeDirectory("data");
    const QString keyFile = FirstInstanceTester::keyFilePath(key, directory);
    // Held in optionals until the test ends, so the segment or the other launcher stays alive
    // while the tester decides.
    std::optional<THoldingProcess> holder;
    std::unique_ptr<FirstInstanceTester> otherLauncher;
    switch (GetParam().segment) {
    case ESegmentUnderTheKey::AttachedOfAnotherUser:
    case ESegmentUnderTheKey::AttachedOfAnEarlierBuildOfThisUser: {
        // Only the other-user case needs root; the same-user case runs for anyone.
        if (::geteuid() != 0 && GetParam().segment == ESegmentUnderTheKey::AttachedOfAnotherUser)
            GTEST_SKIP() << "only root can run a process of another user";
        writeFile(keyFile, {});
        // TOtherUser::ID for a segment of another user; otherwise the test's own user, standing
        // for an earlier build.
        const uid_t owner = GetParam().segment == ESegmentUnderTheKey::AttachedOfAnotherUser ? TOtherUser::ID : ::geteuid();
        holder.emplace(THoldingProcess::segment(systemKeyOf(keyFile), owner));
        ASSERT_TRUE(holder->holds());
        break;
    }
    case ESegmentUnderTheKey::OfThisBuildOnAnotherDirectory: {
        const QString otherDirectory = TTestHome::makeDirectory("other-data");
        // It must be first on its own directory before its key file is shared.
        otherLauncher = std::make_unique<FirstInstanceTester>(key, otherDirectory);
        ASSERT_TRUE(otherLauncher->isFirstInstance());
        // One inode for both key files, so that both keys are the same.
        ASSERT_EQ(::link(QFile::encodeName(FirstInstanceTester::keyFilePath(key, otherDirectory)).constData(),
                      QFile::encodeName(keyFile).constData()),
            0);
        break;
    }
    }

    FirstInstanceTester tester(key, directory);
    // Only a live segment of an earlier build of this user refuses the start; startsFirst carries
    // the expected result.
    EXPECT_EQ(tester.isFirstInstance(), GetParam().startsFirst);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstInstanceTesterSegmentTest,
    ::testing::ValuesIn(std::vector<TSegmentCase> {
        {"AttachedOfAnotherUser", ESegmentUnderTheKey::AttachedOfAnotherUser, true},
        {"AttachedOfAnEarlierBuildOfThisUser", ESegmentUnderTheKey::AttachedOfAnEarlierBuildOfThisUser, false},
        {"OfThisBuildOnAnotherDirectory", ESegmentUnderTheKey::OfThisBuildOnAnotherDirectory, true},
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
        // Tries up to 20 fresh directories until the re-created key file gets the same ftok key as
        // the removed one.
        for (int attempt = 0; attempt < 20 && !reused; ++attempt) {
            const QString directory = TTestHome::makeDirectory(QStringLiteral("data-%1").arg(attempt));
            const QString keyFile = FirstInstanceTester::keyFilePath(key, directory);
            // The files that the tester makes before its key file, so that the key file is
            // the first new one.
            writeFile(FirstInstanceTester::lockFilePath(key, directory), {});
            writeFile(keyFile + ".lock", {});
            writeFile(keyFile, {});
            // Taken while the file exists, so later it can be compared with the key of the file
            // the tester makes.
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
            // Removing the key file frees its inode for the tester's new key file.
            ASSERT_TRUE(QFile::remove(keyFile));

            FirstInstanceTester tester(key, directory);
            // Only when the key matches does a segment stand under it. Attempts without a match
            // prove nothing and go round again.
            reused = systemKeyOf(keyFile) == systemKey;
            if (reused) {
                EXPECT_TRUE(tester.isFirstInstance());
            }
            // The leftover segment is removed each attempt, so the next attempt starts without it.
            if (leftId != -1)
                ::shmctl(leftId, IPC_RMID, nullptr);
        }
        if (!reused)
            GTEST_SKIP() << "the file system gave no new file the inode of a removed one";
    }
}

TEST(FirstInstanceTester, ALockFileOfAnotherUserIsReplacedOnlyWhenNobodyHoldsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user and run a process of it";
    const char* key = "launcher-test-key-owner";
    // A umask that would hide the lock file from other users.
    struct TUmask
    {
        ~TUmask() { ::umask(before); }
        // umask returns the previous mask, which is saved here and put back by the destructor when
        // the test ends.
        const mode_t before = ::umask(077);
    } umask;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held by a live process" : "held by nobody");
        const QString directory = TTestHome::makeDirectory("data");
        const QString lockFile = FirstInstanceTester::lockFilePath(key, directory);
        writeFile(lockFile, {});
        ASSERT_EQ(::chown(QFile::encodeName(lockFile).constData(), TOtherUser::ID, TOtherUser::ID), 0);
        std::optional<THoldingProcess> holder;
        if (held) {
            holder.emplace(THoldingProcess::flock(lockFile, TOtherUser::ID));
            ASSERT_TRUE(holder->holds());
        }

        FirstInstanceTester tester(key, directory);
        // A lock file that nobody holds is taken over; a held one makes this start a second
        // instance.
        EXPECT_EQ(tester.isFirstInstance(), !held);
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(lockFile).constData(), &status), 0);
        EXPECT_EQ(status.st_uid, held ? TOtherUser::ID : ::geteuid());
        if (!held) {
            // 0644 despite the 077 umask, so other users can still see the new lock file.
            EXPECT_EQ(status.st_mode & 07777, 0644u);
            // A start now is a second instance: the new file is the one held.
            EXPECT_FALSE(FirstInstanceTester(key, directory).isFirstInstance());
            // No file with ".replaced" in its name may remain after the takeover.
            EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(".replaced"),
                QStringList());
        }
    }
}

// What stands where a file of the test belongs, and which file the error then names.
struct TLockFailureCase
{
    std::string name;
    // Prepares the directory; false when the machine cannot (the reason in skip).
    std::function<bool(const QString& directory, const QString& outside, std::string& skip)> prepare;
    // Chooses whether the error is expected to name the key file or the lock file.
    bool namesTheKeyFile;
    // Compared with what() exactly.
    std::string reason;
};

void PrintTo(const TLockFailureCase& failureCase, std::ostream* stream)
{
    *stream << failureCase.name;
}

class FirstInstanceTesterLockFailureTest : public ::testing::TestWithParam<TLockFailureCase>
{
protected:
    // Clears the flag whatever case ran, so the test home can be removed.
    ~FirstInstanceTesterLockFailureTest() override { setImmutable(directory, false); }

    const char* key = "launcher-test-key-failure";
    QString directory = TTestHome::makeDirectory("data");
};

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
        // Reaching here means no error was thrown; the result is reported to help the diagnosis.
        ADD_FAILURE() << "no error; first instance: " << tester.isFirstInstance();
    } catch (const TSingleInstanceError& error) {
        EXPECT_EQ(error.filePath(), expectedFile);
        EXPECT_EQ(error.what(), GetParam().reason);
    }
    // Whatever the case, nothing may be created at the target of a link.
    EXPECT_FALSE(QFileInfo::exists(outside));
}

bool linkTo(const QString& link, const QString& target)
{
    // symlink takes the target first and the link second.
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstInstanceTesterLockFailureTest,
    ::testing::ValuesIn(std::vector<TLockFailureCase> {
        {"DanglingLinkWhereTheLockFileBelongs",
            [](const QString& directory, const QString& outside, std::string&) {
                // The key is written out again because these lambdas are captureless and cannot
                // read the fixture's key; it must stay equal to the fixture's value.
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

TEST(FirstInstanceTester, TheLockOfEarlierBuildsIsNeverTakenThroughALink)
{
    const char* key = "launcher-test-key-old-lock";
    const QString directory = TTestHome::makeDirectory("data");
    const QString outside = TTestHome::makeDirectory("outside") + "/target";
    // A link stands where the earlier builds' ".lock" file would be, pointing outside the
    // directory.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                  QFile::encodeName(FirstInstanceTester::keyFilePath(key, directory) + ".lock").constData()),
        0);

    FirstInstanceTester tester(key, directory);
    // The tester still starts first and does not create the link's target.
    EXPECT_TRUE(tester.isFirstInstance());
    EXPECT_FALSE(QFileInfo::exists(outside));
}

TEST(FirstInstanceTester, AChildProcessDoesNotInheritTheLock)
{
    const char* key = "launcher-test-key-inherit";
    const QString directory = TTestHome::makeDirectory("data");
    auto first = std::make_unique<FirstInstanceTester>(key, directory);
    ASSERT_TRUE(first->isFirstInstance());
    // As the client that a launcher starts outlives it.
    QProcess child;
    // Started while the lock is held, so any inherited lock would outlive the tester.
    child.start("sleep", {"60"});
    ASSERT_TRUE(child.waitForStarted());

    first.reset();
    FirstInstanceTester next(key, directory);
    // The lock must be free although the child still runs.
    EXPECT_TRUE(next.isFirstInstance());
    // Killed and waited for so that no sleep outlives the test.
    child.kill();
    child.waitForFinished();
}

}
