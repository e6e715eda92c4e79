#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>

class QKeySequence;

namespace shared {

// Display texts of times, durations, numbers and key sequences. Durations come from the
// message catalogue by translation id; seconds-since-epoch inputs are read as local time.
class TTextHelper
{
public:
    // U+009C: joins the variants of a multi-length text, longest first.
    static const QString UNICODE_STRING_TERMINATOR;

    static QString formatDateTime(unsigned int secondsSinceEpoch, bool withSeconds);
    static QString formatDateTimeWithouteWhiespace(const QDateTime& dateTime, bool withSeconds);
    static QString formatDayOfWeekDateShortTime(unsigned int secondsSinceEpoch);
    static QString formatDayOfWeekShortTime(unsigned int secondsSinceEpoch);
    static QString formatDate(unsigned int secondsSinceEpoch);
    static QString formatDayOfWeekDate(unsigned int secondsSinceEpoch);

    // Berlin wall-clock time with "CEST" in daylight-saving time, else "CET".
    static QString formatDateShortTimeWithTimeZoneBerlin(const QDateTime& dateTime);
    static QString formatDateTimeWithTimeZoneBerlin(const QDateTime& dateTime, bool withSeconds);
    static QString formatShortDateShortTimeWithTimeZoneBerlinShort(const QDateTime& dateTime);
    static QString formatDayOfWeekDateShortTimeAndTimeZoneBerlin(unsigned int secondsSinceEpoch);

    static QString formatMinutesToShortMinutesTimeString(std::chrono::minutes duration);
    static QString formatMinutesToLongMinutesTimeString(std::chrono::minutes duration);
    static QString formatMinutesToCompactMinutesTimeString(std::chrono::minutes duration);
    static QString formatMinutesToCompactDayHourMinutesTimeString(std::chrono::minutes duration);
    static QString formatSecondsToShortHoursMinutesTimeString(std::chrono::seconds duration);
    static QString formatSecondsToShortHoursMinutesSecondsTimeString(std::chrono::seconds duration);
    static QString formatSecondsToLongSecondsTimeString(std::chrono::seconds duration);
    static QString formatSecondsToShortSecondsAndMinutesOrShortSecondsTimeString(std::chrono::seconds duration);
    static QString formatSecondsToShortDaysHoursMinOrHoursMinOrMinSecondsOrSecondsTimeString(
        std::chrono::seconds duration);
    static QString formatSecondsToMinutesTimeString(std::chrono::seconds duration);
    static QString formatMillisecondsToShortSecondsAndMinutesOrShortSecondsTimeString(
        std::chrono::milliseconds duration);
    static QString formatMillisecondsToRoundedSecondsOrMinutesTimeString(std::chrono::milliseconds duration);
    static QString formatMillisecondsToShortHoursMinutesSecondsTimeString(std::chrono::milliseconds duration);
    static QString getTimeToFreeListReroll(std::chrono::seconds duration);

    static QString createQmlMultiString(const QStringList& variants);
    // "65k+" from 65000 on, thousands from 10000 on.
    static QString formatNumberToShortStringWithMax65k(unsigned int number);
    // The first letter of every modifier, then the key: Ctrl+Shift+S gives CSS.
    static QString getShortStringForKeySequence(const QKeySequence& sequence);
};

}
