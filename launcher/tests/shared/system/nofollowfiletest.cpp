/*
 * Checks the failure paths of replacing and copying a file. A replacement that hits a directory in
 * its way, or a path component that is a file, throws an I/O error naming the path and the
 * system's reason. It leaves no new entry beside the target. A copy keeps the source's permission
 * bits, and a copy stopped by a full disk leaves no partial target.
 */
#include "shared/system/nofollowfile.h"
#include "support/smalltmpfs.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>

using namespace korva::testing;

namespace {

// The new file that would have replaced the target goes with a failed replacement.
TEST(NoFollowFile, AReplacementThatFailsLeavesNothingBehindAndNamesTheFile)
{
    const QString directory = TTestHome::makeDirectory("replaced");
    // The first path is an existing directory, so it fails with "Is a directory". The second path
    // goes through the regular file "file", so it fails with "Not a directory".
    const struct
    {
        const char* name;
        QString path;
        const char* reason;
    } cases[] {
        {"a directory in the way", directory + "/record", "Is a directory"},
        {"a directory that is a file", directory + "/file/record", "Not a directory"},
    };
    // Both obstacles are made once before the loop, and each case must leave them exactly as they
    // were.
    QDir().mkpath(directory + "/record");
    writeFile(directory + "/file", "a file\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            shared::replaceFile(c.path, "text\n");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "I/O error on file '" + c.path.toStdString() + "': " + c.reason);
        }
        // Hidden entries are listed too, so a temporary file written beside the target and not
        // removed would show up as a third name.
        EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList {"file", "record"}));
        EXPECT_TRUE(QFileInfo(directory + "/record").isDir());
    }
}

// A copy keeps the source's mode, so that a backup of an executable stays one; one that a
// full disk stops names the target and the system's reason, and leaves nothing there.
TEST(NoFollowFile, ACopyKeepsTheModeAndOneThatAFullDiskStopsLeavesNothing)
{
    const QString directory = TTestHome::makeDirectory("copied");
    // The copies run on a small tmpfs mounted at the directory, so the disk can be filled quickly.
    // Where no tmpfs can be mounted, the test is skipped.
    const TSmallTmpfs disk(directory, 256);
    if (!disk.whyUnavailable().isEmpty())
        GTEST_SKIP() << "no tmpfs: " << disk.whyUnavailable().toStdString();
    const QByteArray executable(100 * 1024, 'x');
    writeFile(directory + "/launcher", executable);
    ASSERT_TRUE(QFile::setPermissions(directory + "/launcher", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup));

    shared::copyRegularFile(directory + "/launcher", directory + "/launcher.bak");
    EXPECT_EQ(readFile(directory + "/launcher.bak"), executable);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(directory + "/launcher.bak").constData(), &status), 0);
    // The permissions set above are rwx for the owner and r-x for the group, which is 0750. The
    // mask drops the file-type bits from st_mode.
    EXPECT_EQ(status.st_mode & 07777, 0750u);

    // With the file system full, the second copy of the 100 KiB file cannot be written.
    ASSERT_TRUE(fillTheFileSystem(directory + "/filler"));
    const QString target = directory + "/launcher.second";
    try {
        shared::copyRegularFile(directory + "/launcher", target);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "I/O error on file '" + target.toStdString() + "': No space left on device");
    }
    // "launcher.second" is absent: the failed copy removed what it had begun to write.
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList {"filler", "launcher", "launcher.bak"}));
}

}
