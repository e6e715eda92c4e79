#include "shared/system/firstinstancetester.h"

#include "support/testhome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

#include <sys/ipc.h>
#include <sys/shm.h>

using korva::testing::TTestHome;
using shared::FirstInstanceTester;

namespace {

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
    const key_t systemKey = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    ASSERT_NE(systemKey, -1);
    const int id = ::shmget(systemKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(id, -1);

    FirstInstanceTester tester(key, directory);
    EXPECT_TRUE(tester.isFirstInstance());
    FirstInstanceTester second(key, directory);
    EXPECT_FALSE(second.isFirstInstance());
}

}
