#include "shared/system/firstinstancetester.h"

#include <QFile>
#include <QSharedMemory>

#include <gtest/gtest.h>

#include <memory>

#include <sys/ipc.h>
#include <sys/shm.h>

using shared::FirstInstanceTester;

namespace {

TEST(FirstInstanceTester, OnlyTheFirstHolderOfAKeyIsTheFirstInstance)
{
    auto first = std::make_unique<FirstInstanceTester>("launcher-test-key-a", nullptr);
    EXPECT_TRUE(first->isFirstInstance());
    FirstInstanceTester second("launcher-test-key-a", nullptr);
    EXPECT_FALSE(second.isFirstInstance());
    FirstInstanceTester otherKey("launcher-test-key-b", nullptr);
    EXPECT_TRUE(otherKey.isFirstInstance());

    first.reset();
    FirstInstanceTester afterRelease("launcher-test-key-a", nullptr);
    EXPECT_TRUE(afterRelease.isFirstInstance());
}

TEST(FirstInstanceTester, SegmentLeftBehindWithoutAnyHolderIsRecovered)
{
    // What a killed launcher leaves: the key file and a segment nobody is attached to.
    const char* key = "launcher-test-key-abandoned";
    const QString nativeKey = QSharedMemory(key).nativeKey();
    QFile keyFile(nativeKey);
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    keyFile.close();
    const key_t systemKey = ::ftok(QFile::encodeName(nativeKey).constData(), 'Q');
    ASSERT_NE(systemKey, -1);
    const int id = ::shmget(systemKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(id, -1);

    FirstInstanceTester tester(key, nullptr);
    EXPECT_TRUE(tester.isFirstInstance());
    FirstInstanceTester second(key, nullptr);
    EXPECT_FALSE(second.isFirstInstance());
}

}
