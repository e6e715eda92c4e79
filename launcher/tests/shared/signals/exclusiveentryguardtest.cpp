/*
 * Checks that tokens taken from a guard report re-entry. A token taken while an unviolated one
 * lives is violated, and the section is free again once that token ends or release is called.
 */
#include "shared/signals/exclusiveentryguard.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ExclusiveEntryGuardTest, TokensDetectReEntryAndFreeTheSection)
{
    const std::unique_ptr<shared::TExclusiveEntryGuard> guard = shared::TExclusiveEntryGuard::create("section");
    {
        auto first = guard->getToken();
        EXPECT_FALSE(first.violated());
        {
            auto second = guard->getToken();
            EXPECT_TRUE(second.violated());
        }
        // The violated token left the section entered by the first one.
        auto third = guard->getToken();
        EXPECT_TRUE(third.violated());
    }
    auto afterwards = guard->getToken();
    EXPECT_FALSE(afterwards.violated());

    // The afterwards token is still alive here, so release frees the section even while a clean
    // token holds it.
    guard->release();
    auto afterRelease = guard->getToken();
    EXPECT_FALSE(afterRelease.violated());
}

}
