/*
 * Tests the hint pipeline. parseHints turns a JSON array into THint values, skipping entries it
 * cannot use and warning only when the JSON itself cannot be read. selectHintToBeDisplayed then
 * picks one: an emergency hint first, then the first dated hint whose window holds the given time,
 * else an undated one chosen by the clock. Each pick is returned as an owned copy.
 */
#include "shared/hints/randomhints.h"
#include "support/messagecapture.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

using korva::testing::TMessageCapture;
using shared::THint;

namespace {

// The parser puts this style in front of every richText, as the check on the full hint expects.
const QString LINK_STYLE = QStringLiteral("<style>a { color: #c0c0c0; }</style>");

// QDateTime equality compares instants, so a time written with a +02:00 offset equals its UTC
// form.
QDateTime utc(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

QDateTime epochMs(qint64 milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

// The title of the chosen hint, or "none".
std::string chosen(const QByteArray& document, const QDateTime& now)
{
    const std::unique_ptr<THint> hint = shared::selectHintToBeDisplayed(shared::parseHints(document), now);
    return hint ? hint->title.toStdString() : "none";
}

TEST(Hints, DocumentsWithoutUsableHintsGiveAnEmptyList)
{
    struct Case {
        QByteArray document;
        bool warns;
    };
    // A top-level value that is not an array, non-object entries, and objects without a non-empty
    // string richText all produce an empty list without a warning. Only text that is not valid
    // JSON, including an empty document, warns, and the warning names the offset.
    const std::vector<Case> cases {
        {"[]", false},
        {R"({"title":"x","richText":"y"})", false},
        {R"(["a","b"])", false},
        {R"([{"title":"no text"},{"richText":""},{"richText":5}])", false},
        {"not json", true},
        {R"([{"richText":"cut)", true},
        {"", true},
    };
    for (const Case& c : cases) {
        TMessageCapture capture;
        EXPECT_TRUE(shared::parseHints(c.document).empty()) << c.document.toStdString();
        EXPECT_EQ(!capture.messages(QtWarningMsg).isEmpty(), c.warns) << c.document.toStdString();
        for (const QString& warning : capture.messages(QtWarningMsg))
            EXPECT_TRUE(warning.startsWith("Could not parse hints file at offset")) << warning.toStdString();
    }
}

// Entries are kept even when their fields are poor. A title that is not a string becomes empty, a
// date that cannot be read is invalid, and an emergency value that is not a bool still sets
// hasEmergencyFlag while emergency stays false.
TEST(Hints, HintFieldsAreReadLeniently)
{
    const auto hints = shared::parseHints(R"([
        {"title":"T","richText":"<b>R</b>","imageUrl":"http://h/i.png","category":"news","url":"http://h/u",
         "displayAfter":"2024-03-01T10:00:00Z","displayUntil":"2024-03-02T10:00:00.500+02:00","emergency":false},
        {"title":7,"richText":"only text","displayAfter":"yesterday","emergency":"true"}
    ])");
    ASSERT_EQ(hints.size(), 2u);
    const THint& full = hints[0];
    EXPECT_EQ(full.title, "T");
    EXPECT_EQ(full.richText, LINK_STYLE + "<b>R</b>");
    EXPECT_EQ(full.imageUrl, "http://h/i.png");
    EXPECT_EQ(full.category, "news");
    EXPECT_EQ(full.url, "http://h/u");
    EXPECT_EQ(full.displayAfter, utc("2024-03-01T10:00:00Z"));
    // 10:00:00.500 at +02:00 is 08:00:00.500 UTC, so the offset is applied rather than dropped.
    EXPECT_EQ(full.displayUntil, utc("2024-03-02T08:00:00.500Z"));
    EXPECT_TRUE(full.hasEmergencyFlag);
    EXPECT_FALSE(full.emergency);

    const THint& lenient = hints[1];
    EXPECT_EQ(lenient.title, "");
    EXPECT_FALSE(lenient.displayAfter.isValid());
    EXPECT_FALSE(lenient.hasTimeConstraints());
    EXPECT_TRUE(lenient.hasEmergencyFlag);
    EXPECT_FALSE(lenient.emergency);
}

// Both ends of the window count as inside, to the millisecond. 13:00+01:00 is the same instant as
// the 12:00Z end, so it is accepted.
TEST(Hints, DisplayLimitsAreInclusive)
{
    THint hint;
    hint.displayAfter = utc("2024-03-01T10:00:00Z");
    hint.displayUntil = utc("2024-03-01T12:00:00Z");
    struct Case {
        const char* now;
        bool displayable;
    };
    const std::vector<Case> cases {
        {"2024-03-01T09:59:59.999Z", false},
        {"2024-03-01T10:00:00Z", true},
        {"2024-03-01T12:00:00Z", true},
        {"2024-03-01T12:00:00.001Z", false},
        {"2024-03-01T13:00:00+01:00", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hint.canBeDisplayedAtGivenTime(utc(c.now)), c.displayable) << c.now;
}

TEST(Hints, SelectionOrder)
{
    const QDateTime now = utc("2024-03-01T10:00:00Z");
    struct Case {
        const char* name;
        QByteArray document;
        std::string expected;
    };
    // The first emergency hint wins even when its window has passed. A hint whose emergency key is
    // false or not a bool is never picked. Among the others, the first hint with a current window
    // beats undated ones and later dated ones. A date that cannot be read counts as absent, so
    // "bad" stays an undated candidate. The entry with empty richText never reaches selection,
    // since parsing drops it.
    const std::vector<Case> cases {
        {"empty", "[]", "none"},
        {"emergency wins even outside its dates",
            R"([{"title":"dated","richText":"r","displayUntil":"2030-01-01T00:00:00Z"},
                {"title":"alarm","richText":"r","emergency":true,"displayUntil":"2020-01-01T00:00:00Z"},
                {"title":"alarm2","richText":"r","emergency":true}])",
            "alarm"},
        {"an emergency key that is not true excludes the hint",
            R"([{"title":"off","richText":"r","emergency":false},{"title":"text","richText":"r","emergency":"yes"}])", "none"},
        {"first dated candidate wins over undated ones",
            R"([{"title":"plain","richText":"r"},{"title":"expired","richText":"r","displayUntil":"2024-03-01T09:00:00Z"},
                {"title":"dated","richText":"r","displayAfter":"2024-03-01T10:00:00Z"},
                {"title":"dated2","richText":"r","displayAfter":"2024-01-01T00:00:00Z"}])",
            "dated"},
        {"until equal to now is still shown",
            R"([{"title":"edge","richText":"r","displayUntil":"2024-03-01T10:00:00Z"}])", "edge"},
        {"after one millisecond later is not",
            R"([{"title":"early","richText":"r","displayAfter":"2024-03-01T10:00:00.001Z"}])", "none"},
        {"unreadable dates count as absent",
            R"([{"title":"bad","richText":"r","displayAfter":"2099-13-45T99:99:99Z"}])", "bad"},
        {"hints without text are never chosen",
            R"([{"title":"empty","richText":"","emergency":true}])", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chosen(c.document, now), c.expected) << c.name;
}

// "off" is excluded, which leaves a, b and c. The expected picks match the milliseconds since the
// epoch modulo 3: 7 gives 1, so b; 9 gives 0, so a; 5 gives 2, so c. One millisecond before the
// epoch gives a.
TEST(Hints, UndatedCandidatesRotateWithTheClock)
{
    const QByteArray document = R"([{"title":"a","richText":"r"},{"title":"off","richText":"r","emergency":false},
        {"title":"b","richText":"r"},{"title":"c","richText":"r"}])";
    struct Case {
        qint64 milliseconds;
        std::string expected;
    };
    const std::vector<Case> cases {{7, "b"}, {9, "a"}, {0, "a"}, {5, "c"}, {-1, "a"}};
    for (const Case& c : cases)
        EXPECT_EQ(chosen(document, epochMs(c.milliseconds)), c.expected) << c.milliseconds;
}

// Changing the returned hint leaves the parsed list unchanged, so the caller owns a separate
// THint.
TEST(Hints, SelectionReturnsACopy)
{
    const auto hints = shared::parseHints(R"([{"title":"a","richText":"r"}])");
    std::unique_ptr<THint> hint = shared::selectHintToBeDisplayed(hints, epochMs(0));
    ASSERT_TRUE(hint);
    hint->title = "changed";
    EXPECT_EQ(hints[0].title, "a");
}

}
