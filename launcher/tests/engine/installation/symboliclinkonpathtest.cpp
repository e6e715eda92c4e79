/*
 * Checks makeParentDirectoriesBelowWithoutLinks and openBelowWithoutLinks on a package directory
 * that holds a linked directory and a linked file, both pointing outside it. Paths through a link,
 * at a link, or at a directory must not open. Real paths and newly made paths open for read and
 * write without being truncated, and nothing outside the directory changes.
 */
#include "engine/installation/symboliclinkonpath.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/testfiles.h"

#include <gtest/gtest.h>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// Opening below a package directory follows no link, whatever a check before it saw.
TEST(SymbolicLinkOnPath, OpensAndCreatesBelowTheDirectoryWithoutFollowingALink)
{
    const QString root = TTestHome::makeDirectory("nofollow");
    const QString directory = root + "/Quillon.app";
    const QString outside = root + "/outside";
    writeFile(outside + "/a.bin", "outside");
    writeFile(directory + "/kept/a.bin", "inside");
    ASSERT_TRUE(QFile::link(outside, directory + "/linked"));
    ASSERT_TRUE(QFile::link(outside + "/a.bin", directory + "/a.bin"));

    struct Case {
        const char* path;
        bool opened;
    };
    const std::vector<Case> cases {
        {"kept/a.bin", true},
        {"new/deeper/b.bin", true},
        {"linked/a.bin", false},
        {"linked/new/b.bin", false},
        {"a.bin", false},
        {"kept", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        const bool made = makeParentDirectoriesBelowWithoutLinks(QDir(directory), test.path);
        QFile file;
        // Opening is tried only when the parents were made, so a path refused at that step also
        // counts as not opened.
        const bool opened = made && openBelowWithoutLinks(file, QDir(directory), test.path, QIODevice::ReadWrite);
        EXPECT_EQ(opened, test.opened);
        if (opened) {
            EXPECT_EQ(file.fileName(), directory + "/" + test.path);
            EXPECT_EQ(file.write("new"), 3);
        }
    }
    EXPECT_EQ(readFile(outside + "/a.bin"), "outside");
    // The linked directory gained no entry from the attempt at linked/new/b.bin.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {"a.bin"});
    // Writing 3 bytes over the 6-byte text keeps its last three bytes, which shows the file was
    // not truncated on opening.
    EXPECT_EQ(readFile(directory + "/kept/a.bin"), "newide") << "opened without being cut";
    EXPECT_EQ(readFile(directory + "/new/deeper/b.bin"), "new");
}

}
