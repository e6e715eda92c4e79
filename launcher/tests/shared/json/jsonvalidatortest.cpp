/*
 * Tests the chained checks of shared::JsonValidator, built over a whole QJsonObject or over a
 * single QJsonValue. A chain steps into members with field, array and at, applies type checks, and
 * ends with result() or a bool conversion that tells whether every step so far passed. The tables
 * pin how missing keys, out-of-range indexes and wrong types affect that result. They also show
 * that a failure stays with the validator for all later calls on it, and that isInt accepts only
 * whole numbers in the signed 32-bit range.
 */
#include "shared/json/jsonvalidator.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using shared::JsonValidator;

// QJsonDocument::object returns an empty object when the text holds no JSON object, so malformed
// text makes every field check on it fail.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(JsonValidatorTest, ChecksAsTheirRulesSay)
{
    const QJsonObject document = parse(R"({
        "text": "a", "number": 3, "flag": true, "object": {"inner": 1}, "emptyObject": {},
        "empty": [], "strings": ["a", 1], "numbers": [1, "a"]
    })");
    // A row holds a name, a deferred check and its expected outcome. In the array rows, at past
    // the end of a two-element array passes and holds Undefined. at(0) of an empty array fails,
    // yet leaves the array validator's own result true. array on a non-array or missing member
    // fails and reports empty.
    struct TCase
    {
        const char* name;
        std::function<bool()> check;
        bool expected;
    };
    // A missing key fails on an object validator. On a value validator built from an object it
    // passes and holds Null, so only a following type check fails. isArray with String looks only
    // at the first element: ["a", 1] passes and an empty array fails. isArray with Undefined
    // accepts any array, even an empty one.
    const std::vector<TCase> cases = {
        {"object field, string member", [&] { return JsonValidator(document).field("text").isString().result(); }, true},
        {"object field, number member as string", [&] { return JsonValidator(document).field("number").isString().result(); }, false},
        {"object field, missing member", [&] { return JsonValidator(document).field("missing").isString().result(); }, false},
        {"value field of a missing key keeps the result",
         [&] { return JsonValidator(QJsonValue(document.value("emptyObject"))).field("a").result(); }, true},
        {"value field of a missing key holds null",
         [&] { return JsonValidator(QJsonValue(document.value("emptyObject"))).field("a").isType(QJsonValue::Null).result(); }, true},
        {"value field of a missing key, then a string check",
         [&] { return JsonValidator(QJsonValue(document.value("emptyObject"))).field("a").isString().result(); }, false},
        {"value field of a no-object", [&] { return JsonValidator(QJsonValue(3)).field("a").result(); }, false},
        {"nested fields", [&] { return JsonValidator(document).field("object").field("inner").isInt().result(); }, true},
        {"boolean", [&] { return JsonValidator(document).field("flag").isBoolean().result(); }, true},
        {"number", [&] { return JsonValidator(document).field("number").isNumber().result(); }, true},
        {"object", [&] { return JsonValidator(document).field("object").isObject().result(); }, true},
        {"isArray of strings, empty array", [&] { return JsonValidator(document).field("empty").isArray(QJsonValue::String).result(); }, false},
        {"isArray of strings, string first", [&] { return JsonValidator(document).field("strings").isArray(QJsonValue::String).result(); }, true},
        {"isArray of strings, number first", [&] { return JsonValidator(document).field("numbers").isArray(QJsonValue::String).result(); }, false},
        {"isArray of any type, empty array", [&] { return JsonValidator(document).field("empty").isArray(QJsonValue::Undefined).result(); }, true},
        {"isArray of a string", [&] { return JsonValidator(document).field("text").isArray(QJsonValue::Undefined).result(); }, false},
        {"array at 5 of two", [&] { auto a = JsonValidator(document).array("strings"); return a.at(5).result(); }, true},
        {"array at 5 of two is undefined",
         [&] { auto a = JsonValidator(document).array("strings"); return a.at(5).isType(QJsonValue::Undefined).result(); }, true},
        {"array at 0 of an empty one", [&] { auto a = JsonValidator(document).array("empty"); return a.at(0).result(); }, false},
        {"array at leaves the array's result",
         [&] { auto a = JsonValidator(document).array("empty"); a.at(0); return a.result(); }, true},
        {"array empty", [&] { return JsonValidator(document).array("empty").empty(); }, true},
        {"array of a no-array member", [&] { return JsonValidator(document).array("text").result(); }, false},
        {"array of a no-array member is empty", [&] { return JsonValidator(document).array("text").empty(); }, true},
        {"array of a missing member", [&] { return JsonValidator(document).array("missing").result(); }, false},
        {"a check that passes on its own after a failed one",
         [&] { return JsonValidator(document).field("text").isNumber().isString().result(); }, false},
        {"a field of a failed object validator",
         [&] { auto o = JsonValidator(document); o.field("missing"); return o.field("text").isString().result(); }, false},
        {"an element of a failed array validator",
         [&] { auto o = JsonValidator(document); o.field("missing"); return o.array("strings").at(0).isString().result(); }, false},
        {"operator bool", [&] { return static_cast<bool>(JsonValidator(document).field("flag").isBoolean()); }, true},
    };
    // Most rows build fresh validators. The failed-validator rows reuse one validator o, showing
    // that after field("missing") fails, chains over existing members still report false. Likewise
    // an earlier failed isNumber keeps a later isString from passing.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.check(), c.expected);
    }
}

// Rejected are fractions such as 3.5 and 2147483647.5, values beyond -2147483648..2147483647 such
// as 2147483648 and 1e10, both infinities, NaN, and a string of digits.
TEST(JsonValidatorTest, IsIntAcceptsOnlyWholeNumbersInTheSignedThirtyTwoBitRange)
{
    struct TCase
    {
        const char* name;
        QJsonValue value;
        bool expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<TCase> cases = {
        {"3", QJsonValue(3), true},
        {"-2147483648", QJsonValue(-2147483648.0), true},
        {"2147483647", QJsonValue(2147483647.0), true},
        {"3.5", QJsonValue(3.5), false},
        {"2147483648", QJsonValue(2147483648.0), false},
        {"-2147483649", QJsonValue(-2147483649.0), false},
        {"2147483647.5", QJsonValue(2147483647.5), false},
        {"1e10", QJsonValue(1e10), false},
        {"infinity", QJsonValue(infinity), false},
        {"-infinity", QJsonValue(-infinity), false},
        {"NaN", QJsonValue(std::nan("")), false},
        {"a string", QJsonValue("3"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built on the bare value, so isInt applies to it directly, with no field step.
        EXPECT_EQ(JsonValidator(c.value).isInt().result(), c.expected);
    }
}

}
