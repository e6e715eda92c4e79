/*
 * Checks the shared JSON readers with table-driven and single-object cases, each calling one
 * reader on a QJsonObject and comparing what it returns. The integer reader is expected to clamp
 * whole numbers, and its default, into the given range. Fractions and numbers outside the int
 * range read as 0 before clamping, and non-numbers fall back to the default. The other readers
 * return the member when it is of their kind, and otherwise their default or an empty value. The
 * date-time reader always yields a valid local-time date counted in seconds from the epoch.
 */
#include "shared/json/jsonreaders.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(JsonReadersTest, IntReaderConvertsClampsAndFallsBack)
{
    // One row of the integer table: the member stored under key "a" (Undefined for none), the
    // range and default handed to the reader, and the value it must return.
    struct TCase
    {
        const char* name;
        QJsonValue member;
        int minimum;
        int maximum;
        int defaultValue;
        int expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const QJsonValue missing(QJsonValue::Undefined);
    // Worked rows: 2.5 reads as 0 and is then raised to the minimum 1. A missing member yields the
    // default 50, which is clamped to the maximum 10. With the minimum 10 above the maximum 1, the
    // member 5 comes back as 1. -2147483649 and 1e10 lie outside int and read as 0, which the full
    // int range leaves unchanged.
    const std::vector<TCase> cases = {
        {"missing", missing, 1, 10, 5, 5},
        {"above the maximum", QJsonValue(20), 1, 10, 5, 10},
        {"below the minimum", QJsonValue(0), 1, 10, 5, 1},
        {"a fraction reads as 0, then clamped", QJsonValue(2.5), 1, 10, 5, 1},
        {"a string", QJsonValue("7"), 1, 10, 5, 5},
        {"a default outside the range", missing, 1, 10, 50, 10},
        {"a minimum above the maximum", QJsonValue(5), 10, 1, 5, 1},
        {"2147483647", QJsonValue(2147483647.0), INT_MIN, INT_MAX, 5, 2147483647},
        {"-2147483648", QJsonValue(-2147483648.0), INT_MIN, INT_MAX, 5, INT_MIN},
        {"-2147483649 reads as 0", QJsonValue(-2147483649.0), INT_MIN, INT_MAX, 5, 0},
        {"1e10 reads as 0", QJsonValue(1e10), INT_MIN, INT_MAX, 5, 0},
        {"infinity reads as 0", QJsonValue(infinity), INT_MIN, INT_MAX, 5, 0},
        {"-infinity reads as 0", QJsonValue(-infinity), INT_MIN, INT_MAX, 5, 0},
        {"NaN reads as 0", QJsonValue(std::nan("")), INT_MIN, INT_MAX, 5, 0},
    };
    for (const TCase& c : cases) {
        // All rows share one test, so the trace tags each failed expectation with its row name.
        SCOPED_TRACE(c.name);
        QJsonObject object;
        // The member is inserted only when defined, so the "missing" rows leave the key absent.
        if (!c.member.isUndefined())
            object.insert("a", c.member);
        EXPECT_EQ(shared::readIntFromJsonObjectIfExisting(object, "a", c.minimum, c.maximum, c.defaultValue),
                  c.expected);
    }
}

TEST(JsonReadersTest, OtherReadersTakeTheMemberOfTheirKindOrTheirDefault)
{
    const QJsonObject object = QJsonDocument::fromJson(R"({
        "flag": true, "number": 2.5, "text": "abc", "object": {"x": 1}, "array": [1, "b"]
    })").object();

    EXPECT_TRUE(shared::readBoolFromJsonObjectIfExisting(object, "flag", false));
    // A number stored under the key is not a boolean, so the default false comes back.
    EXPECT_FALSE(shared::readBoolFromJsonObjectIfExisting(object, "number", false));
    EXPECT_TRUE(shared::readBoolFromJsonObjectIfExisting(object, "missing", true));

    EXPECT_DOUBLE_EQ(shared::readDoubleFromJsonObjectIfExisting(object, "number", 0, 10, 7), 2.5);
    // 2.5 lies below the minimum 3 and is raised to it, so doubles are clamped as integers are.
    EXPECT_DOUBLE_EQ(shared::readDoubleFromJsonObjectIfExisting(object, "number", 3, 10, 7), 3);
    EXPECT_DOUBLE_EQ(shared::readDoubleFromJsonObjectIfExisting(object, "text", 0, 10, 7), 7);
    // When the key is missing, the default 7 is itself clamped to the maximum 5.
    EXPECT_DOUBLE_EQ(shared::readDoubleFromJsonObjectIfExisting(object, "missing", 0, 5, 7), 5);

    EXPECT_EQ(shared::readStringFromJsonObjectIfExisting(object, "text"), "abc");
    // A member of another type yields a null QString, not merely an empty one.
    EXPECT_TRUE(shared::readStringFromJsonObjectIfExisting(object, "number").isNull());

    EXPECT_EQ(shared::readJsonObjectFromJsonObjectIfExisting(object, "object"), object.value("object").toObject());
    // Asking for an object where an array is stored gives an empty object, and the array reader
    // below behaves the same way in reverse.
    EXPECT_TRUE(shared::readJsonObjectFromJsonObjectIfExisting(object, "array").isEmpty());

    EXPECT_EQ(shared::readJsonArrayFromJsonObjectIfExisting(object, "array"), object.value("array").toArray());
    EXPECT_TRUE(shared::readJsonArrayFromJsonObjectIfExisting(object, "object").isEmpty());
}

TEST(JsonReadersTest, DateTimeReaderGivesTheEpochForAnythingButNonNegativeSeconds)
{
    struct TCase
    {
        const char* name;
        QJsonValue member;
        qint64 expectedSeconds;
    };
    // Only a number of 0 or more counts as seconds; a missing member, a string and -5 all yield
    // the epoch itself.
    const std::vector<TCase> cases = {
        {"missing", QJsonValue(QJsonValue::Undefined), 0},
        {"a string", QJsonValue("60"), 0},
        {"negative", QJsonValue(-5), 0},
        {"one minute", QJsonValue(60), 60},
        {"the largest", QJsonValue(2147483647.0), 2147483647},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject object;
        if (!c.member.isUndefined())
            object.insert("t", c.member);
        const QDateTime dateTime = shared::readDateTimeFromJsonObjectIfExisting(object, "t");
        // Even the fallback is a valid date, and every result is expressed in local time.
        ASSERT_TRUE(dateTime.isValid());
        EXPECT_EQ(dateTime.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(dateTime.toSecsSinceEpoch(), c.expectedSeconds);
    }
}

}
