/*
 * Checks the text helper's formatters against exact English strings. The cases cover durations
 * given in minutes, seconds and milliseconds, multi-variant strings, capped short numbers,
 * shortened key sequences, and date-times in the local zone and in Berlin time. Each test passes a
 * list of named cases to expectTexts, which calls each formatter and compares its result. Before
 * each test the fixture loads the English catalogue and makes American English the default locale.
 * After the test it restores the locale and the TZ variable, so a zone set by setLocalZone does
 * not reach later tests.
 */
#include "shared/text/texthelper.h"

#include "shared/system/translationmanager.h"

#include <QKeySequence>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <functional>
#include <vector>

namespace {

using shared::TTextHelper;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// It must equal TTextHelper::UNICODE_STRING_TERMINATOR, as MultiStringsAndNumbers checks. Expected
// multi-strings join their variants with it; the reroll texts, for example, pair a long form with
// a short one.
const QString TERMINATOR = QString(QChar(0x9c));

// One named expectation. format runs only inside expectTexts, so building the case list has no
// side effects.
struct TTextCase
{
    const char* name;
    std::function<QString()> format;
    QString expected;
};

// EXPECT_EQ rather than ASSERT_EQ lets every failing case report in one run, and SCOPED_TRACE
// labels each failure with its case name.
void expectTexts(const std::vector<TTextCase>& cases)
{
    for (const TTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.format(), c.expected);
    }
}

// The English catalogue, an English default locale and the given local time zone.
class TextHelperTest : public ::testing::Test
{
protected:
    // The catalogue is loaded through a member manager, so it stays installed for the whole test.
    // ASSERT stops the test early, because without the catalogue every translated expectation
    // would fail.
    void SetUp() override
    {
        ASSERT_TRUE(m_translations.loadEnglishTranslation());
        // Saved before the override so that TearDown can put it back.
        m_previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Both the value and whether TZ existed are kept, because an unset TZ cannot be restored
        // by writing an empty value.
        m_previousZone = qgetenv("TZ");
        m_hadZone = qEnvironmentVariableIsSet("TZ");
    }

    void TearDown() override
    {
        QLocale::setDefault(m_previousLocale);
        if (m_hadZone)
            qputenv("TZ", m_previousZone);
        else
            qunsetenv("TZ");
        // The C library caches the zone it read from TZ, so it has to reread it here. Otherwise a
        // zone set by setLocalZone would still apply to later tests.
        tzset();
    }

    // Changes the process's local zone by name for the rest of the test. tzset is needed for the
    // same caching reason as in TearDown.
    static void setLocalZone(const char* zone)
    {
        qputenv("TZ", zone);
        tzset();
    }

private:
    // Held as a member so the installed translator lives as long as the fixture does.
    korva::shared::TTranslationManager m_translations;
    QLocale m_previousLocale;
    QByteArray m_previousZone;
    // Chooses in TearDown between restoring the saved TZ value and unsetting TZ.
    bool m_hadZone = false;
};

// The short form pads hours and minutes to two digits and never caps the hours: 125 min gives
// "02:05" and 6000 min gives "100:00". The compact form switches to hours at 60 min. The day-hour
// form adds days only above 1440 min, so 1440 min stays "24h 0m" while 1441 min becomes "1d 0h
// 1m".
TEST_F(TextHelperTest, MinuteDurations)
{
    expectTexts({
        {"short, 5", [] { return TTextHelper::formatMinutesToShortMinutesTimeString(minutes(5)); }, "00:05"},
        {"short, 125", [] { return TTextHelper::formatMinutesToShortMinutesTimeString(minutes(125)); }, "02:05"},
        {"short, 6000", [] { return TTextHelper::formatMinutesToShortMinutesTimeString(minutes(6000)); }, "100:00"},
        {"long, 125", [] { return TTextHelper::formatMinutesToLongMinutesTimeString(minutes(125)); }, "2 h 5 min"},
        {"compact, 59", [] { return TTextHelper::formatMinutesToCompactMinutesTimeString(minutes(59)); }, "59m"},
        {"compact, 60", [] { return TTextHelper::formatMinutesToCompactMinutesTimeString(minutes(60)); }, "1h 0m"},
        {"day-hour, 1440", [] { return TTextHelper::formatMinutesToCompactDayHourMinutesTimeString(minutes(1440)); },
         "24h 0m"},
        {"day-hour, 1441", [] { return TTextHelper::formatMinutesToCompactDayHourMinutesTimeString(minutes(1441)); },
         "1d 0h 1m"},
        {"day-hour, 45", [] { return TTextHelper::formatMinutesToCompactDayHourMinutesTimeString(minutes(45)); }, "45m"},
    });
}

// The widest form shows minutes and seconds up to 3600 s. Above that it rounds to the nearest
// minute: 3629 s (1 h 0 min 29 s) gives "1h 0m", while 3630 s gives "1h 1m". The minutes form says
// "less than a minute" below 60 s and rounds half up, so 89 s gives 1 min and 90 s gives 2 min.
TEST_F(TextHelperTest, SecondDurations)
{
    // For seconds::max(), 9223372036854775807 s is 153722867280912930 min and 7 s, which rounds
    // down. The widest form leaves 55807 s after whole days, which is 15 h 30 min 7 s, so it shows
    // "15h 30m". Reroll texts pair a long and a short variant for anything up to 60 s, including
    // negative durations. Zero is free, and from 61 s the text turns into hours and minutes.
    expectTexts({
        {"hours:minutes, 3725", [] { return TTextHelper::formatSecondsToShortHoursMinutesTimeString(seconds(3725)); },
         "01:02"},
        {"hours:minutes:seconds, 3725",
         [] { return TTextHelper::formatSecondsToShortHoursMinutesSecondsTimeString(seconds(3725)); }, "01:02:05"},
        {"long, 125", [] { return TTextHelper::formatSecondsToLongSecondsTimeString(seconds(125)); }, "2 min 5 s"},
        {"short, 59",
         [] { return TTextHelper::formatSecondsToShortSecondsAndMinutesOrShortSecondsTimeString(seconds(59)); }, "59s"},
        {"short, 60",
         [] { return TTextHelper::formatSecondsToShortSecondsAndMinutesOrShortSecondsTimeString(seconds(60)); },
         "1m 0s"},
        {"widest, 3600",
         [] { return TTextHelper::formatSecondsToShortDaysHoursMinOrHoursMinOrMinSecondsOrSecondsTimeString(seconds(3600)); },
         "60m 0s"},
        {"widest, 3629",
         [] { return TTextHelper::formatSecondsToShortDaysHoursMinOrHoursMinOrMinSecondsOrSecondsTimeString(seconds(3629)); },
         "1h 0m"},
        {"widest, 3630",
         [] { return TTextHelper::formatSecondsToShortDaysHoursMinOrHoursMinOrMinSecondsOrSecondsTimeString(seconds(3630)); },
         "1h 1m"},
        {"widest, 90000",
         [] { return TTextHelper::formatSecondsToShortDaysHoursMinOrHoursMinOrMinSecondsOrSecondsTimeString(seconds(90000)); },
         "1d 1h 0m"},
        {"minutes, 59", [] { return TTextHelper::formatSecondsToMinutesTimeString(seconds(59)); }, "less than a minute"},
        {"minutes, 89", [] { return TTextHelper::formatSecondsToMinutesTimeString(seconds(89)); }, "1 min"},
        {"minutes, 90", [] { return TTextHelper::formatSecondsToMinutesTimeString(seconds(90)); }, "2 min"},
        // Rounding to the nearest minute must not overflow at the top of the range.
        {"widest, largest",
         [] { return TTextHelper::formatSecondsToShortDaysHoursMinOrHoursMinOrMinSecondsOrSecondsTimeString(seconds::max()); },
         "106751991167300d 15h 30m"},
        {"minutes, largest", [] { return TTextHelper::formatSecondsToMinutesTimeString(seconds::max()); },
         "153722867280912930 min"},
        {"reroll, 0", [] { return TTextHelper::getTimeToFreeListReroll(seconds(0)); }, "Reroll is free" + TERMINATOR + "Free"},
        {"reroll, 1", [] { return TTextHelper::getTimeToFreeListReroll(seconds(1)); },
         "less than a minute" + TERMINATOR + "< 1 min"},
        {"reroll, 60", [] { return TTextHelper::getTimeToFreeListReroll(seconds(60)); },
         "less than a minute" + TERMINATOR + "< 1 min"},
        {"reroll, -5", [] { return TTextHelper::getTimeToFreeListReroll(seconds(-5)); },
         "less than a minute" + TERMINATOR + "< 1 min"},
        {"reroll, 61", [] { return TTextHelper::getTimeToFreeListReroll(seconds(61)); }, "00:01"},
    });
}

// The short form truncates, so 61999 ms gives "1m 1s". The rounded form rounds up to whole seconds
// (1 ms gives 1 second, 1001 ms gives 2 seconds) and stays in seconds up to 60. Above 60 s it
// switches to minutes, also rounded up, so 60001 ms (61 s) gives 2 min.
TEST_F(TextHelperTest, MillisecondDurations)
{
    // Worked example for -1000 ms: it is -1 s, which as an unsigned 32-bit count is 4294967295 s.
    // That is 71582788.25 min, and rounding up gives 71582789.
    expectTexts({
        {"short, 61999",
         [] { return TTextHelper::formatMillisecondsToShortSecondsAndMinutesOrShortSecondsTimeString(milliseconds(61999)); },
         "1m 1s"},
        {"rounded, 0", [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds(0)); },
         "0 seconds"},
        {"rounded, 1", [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds(1)); },
         "1 second"},
        {"rounded, 1001",
         [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds(1001)); },
         "2 seconds"},
        {"rounded, 60000",
         [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds(60000)); },
         "60 seconds"},
        {"rounded, 60001",
         [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds(60001)); },
         "2 min"},
        // The seconds, rounded up, are an unsigned 32-bit count, so negative durations and
        // those of about 136 years come out near its top; their minutes must not wrap.
        {"rounded, -1000",
         [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds(-1000)); },
         "71582789 min"},
        {"rounded, -59999",
         [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds(-59999)); },
         "71582788 min"},
        {"rounded, 4294967295000",
         [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds(4294967295000)); },
         "71582789 min"},
        {"rounded, largest",
         [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds::max()); },
         "46385647 min"},
        {"rounded, smallest",
         [] { return TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(milliseconds::min()); },
         "25197142 min"},
        {"hours:minutes:seconds, 3723004",
         [] { return TTextHelper::formatMillisecondsToShortHoursMinutesSecondsTimeString(milliseconds(3723004)); },
         "01:02:03"},
    });
}

// An empty list gives an empty string, and a single variant gets no separator. Numbers below 10000
// print as they are. From 10000 they print as whole thousands, truncated (10999 gives "10k"). From
// 65000 up to UINT_MAX they print "65k+".
TEST_F(TextHelperTest, MultiStringsAndNumbers)
{
    EXPECT_EQ(TTextHelper::UNICODE_STRING_TERMINATOR, TERMINATOR);
    expectTexts({
        {"three variants", [] { return TTextHelper::createQmlMultiString({"a", "b", "c"}); },
         "a" + TERMINATOR + "b" + TERMINATOR + "c"},
        {"one variant", [] { return TTextHelper::createQmlMultiString({"a"}); }, "a"},
        {"no variant", [] { return TTextHelper::createQmlMultiString({}); }, ""},
        {"0", [] { return TTextHelper::formatNumberToShortStringWithMax65k(0); }, "0"},
        {"9999", [] { return TTextHelper::formatNumberToShortStringWithMax65k(9999); }, "9999"},
        {"10000", [] { return TTextHelper::formatNumberToShortStringWithMax65k(10000); }, "10k"},
        {"10999", [] { return TTextHelper::formatNumberToShortStringWithMax65k(10999); }, "10k"},
        {"64999", [] { return TTextHelper::formatNumberToShortStringWithMax65k(64999); }, "64k"},
        {"65000", [] { return TTextHelper::formatNumberToShortStringWithMax65k(65000); }, "65k+"},
        {"largest", [] { return TTextHelper::formatNumberToShortStringWithMax65k(UINT_MAX); }, "65k+"},
    });
}

// Each modifier shrinks to its initial and is followed by the key's own text. Ctrl+Shift+S
// therefore gives "C", "S" and then the key "S". The plus key stays "+", and an empty sequence
// gives an empty string.
TEST_F(TextHelperTest, KeySequencesShortenToModifierInitialsAndTheKey)
{
    expectTexts({
        {"Ctrl+Shift+S",
         [] { return TTextHelper::getShortStringForKeySequence(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)); }, "CSS"},
        {"Alt+F4", [] { return TTextHelper::getShortStringForKeySequence(QKeySequence(Qt::ALT | Qt::Key_F4)); }, "AF4"},
        {"Ctrl++", [] { return TTextHelper::getShortStringForKeySequence(QKeySequence(Qt::CTRL | Qt::Key_Plus)); }, "C+"},
        {"S", [] { return TTextHelper::getShortStringForKeySequence(QKeySequence(Qt::Key_S)); }, "S"},
        {"empty", [] { return TTextHelper::getShortStringForKeySequence(QKeySequence()); }, ""},
    });
}

TEST_F(TextHelperTest, LocalDatesRenderInTheLocalZone)
{
    // Tokyo is UTC+9 with no daylight saving, so epoch second 0 reads 09:00 on Thursday
    // 1970-01-01.
    setLocalZone("Asia/Tokyo");
    // Converted to Tokyo this would read 14:06. The expected "0506" therefore shows that the
    // formatter uses the value's own zone, not the local one.
    const QDateTime utc(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    expectTexts({
        {"epoch", [] { return TTextHelper::formatDateTime(0, false); }, "1970-01-01, 09:00"},
        {"epoch with seconds", [] { return TTextHelper::formatDateTime(59, true); }, "1970-01-01, 09:00:59"},
        {"date", [] { return TTextHelper::formatDate(0); }, "1970-01-01"},
        {"day and date", [] { return TTextHelper::formatDayOfWeekDate(0); }, "Thu 1970-01-01"},
        {"day and time", [] { return TTextHelper::formatDayOfWeekShortTime(0); }, "Thu 09:00"},
        {"day, date and time", [] { return TTextHelper::formatDayOfWeekDateShortTime(0); }, "Thu 1970-01-01, 09:00"},
        {"without whitespace keeps the zone",
         [&] { return TTextHelper::formatDateTimeWithouteWhiespace(utc, false); }, "2021-03-04_0506"},
        {"without whitespace, seconds", [&] { return TTextHelper::formatDateTimeWithouteWhiespace(utc, true); },
         "2021-03-04_050607"},
    });
}

TEST_F(TextHelperTest, BerlinDatesUseBerlinWallClockTimeWithTheDaylightSavingSuffix)
{
    // With New York as the local zone, Berlin output cannot come from the local zone by accident.
    setLocalZone("America/New_York");
    const QDateTime summer(QDate(2021, 7, 1), QTime(10, 0), Qt::UTC);
    // 06:00 in New York in July is 10:00 UTC, the same instant as summer. Matching output shows
    // that the input's own zone is converted to Berlin.
    const QDateTime summerInNewYork(QDate(2021, 7, 1), QTime(6, 0), QTimeZone("America/New_York"));
    const QDateTime winter(QDate(2021, 1, 15), QTime(10, 0, 30), Qt::UTC);
    // 10:00:30 UTC in January is 11:00:30 CET (UTC+1), while the summer instant is 12:00 CEST
    // (UTC+2). 2021 fits in an unsigned int count of seconds.
    const unsigned int winterSeconds = static_cast<unsigned int>(winter.toSecsSinceEpoch());
    expectTexts({
        {"summer", [&] { return TTextHelper::formatDateShortTimeWithTimeZoneBerlin(summer); }, "2021-07-01, 12:00 CEST"},
        {"summer from New York", [&] { return TTextHelper::formatDateShortTimeWithTimeZoneBerlin(summerInNewYork); },
         "2021-07-01, 12:00 CEST"},
        {"winter", [&] { return TTextHelper::formatDateShortTimeWithTimeZoneBerlin(winter); }, "2021-01-15, 11:00 CET"},
        {"winter with seconds", [&] { return TTextHelper::formatDateTimeWithTimeZoneBerlin(winter, true); },
         "2021-01-15, 11:00:30 CET"},
        {"summer without seconds", [&] { return TTextHelper::formatDateTimeWithTimeZoneBerlin(summer, false); },
         "2021-07-01, 12:00 CEST"},
        {"short date", [&] { return TTextHelper::formatShortDateShortTimeWithTimeZoneBerlinShort(summer); },
         "Jul 01, 12:00 CEST"},
        {"seconds since the epoch",
         [&] { return TTextHelper::formatDayOfWeekDateShortTimeAndTimeZoneBerlin(winterSeconds); },
         "Fri 2021-01-15, 11:00 CET"},
    });
}

}
