/*
 * Tests the ownership checks that decide whether root may write into the launcher's folders. One
 * finds which existing directory decides for a data path, and one whether the process is the
 * machine's root, judged by its uid map. Others find which of the data and settings folders, or
 * the bundle, belongs to another uid. Handing a folder to the other user needs chown, so those
 * tests skip unless run as root. Every table is looped over, with a directory made under the test
 * home for each case.
 */
#include "app/dataownership.h"

#include "support/otheruser.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using korva::launcher::foreignBundleOfRoot;
using korva::launcher::owningDirectory;
using korva::launcher::foreignDirectoryOfRoot;
using korva::launcher::isTheMachinesRoot;
using korva::testing::TOtherUser;
using korva::testing::TTestHome;
using korva::testing::writeFile;

namespace {

// lchown changes the owner of a symbolic link itself rather than its target. Both uid and gid
// become the other user's, and failure gives false so callers can assert on it.
bool giveToTheOtherUser(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), TOtherUser::ID, TOtherUser::ID) == 0;
}

// Makes path a symbolic link to target and fails the test when symlink does not return 0.
void link(const QString& target, const QString& path)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

// Which folder decides whether root may write into the data directory
// "<base>/data/Quillon", and so which one a box names.
TEST(OwningDirectory, IsTheDirectoryOrTheNearestOneAboveItThroughLinksPastFiles)
{
    // Giving a directory to another uid needs root, so without it none of these cases can be laid
    // out.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a directory to another user";
    struct Case
    {
        const char* name;
        // Lays out what lies below base, which belongs to the process's user.
        std::function<void(const QString& base)> prepare;
        bool ofTheOtherUser;
        // Below base.
        QString deciding;
    };
    // The walk stops at an existing directory and climbs from a missing path to its parent. A file
    // or dangling link in the way is passed over for the directory above. A link to a directory is
    // named by the link's own path but carries the target's owner (fifth case).
    const std::vector<Case> cases {
        {"data directory of the other user",
            [](const QString& base) {
                QDir().mkpath(base + "/data/Quillon");
                ASSERT_TRUE(giveToTheOtherUser(base + "/data/Quillon"));
            },
            true, "/data/Quillon"},
        {"not there yet, several levels below a directory of the other user",
            [](const QString& base) { ASSERT_TRUE(giveToTheOtherUser(base)); }, true, ""},
        {"a file of the other user where the data directory belongs",
            [](const QString& base) {
                writeFile(base + "/data/Quillon", {});
                ASSERT_TRUE(giveToTheOtherUser(base + "/data/Quillon"));
            },
            false, "/data"},
        {"a file of the other user where a directory above it belongs",
            [](const QString& base) {
                writeFile(base + "/data", {});
                ASSERT_TRUE(giveToTheOtherUser(base + "/data"));
            },
            false, ""},
        {"a link of the process's user to a directory of the other user",
            [](const QString& base) {
                QDir().mkpath(base + "/elsewhere");
                ASSERT_TRUE(giveToTheOtherUser(base + "/elsewhere"));
                link(base + "/elsewhere", base + "/data");
            },
            true, "/data"},
        {"a dangling link of the other user where the data directory belongs",
            [](const QString& base) {
                QDir().mkpath(base + "/data");
                link(base + "/nowhere", base + "/data/Quillon");
                ASSERT_TRUE(giveToTheOtherUser(base + "/data/Quillon"));
            },
            false, "/data"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString base = TTestHome::makeDirectory("ownership");
        test.prepare(base);
        // Every case asks about the same data path; only what prepare put below base changes the
        // answer.
        const auto owning = owningDirectory(base + "/data/Quillon");
        ASSERT_TRUE(owning);
        // Folders not handed over keep geteuid() as owner, since base and whatever mkpath or
        // writeFile create belong to the process's user.
        EXPECT_EQ(owning->owner, test.ofTheOtherUser ? TOtherUser::ID : ::geteuid());
        EXPECT_EQ(owning->path, base + test.deciding);
    }
}

// HOME=/ gives the data directory as "//.local/share/...".
TEST(OwningDirectory, IsNamedCleanWhateverTheSpellingOfThePath)
{
    const QString base = TTestHome::makeDirectory("ownership-spelling");
    QDir().mkpath(base + "/data");
    // Doubled slashes, a trailing slash, "." and ".." all reduce to base + "/data". The missing
    // Quillon still climbs to data, and "//data" names data itself.
    for (const char* spelling : {"//data/Quillon", "/data//Quillon/", "/./data/../data/Quillon", "//data"}) {
        SCOPED_TRACE(spelling);
        const auto owning = owningDirectory(base + spelling);
        ASSERT_TRUE(owning);
        EXPECT_EQ(owning->path, base + "/data");
    }
}


// As /proc/self/uid_map shows it: "inside outside count", padded.
TEST(TheMachinesRoot, IsUidZeroThatNoUserNamespaceMapsToAnotherUser)
{
    struct Case
    {
        const char* name;
        uid_t effectiveUid;
        std::optional<QByteArray> uidMap;
        bool expected;
    };
    // A map line reads inside-start, outside-start, count. Uid 0 is the machine's root when the
    // line covering inside 0 maps it to outside 0, even on a later line. In the fourth case inside
    // 1000 maps to outside 0, which does not count. std::nullopt stands for a kernel without a uid
    // map and leaves uid 0 as root; uid 1000 is not root even under the identity map.
    const std::vector<Case> cases {
        {"root of the initial namespace", 0, QByteArray("         0          0 4294967295\n"), true},
        {"root of a rootless container", 0, QByteArray("         0       1000          1\n"), false},
        {"root of a rootless container with subordinate ids", 0,
            QByteArray("         0       1000          1\n         1     100000      65536\n"), false},
        {"a container whose other uids map to the machine's root", 0,
            QByteArray("         0     100000       1000\n      1000          0          1\n"), false},
        {"root mapped to the machine's root on a later line", 0,
            QByteArray("         1     100000      65536\n         0          0          1\n"), true},
        {"root of a kernel without user namespaces", 0, std::nullopt, true},
        {"another user of the initial namespace", 1000, QByteArray("         0          0 4294967295\n"), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(isTheMachinesRoot(test.effectiveUid, test.uidMap), test.expected);
    }
}

// Who does the harm, the machine's root on another uid's folder, and who only shares a
// sign of it: the root of a rootless container, a user on a folder of root.
TEST(ForeignDirectoryOfRoot, IsTheFirstFolderOfAnotherUidOnlyForTheMachinesRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a directory to another user";
    // The identity map of the initial namespace, and a map whose root is outside uid 65534, as in
    // a rootless container.
    const QByteArray machine("         0          0 4294967295\n");
    const QByteArray rootless("         0      65534          1\n");
    struct Case
    {
        const char* name;
        uid_t effectiveUid;
        QByteArray uidMap;
        // Below base, which is root's: the data directory's and the settings folder's
        // owners, nothing where the folder is missing.
        std::optional<uid_t> dataOwner;
        std::optional<uid_t> settingsOwner;
        // The one named, empty for none.
        std::string foreign;
    };
    const uid_t other = TOtherUser::ID;
    const std::vector<Case> cases {
        {"the machine's root on the user's data directory", 0, machine, other, std::nullopt, "data"},
        {"the machine's root on the user's settings folder", 0, machine, std::nullopt, other, "settings"},
        {"the machine's root on folders of its own", 0, machine, 0, 0, ""},
        {"the root of a rootless container on folders of another uid", 0, rootless, other, other, ""},
        {"the user on folders of root", other, machine, 0, 0, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString base = TTestHome::makeDirectory("ownership");
        const QString data = base + "/data/Quillon";
        const QString settings = base + "/config/Brennik";
        // A folder whose owner is nullopt is not created, so the check must pass over a missing
        // folder.
        for (const auto& [path, owner] : {std::pair {data, test.dataOwner}, std::pair {settings, test.settingsOwner}}) {
            if (!owner)
                continue;
            QDir().mkpath(path);
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), *owner, *owner), 0);
        }
        // A folder of another uid is named only when the map makes the process the machine's root.
        // The rootless root and the plain user find nothing although the owners differ.
        const auto found = foreignDirectoryOfRoot(test.effectiveUid, test.uidMap, {data, settings});
        if (test.foreign.empty()) {
            // The streamed path is evaluated only when the expectation fails, that is when found
            // holds a value.
            EXPECT_FALSE(found) << found->path.toStdString();
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->path, test.foreign == "data" ? data : settings);
            EXPECT_EQ(found->owner, other);
        }
    }
}

// The bundle is judged by its own directory, wherever a link to it lies and whoever owns
// the files in it; and only the machine's root is held back.
TEST(ForeignBundleOfRoot, IsTheCanonicalBundleDirectoryOfAnotherUidOnlyForTheMachinesRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a directory to another user";
    const QByteArray machine("         0          0 4294967295\n");
    const QByteArray rootless("         0      65534          1\n");
    const uid_t other = TOtherUser::ID;
    struct Case
    {
        const char* name;
        uid_t effectiveUid;
        QByteArray uidMap;
        uid_t bundleOwner;
        // The executable inside the bundle.
        uid_t fileOwner;
        // The bundle is started through a link of the other user at "<base>/link".
        bool throughALink;
        bool foreign;
    };
    const std::vector<Case> cases {
        {"the machine's root on a bundle of the user", 0, machine, other, other, false, true},
        {"the machine's root through a link to a bundle of the user", 0, machine, other, other, true, true},
        {"the machine's root on its own bundle with files of the user", 0, machine, 0, other, false, false},
        {"the machine's root through a link of the user to its own bundle", 0, machine, 0, 0, true, false},
        {"the root of a rootless container on a bundle of the user outside", 0, rootless, other, other, false, false},
        {"the user on a bundle of root", other, machine, 0, 0, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString base = TTestHome::makeDirectory("bundle-ownership");
        const QString bundle = base + "/Quillon";
        writeFile(bundle + "/quillon-launcher", {});
        // The bundle directory and the executable inside get separate owners, so a case can show
        // that only the directory's owner matters.
        ASSERT_EQ(::chown(QFile::encodeName(bundle).constData(), test.bundleOwner, test.bundleOwner), 0);
        ASSERT_EQ(::chown(QFile::encodeName(bundle + "/quillon-launcher").constData(), test.fileOwner, test.fileOwner), 0);
        QString started = bundle;
        if (test.throughALink) {
            link(bundle, base + "/link");
            // The link itself belongs to the other user; the fourth case shows that this alone
            // does not make root's bundle foreign.
            ASSERT_TRUE(giveToTheOtherUser(base + "/link"));
            started = base + "/link";
        }
        const auto found = foreignBundleOfRoot(test.effectiveUid, test.uidMap, started);
        if (!test.foreign) {
            EXPECT_FALSE(found) << found->path.toStdString();
        } else {
            ASSERT_TRUE(found);
            // The reported path is the resolved bundle directory, not the link it was started
            // through.
            EXPECT_EQ(found->path, QFileInfo(bundle).canonicalFilePath());
            EXPECT_EQ(found->owner, other);
        }
    }
}

}
