/*
 * Tests TLauncherFilesystemHelper against real directories under the test home. It checks how the
 * bundle base directory is found, how the packages directory is kept inside application data, and
 * how files are written, removed and moved without touching what links point to. It also covers
 * backup cleanup, executable bits and the launcher symlink. makeTree builds fixtures from a TTree,
 * and stateOf and expectTree report results in the same notation, so each case's expected table
 * mirrors its input. The fixture gives each test its own root and clears application data before
 * the test runs.
 */
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"

#include "support/testhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

using korva::launcher::TLauncherFilesystemHelper;
using korva::testing::TTestHome;
using korva::testing::runtimeErrorOf;

namespace {

// A tree below a root: "name/" is a directory, "->target" a symbolic link to the
// root-relative target, anything else the contents of a file.
using TTree = std::vector<std::pair<QString, QString>>;

// Entries are created in order, with parent directories made first; a link target is resolved
// against root, so "->outside" links to root/outside. A failing ASSERT returns only from this
// helper, not from the calling test.
void makeTree(const QString& root, const TTree& tree)
{
    for (const auto& [relative, content] : tree) {
        const QString path = root + "/" + relative;
        if (relative.endsWith('/')) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).path());
        if (content.startsWith("->")) {
            ASSERT_TRUE(QFile::link(root + "/" + content.mid(2), path)) << path.toStdString();
            continue;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content.toUtf8());
    }
}

// "missing", "dir", "->target" (root-relative) or the file's contents.
QString stateOf(const QString& root, const QString& relative)
{
    const QFileInfo info(root + "/" + relative);
    // The link check comes before exists() because exists() follows links, so a dangling link
    // would otherwise report "missing".
    if (info.isSymLink())
        return "->" + QDir(root).relativeFilePath(info.symLinkTarget());
    if (!info.exists())
        return "missing";
    if (info.isDir())
        return "dir";
    // A file that cannot be opened reads as empty contents.
    QFile file(info.filePath());
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

void expectTree(const QString& root, const TTree& expected)
{
    for (const auto& [relative, state] : expected)
        EXPECT_EQ(stateOf(root, relative), state) << relative.toStdString();
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // rfind starting at position 0 can only match at the very start.
    return text.rfind(prefix, 0) == 0;
}

// I/O exceptions are expected to begin with this prefix followed by a detail message.
std::string ioErrorPrefix(const QString& path)
{
    return QStringLiteral("I/O error on file '%1': ").arg(path).toStdString();
}

class LauncherFilesystemHelperTest : public ::testing::Test
{
protected:
    // Naming the root after the test keeps tests apart; removing application data means each test
    // starts without it.
    void SetUp() override
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root = TTestHome::makeDirectory(QStringLiteral("layout-%1").arg(test->name()));
        applicationData = TTestHome::applicationDataDirectory();
        QDir(applicationData).removeRecursively();
    }

    // A helper for an executable in the directory, with the settings text beside it.
    TLauncherFilesystemHelper helperWithSettings(const QByteArray& iniText, const QString& name = "bin") const
    {
        // Each name gets its own directory, so every helper reads its own launchersettings.ini;
        // tests pass a case index to tell them apart.
        const QString directory = TTestHome::makeDirectory(QStringLiteral("layout-%1-%2").arg(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), name));
        QFile file(directory + "/launchersettings.ini");
        file.open(QIODevice::WriteOnly);
        file.write(iniText);
        file.close();
        return TLauncherFilesystemHelper(directory);
    }

    QString root;
    QString applicationData;
    // A shared helper whose executable directory is separate from root and holds no settings file
    // written by these tests.
    const TLauncherFilesystemHelper helper { TTestHome::makeDirectory("layout-executable") };
};

TEST_F(LauncherFilesystemHelperTest, BaseDirectoryIsTheBundleForAnExecutableInContentsMacOS)
{
    // "Contents/MacOS" is matched in any letter case; only when both levels are present does the
    // base become the enclosing bundle.
    const std::vector<std::pair<QString, QString>> cases {
        { "Game.app/Contents/MacOS", "Game.app" },
        { "Game.app/contents/macos", "Game.app" },
        { "Game.app/CONTENTS/MacOS", "Game.app" },
        { "Game.app/Contents", "Game.app/Contents" },
        { "Game.app/MacOS", "Game.app/MacOS" },
        { "bin", "bin" },
    };
    for (const auto& [executableDirectory, expected] : cases) {
        QDir(root).mkpath(executableDirectory);
        const TLauncherFilesystemHelper layout(root + "/" + executableDirectory);
        EXPECT_EQ(layout.getApplicationBaseDirectory().absolutePath(), root + "/" + expected) << executableDirectory.toStdString();
    }
}

TEST_F(LauncherFilesystemHelperTest, PackagesDirectoryStaysInsideTheApplicationData)
{
    // Every result stays under application data: "../../elsewhere" becomes "/elsewhere", "../.."
    // and "" give application data itself, and "/absolute" is placed below it rather than at the
    // filesystem root.
    const std::vector<std::pair<QByteArray, QString>> cases {
        { "packages", "/packages" },
        { "games/installed", "/games/installed" },
        { "", "" },
        { "../../elsewhere", "/elsewhere" },
        { "../..", "" },
        { "/absolute", "/absolute" },
    };
    int index = 0;
    for (const auto& [name, expected] : cases) {
        const TLauncherFilesystemHelper layout = helperWithSettings("[DIRECTORIES]\npackages=" + name + "\n", QString::number(index++));
        const QDir packages = layout.getOrCreatePackagesDirectory();
        EXPECT_EQ(packages.absolutePath(), applicationData + expected) << name.toStdString();
        EXPECT_TRUE(packages.exists()) << name.toStdString();
    }
}

TEST_F(LauncherFilesystemHelperTest, PackagesDirectoryThatCannotBeCreatedRaises)
{
    // A file named "packages" blocks creating the directory, and the error names the full path.
    makeTree(applicationData, { { "packages", "a file" } });
    EXPECT_EQ(runtimeErrorOf([&] { helper.getOrCreatePackagesDirectory(); }),
        "Failed to create folder: '" + (applicationData + "/packages").toStdString() + "'.");
}

TEST_F(LauncherFilesystemHelperTest, PlacesInTheApplicationData)
{
    EXPECT_EQ(helper.getWritableBaseDirectory().absolutePath(), applicationData);
    EXPECT_EQ(helper.getMainConfigurationPath(), applicationData + "/launchermetadata.json");
    EXPECT_EQ(helper.getLauncherExecutablePath(), QCoreApplication::applicationFilePath());
    // The relative path "../x/y" against root is expected to give root + "/y", which stays inside
    // root.
    EXPECT_EQ(helper.getFullPath(QDir(root), "../x/y"), root + "/y");
}

TEST_F(LauncherFilesystemHelperTest, WriteCreatesMissingDirectoriesAndReplacesTheFile)
{
    // The configuration backup is written before the application data exists.
    helper.writeBinaryFileWithPath(helper.getMainConfigurationPath(), "{\"packages\":[]}");
    EXPECT_EQ(helper.loadBinaryFileIfExisting(helper.getMainConfigurationPath()), "{\"packages\":[]}");

    // A 4096-byte file overwritten with "new" must end up exactly "new", and no other entry may
    // remain beside it.
    helper.writeBinaryFileWithPath(root + "/a/b/c/package.json", QByteArray(4096, 'o'));
    helper.writeBinaryFileWithPath(root + "/a/b/c/package.json", "new");
    expectTree(root, { { "a/b/c/package.json", "new" } });
    EXPECT_EQ(QDir(root + "/a/b/c").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList {"package.json"});
}

TEST_F(LauncherFilesystemHelperTest, WriteWhereAFileOrDirectoryIsInTheWayRaises)
{
    // A file where a parent directory belongs fails at folder creation, and a directory at the
    // target path fails at open; neither failure may change the existing tree.
    makeTree(root, { { "file", "kept" }, { "directory/inside", "kept" } });

    const QString belowFile = root + "/file/package.json";
    EXPECT_EQ(runtimeErrorOf([&] { helper.writeBinaryFileWithPath(belowFile, "x"); }),
        "Failed to create folder: '" + (root + "/file").toStdString() + "'.");
    EXPECT_EQ(runtimeErrorOf([&] { helper.writeBinaryFileWithPath(root + "/directory", "x"); }),
        ioErrorPrefix(root + "/directory") + "Could not open file.");
    expectTree(root, { { "file", "kept" }, { "directory/inside", "kept" } });
}

TEST_F(LauncherFilesystemHelperTest, RemoveTakesFilesDirectoriesAndLinksButNeverWhatALinkPointsTo)
{
    struct TCase
    {
        const char* name;
        TTree tree;
        QString path;
        TTree expected;
    };
    // Removing a missing path is not an error; removing a link removes only the link, whether it
    // points to a directory, a file or nothing.
    const std::vector<TCase> cases {
        { "missing", {}, "pkg/missing", { { "pkg/missing", "missing" } } },
        { "file", { { "pkg/f", "F" } }, "pkg/f", { { "pkg/f", "missing" } } },
        { "directory", { { "pkg/d/e/f", "F" }, { "pkg/d/g", "G" } }, "pkg/d", { { "pkg/d", "missing" }, { "pkg", "dir" } } },
        { "link to a directory", { { "outside/keep", "K" }, { "pkg/l", "->outside" } }, "pkg/l",
            { { "pkg/l", "missing" }, { "outside/keep", "K" } } },
        { "link to a file", { { "outside", "K" }, { "pkg/l", "->outside" } }, "pkg/l", { { "pkg/l", "missing" }, { "outside", "K" } } },
        { "dangling link", { { "pkg/l", "->nowhere" } }, "pkg/l", { { "pkg/l", "missing" } } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root, so earlier cases cannot leave entries behind for later
        // ones; spaces are turned into dashes in the directory name.
        const QString caseRoot = TTestHome::makeDirectory(QStringLiteral("layout-remove-%1").arg(c.name).replace(' ', '-'));
        makeTree(caseRoot, c.tree);
        // The cases that must succeed expect an empty error string.
        EXPECT_EQ(runtimeErrorOf([&] { helper.removeFileOrDirectory(caseRoot + "/" + c.path); }), "");
        expectTree(caseRoot, c.expected);
    }
}

TEST_F(LauncherFilesystemHelperTest, MoveReplacesTheTargetAndNeverLosesTheSource)
{
    struct TCase
    {
        const char* name;
        TTree tree;
        QString from;
        QString to;
        bool raises;
        TTree expected;
    };
    // The target is replaced whatever its type, and a link is moved as a link. Paths that are the
    // same after cleaning or through a linked directory are left alone, and so is a link moved
    // onto its own target. Moving onto the holding directory, into itself, or under a file raises
    // and keeps the source.
    const std::vector<TCase> cases {
        { "missing source", { { "to", "T" } }, "from", "to", false, { { "to", "T" } } },
        { "file to a new name", { { "a", "A" } }, "a", "b", false, { { "a", "missing" }, { "b", "A" } } },
        { "file onto a directory", { { "a", "A" }, { "b/inner", "I" } }, "a", "b", false, { { "a", "missing" }, { "b", "A" } } },
        { "directory onto a file", { { "a/inner", "I" }, { "b", "B" } }, "a", "b", false, { { "a", "missing" }, { "b/inner", "I" } } },
        { "link to a directory", { { "target/keep", "K" }, { "l", "->target" }, { "m", "M" } }, "l", "m", false,
            { { "l", "missing" }, { "m", "->target" }, { "target/keep", "K" } } },
        { "onto itself", { { "a", "A" } }, "a", "a", false, { { "a", "A" } } },
        { "onto itself after cleaning", { { "d/a", "A" } }, "d/./a", "d/sub/../a", false, { { "d/a", "A" } } },
        { "onto itself through a linked directory", { { "d/a", "A" }, { "l", "->d" } }, "l/a", "d/a", false, { { "d/a", "A" } } },
        { "link onto its own target", { { "a", "A" }, { "l", "->a" } }, "l", "a", false, { { "a", "A" }, { "l", "->a" } } },
        { "onto the directory that holds it", { { "d/inner/f", "F" } }, "d/inner/f", "d", true, { { "d/inner/f", "F" } } },
        { "into itself", { { "d/f", "F" } }, "d", "d/sub", true, { { "d/f", "F" }, { "d/sub", "missing" } } },
        { "rename that fails", { { "a", "A" }, { "file", "X" } }, "a", "file/sub", true, { { "a", "A" }, { "file", "X" } } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString caseRoot = TTestHome::makeDirectory(QStringLiteral("layout-move-%1").arg(c.name).replace(' ', '-'));
        makeTree(caseRoot, c.tree);
        const std::string error = runtimeErrorOf([&] { helper.moveFileOrDirectory(caseRoot + "/" + c.from, caseRoot + "/" + c.to); });
        // For raising cases only the prefix naming the source path is fixed; the rest of the
        // message may vary.
        if (c.raises)
            EXPECT_TRUE(startsWith(error, ioErrorPrefix(caseRoot + "/" + c.from))) << error;
        else
            EXPECT_EQ(error, "");
        expectTree(caseRoot, c.expected);
    }
}

TEST_F(LauncherFilesystemHelperTest, BackupCleanUpDeletesOnlyOldFilesDirectlyInTheDirectory)
{
    // Only a.old is deleted: a regular file directly in the directory whose name ends in lowercase
    // ".old". Uppercase "b.OLD", the directory "c.old", the nested "d/e.old" and "x.old.json" are
    // kept.
    makeTree(root, {
        { "a.old", "A" }, { "b.OLD", "B" }, { "c.old/", "" }, { "d/e.old", "E" }, { "launcher", "L" }, { "x.old.json", "X" },
    });
    helper.deleteBackupFilesInDirectory(root);
    expectTree(root, { { "a.old", "missing" }, { "b.OLD", "B" }, { "c.old", "dir" }, { "d/e.old", "E" }, { "launcher", "L" }, { "x.old.json", "X" } });

    // A missing directory is not an error.
    EXPECT_EQ(runtimeErrorOf([&] { helper.deleteBackupFilesInDirectory(root + "/missing"); }), "");
    EXPECT_EQ(helper.getFileBackupPath(root + "/launcher"), root + "/launcher.old");
    // ".old" is appended even when the name already ends in ".old".
    EXPECT_EQ(helper.getFileBackupPath("x.old"), "x.old.old");
}

TEST_F(LauncherFilesystemHelperTest, ExecutableBitsAreAddedForEveryoneAndNothingElseChanges)
{
    makeTree(root, { { "client", "#!/bin/sh\n" } });
    const QByteArray path = QFile::encodeName(root + "/client");
    // Starting from 0640, adding execute for owner, group and others gives 0640 | 0111 = 0751,
    // with read and write bits unchanged.
    ASSERT_EQ(::chmod(path.constData(), 0640), 0);

    helper.setExecutableBits(root + "/client");

    struct stat status {};
    ASSERT_EQ(::stat(path.constData(), &status), 0);
    // The 07777 mask also covers setuid, setgid and sticky, so those must stay clear.
    EXPECT_EQ(status.st_mode & 07777, 0751u);
}

TEST_F(LauncherFilesystemHelperTest, LinkToTheLauncherReplacesLinksButLeavesEverythingElse)
{
    // The link takes the executable's file name, sits in application data and is expressed
    // relative to it.
    const QString executable = QCoreApplication::applicationFilePath();
    const QString linkName = QFileInfo(executable).fileName();
    const QString linkToExecutable = "->" + QDir(applicationData).relativeFilePath(executable);
    struct TCase
    {
        const char* name;
        TTree tree;
        QString expected;
    };
    // Any existing link at that name, including a dangling one, is replaced by a link to the
    // executable; a regular file or a directory is left as it was.
    const std::vector<TCase> cases {
        { "nothing there", {}, linkToExecutable },
        { "link to the executable", { { linkName, "->" + QDir(applicationData).relativeFilePath(executable) } }, linkToExecutable },
        { "dangling link", { { linkName, "->gone" } }, linkToExecutable },
        { "link to another file", { { "other", "O" }, { linkName, "->other" } }, linkToExecutable },
        { "link to a directory", { { "other/keep", "K" }, { linkName, "->other" } }, linkToExecutable },
        { "regular file", { { linkName, "user data" } }, "user data" },
        { "directory", { { linkName + "/keep", "K" } }, "dir" },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(applicationData).removeRecursively();
        QDir().mkpath(applicationData);
        makeTree(applicationData, c.tree);

        helper.createSymbolicLinkToLauncherExecutable();

        EXPECT_EQ(stateOf(applicationData, linkName), c.expected);
        // Entries starting with "other" are link targets and must be unchanged after the call.
        for (const auto& [relative, content] : c.tree) {
            if (relative.startsWith("other")) {
                EXPECT_EQ(stateOf(applicationData, relative), content) << "what a link pointed to was touched";
            }
        }
    }

    // With application data gone, the call neither raises nor creates the directory.
    QDir(applicationData).removeRecursively();
    EXPECT_EQ(runtimeErrorOf([&] { helper.createSymbolicLinkToLauncherExecutable(); }), "");
    EXPECT_FALSE(QFileInfo::exists(applicationData));
}

}
