/*
 * Tests `PreventCachingWithRandomGetParameter`, which adds a random "nocache" query item to a URL,
 * and the random number generator that is shared as one process-wide instance. The URL tests
 * compare the fully encoded query against a pattern and compare everything except the query with
 * the original. The generator tests draw many numbers to check that both bounds of a range are
 * inclusive. A death test checks that a reversed range aborts.
 */
#include "shared/net/preventcachingwithrandomgetparameter.h"
#include "shared/system/randomnumbergenerator.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using shared::PreventCachingWithRandomGetParameter;
using shared::TRandomNumberGenerator;

namespace {

TEST(PreventCachingTest, AppendsARandomItemAndKeepsTheQueryAsItWas)
{
    struct TCase
    {
        QString url;
        QString queryBefore;
    };
    // The existing query must stay byte for byte in its encoded form, including percent escapes, a
    // plus sign and an empty value. An earlier "nocache" item is kept, not replaced.
    const std::vector<TCase> cases {
        { "https://cdn.example/package.json", "" },
        { "https://cdn.example/package.json?a=1", "a=1&" },
        { "https://cdn.example/p.json?sig=ab%2Bcd%3D&x=y+z&empty=", "sig=ab%2Bcd%3D&x=y+z&empty=&" },
        { "https://cdn.example/p.json?nocache=earlier", "nocache=earlier&" },
    };
    for (const TCase& c : cases) {
        const QUrl original(c.url);
        const QUrl changed = PreventCachingWithRandomGetParameter(original);
        // Expected: the old query followed by "&" when there was one, then "nocache=" and exactly
        // 32 letters or digits at the very end.
        const QRegularExpression expected("^" + QRegularExpression::escape(c.queryBefore) + "nocache=[A-Za-z0-9]{32}$");
        EXPECT_TRUE(expected.match(changed.query(QUrl::FullyEncoded)).hasMatch()) << changed.toString().toStdString();
        // Everything except the query must be equal, so scheme, host and path are untouched.
        EXPECT_EQ(changed.adjusted(QUrl::RemoveQuery), original.adjusted(QUrl::RemoveQuery));
    }
}

TEST(PreventCachingTest, EachCallDrawsANewValueAndAddsAnotherItem)
{
    const QUrl url("http://127.0.0.1/launcher/package.json");
    const QUrl first = PreventCachingWithRandomGetParameter(url);
    const QUrl second = PreventCachingWithRandomGetParameter(url);
    EXPECT_NE(first, second);

    // Applying the function to an already changed URL adds a second "nocache" item after the
    // first. The first value stays unchanged and the new one differs from it.
    const QStringList values = QUrlQuery(PreventCachingWithRandomGetParameter(first)).allQueryItemValues("nocache");
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values.first(), QUrlQuery(first).queryItemValue("nocache"));
    EXPECT_NE(values.first(), values.last());
}

TEST(PreventCachingTest, LeavesAnInvalidUrlUnchanged)
{
    // The unclosed bracket makes the host invalid. Such a URL comes back as it was, with no query
    // added.
    const QUrl invalid("http://[::1/package.json");
    ASSERT_FALSE(invalid.isValid());
    const QUrl result = PreventCachingWithRandomGetParameter(invalid);
    EXPECT_FALSE(result.isValid());
    EXPECT_EQ(result.toString(), invalid.toString());
    EXPECT_FALSE(result.hasQuery());
}

TEST(RandomNumberGeneratorTest, DrawsWithinInclusiveRanges)
{
    TRandomNumberGenerator generator;
    // A range of one value must return that value, which shows the upper bound is inclusive.
    EXPECT_EQ(generator.getRandomNumberInRange(5, 5), 5UL);
    EXPECT_EQ(generator.getRandomAnimationPhaseDuration(std::chrono::milliseconds(7), std::chrono::milliseconds(7)).count(), 7);

    // 20000 draws over 62 values average about 322 per value, so missing either end would mean an
    // excluded bound rather than bad luck.
    std::vector<int> seen(62, 0);
    for (int i = 0; i < 20000; ++i) {
        const unsigned long drawn = generator.getRandomNumberInRange(0, 61);
        ASSERT_LE(drawn, 61UL);
        ++seen[drawn];
    }
    EXPECT_GT(seen.front(), 0);
    EXPECT_GT(seen.back(), 0);

    for (int i = 0; i < 1000; ++i) {
        const auto duration = generator.getRandomAnimationPhaseDuration(std::chrono::milliseconds(100), std::chrono::milliseconds(103));
        ASSERT_GE(duration.count(), 100);
        ASSERT_LE(duration.count(), 103);
    }
}

TEST(RandomNumberGeneratorTest, IsOneInstanceForTheProcess)
{
    EXPECT_EQ(TRandomNumberGenerator::getInstance(), TRandomNumberGenerator::getInstance());
}

TEST(RandomNumberGeneratorDeathTest, ReversedRangeEndsTheProcess)
{
    // The "threadsafe" style runs the death statement in a freshly started copy of the test binary
    // instead of a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TRandomNumberGenerator generator;
    // The dying process must print text containing "Min <= Max".
    EXPECT_DEATH(generator.getRandomNumberInRange(6, 5), "Min <= Max");
    EXPECT_DEATH(generator.getRandomAnimationPhaseDuration(std::chrono::milliseconds(2), std::chrono::milliseconds(1)), "Min <= Max");
}

}
