#include "app/dataownership.h"

#include "support/otheruser.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include <unistd.h>

using korva::launcher::dataDirectoryOwner;
using korva::testing::TOtherUser;
using korva::testing::TTestHome;
using korva::testing::writeFile;

namespace {

bool giveToTheOtherUser(const QString& path)
{
    return ::lchown(QFile::encodeName(path).constData(), TOtherUser::ID, TOtherUser::ID) == 0;
}

void link(const QString& target, const QString& path)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

// Who decides whether a launcher may write into the data directory "<base>/data/Quillon".
TEST(DataDirectoryOwner, IsTheOwnerOfTheDirectoryOrOfTheNearestOneAboveItThroughLinksPastFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a directory to another user";
    struct Case
    {
        const char* name;
        // Lays out what lies below base, which belongs to the process's user.
        std::function<void(const QString& base)> prepare;
        bool ofTheOtherUser;
    };
    const std::vector<Case> cases {
        {"data directory of the other user",
            [](const QString& base) {
                QDir().mkpath(base + "/data/Quillon");
                ASSERT_TRUE(giveToTheOtherUser(base + "/data/Quillon"));
            },
            true},
        {"not there yet, several levels below a directory of the other user",
            [](const QString& base) { ASSERT_TRUE(giveToTheOtherUser(base)); }, true},
        {"a file of the other user where the data directory belongs",
            [](const QString& base) {
                writeFile(base + "/data/Quillon", {});
                ASSERT_TRUE(giveToTheOtherUser(base + "/data/Quillon"));
            },
            false},
        {"a file of the other user where a directory above it belongs",
            [](const QString& base) {
                writeFile(base + "/data", {});
                ASSERT_TRUE(giveToTheOtherUser(base + "/data"));
            },
            false},
        {"a link of the process's user to a directory of the other user",
            [](const QString& base) {
                QDir().mkpath(base + "/elsewhere");
                ASSERT_TRUE(giveToTheOtherUser(base + "/elsewhere"));
                link(base + "/elsewhere", base + "/data");
            },
            true},
        {"a dangling link of the other user where the data directory belongs",
            [](const QString& base) {
                QDir().mkpath(base + "/data");
                link(base + "/nowhere", base + "/data/Quillon");
                ASSERT_TRUE(giveToTheOtherUser(base + "/data/Quillon"));
            },
            false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString base = TTestHome::makeDirectory("ownership");
        test.prepare(base);
        const uid_t expected = test.ofTheOtherUser ? TOtherUser::ID : ::geteuid();
        EXPECT_EQ(dataDirectoryOwner(base + "/data/Quillon"), std::optional<uid_t>(expected));
    }
}

}
