/*
 * Builds display strings from plain integer arithmetic on counts and from Qt date formatting.
 * Durations are split into days, hours, minutes or seconds by division and remainder, then filled
 * into catalogue texts looked up with qtTrId. Several formatters hand off to a shorter form below
 * a threshold. Berlin times all go through one helper that converts the zone and appends CET or
 * CEST. Multi-length texts are their variants joined by the separator character.
 */
#include "shared/text/texthelper.h"

#include <QByteArray>
#include <QKeySequence>
#include <QLocale>
#include <QTimeZone>

namespace shared {

const QString TTextHelper::UNICODE_STRING_TERMINATOR = QString::fromUtf8(QByteArray::fromHex("c29c"));

namespace {

const QByteArray BERLIN_ZONE = QByteArrayLiteral("Europe/Berlin");
const QString DATE_SHORT_TIME = QStringLiteral("yyyy-MM-dd, HH:mm");

// The nearest whole minute of a positive count of seconds, halves rounded up; unlike
// (s + 30) / 60 it holds up to the largest count.
qint64 nearestMinutes(qint64 s)
{
    return s / 60 + (s % 60 >= 30 ? 1 : 0);
}

// Pads to two digits with zeros, and wider numbers stay whole: 5 gives "05", 125 gives "125".
QString twoDigits(qint64 number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// Seconds since the epoch, read as local time; the unsigned input cannot fall before 1970.
QDateTime localDateTime(unsigned int secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch);
}

// The date-time as Berlin wall-clock time in the given format, with the zone's suffix.
QString formatInBerlin(const QDateTime& dateTime, const QString& format, bool throughDefaultLocale)
{
    const QDateTime berlin = dateTime.toTimeZone(QTimeZone(BERLIN_ZONE));
    // Through QLocale() the day and month names follow the default locale; otherwise QDateTime's
    // own toString formats them.
    const QString text = throughDefaultLocale ? QLocale().toString(berlin, format) : berlin.toString(format);
    // The suffix follows daylight-saving time at that instant in Berlin, not on the local machine.
    const QString suffix = berlin.isDaylightTime() ? QStringLiteral("CEST") : QStringLiteral("CET");
    return qtTrId("%1 %2").arg(text, suffix);
}

QString multiLength(const char* longId, const char* shortId)
{
    return TTextHelper::createQmlMultiString({qtTrId(longId), qtTrId(shortId)});
}

}

QString TTextHelper::formatDateTime(unsigned int secondsSinceEpoch, bool withSeconds)
{
    return localDateTime(secondsSinceEpoch).toString(withSeconds ? DATE_SHORT_TIME + QStringLiteral(":ss")
                                                                 : DATE_SHORT_TIME);
}

QString TTextHelper::formatDateTimeWithouteWhiespace(const QDateTime& dateTime, bool withSeconds)
{
    return dateTime.toString(withSeconds ? QStringLiteral("yyyy-MM-dd_HHmmss") : QStringLiteral("yyyy-MM-dd_HHmm"));
}

QString TTextHelper::formatDayOfWeekDateShortTime(unsigned int secondsSinceEpoch)
{
    return QLocale().toString(localDateTime(secondsSinceEpoch), QStringLiteral("ddd yyyy-MM-dd, HH:mm"));
}

QString TTextHelper::formatDayOfWeekShortTime(unsigned int secondsSinceEpoch)
{
    return QLocale().toString(localDateTime(secondsSinceEpoch), QStringLiteral("ddd HH:mm"));
}

QString TTextHelper::formatDate(unsigned int secondsSinceEpoch)
{
    return localDateTime(secondsSinceEpoch).toString(QStringLiteral("yyyy-MM-dd"));
}

QString TTextHelper::formatDayOfWeekDate(unsigned int secondsSinceEpoch)
{
    return QLocale().toString(localDateTime(secondsSinceEpoch), QStringLiteral("ddd yyyy-MM-dd"));
}

QString TTextHelper::formatDateShortTimeWithTimeZoneBerlin(const QDateTime& dateTime)
{
    return formatInBerlin(dateTime, DATE_SHORT_TIME, false);
}

QString TTextHelper::formatDateTimeWithTimeZoneBerlin(const QDateTime& dateTime, bool withSeconds)
{
    return formatInBerlin(dateTime, withSeconds ? DATE_SHORT_TIME + QStringLiteral(":ss") : DATE_SHORT_TIME, false);
}

QString TTextHelper::formatShortDateShortTimeWithTimeZoneBerlinShort(const QDateTime& dateTime)
{
    return formatInBerlin(dateTime, QStringLiteral("MMM dd, HH:mm"), true);
}

QString TTextHelper::formatDayOfWeekDateShortTimeAndTimeZoneBerlin(unsigned int secondsSinceEpoch)
{
    return formatInBerlin(localDateTime(secondsSinceEpoch), QStringLiteral("ddd yyyy-MM-dd, HH:mm"), true);
}

QString TTextHelper::formatMinutesToShortMinutesTimeString(std::chrono::minutes duration)
{
    const qint64 m = duration.count();
    // Hours then minutes, both padded: 125 minutes gives "02:05".
    return qtTrId("%1:%2").arg(twoDigits(m / 60), twoDigits(m % 60));
}

QString TTextHelper::formatMinutesToLongMinutesTimeString(std::chrono::minutes duration)
{
    const qint64 m = duration.count();
    return qtTrId("time_hours_and_minutes").arg(m / 60).arg(m % 60);
}

QString TTextHelper::formatMinutesToCompactMinutesTimeString(std::chrono::minutes duration)
{
    const qint64 m = duration.count();
    // Below an hour only the minutes are shown; 75 minutes fills 1 and 15 into the
    // hours-and-minutes text.
    if (m < 60)
        return qtTrId("time_minutes_short").arg(m % 60);
    return qtTrId("time_hours_and_minutes_short").arg(m / 60).arg(m % 60);
}

QString TTextHelper::formatMinutesToCompactDayHourMinutesTimeString(std::chrono::minutes duration)
{
    const qint64 m = duration.count();
    // Up to a whole day of 1440 minutes the compact hours form is used. 1500 minutes gives 1 day,
    // 1 hour and 0 minutes.
    if (m <= 1440)
        return formatMinutesToCompactMinutesTimeString(duration);
    return qtTrId("time_days_hours_and_minutes_short").arg(m / 1440).arg((m % 1440) / 60).arg(m % 60);
}

QString TTextHelper::formatSecondsToShortHoursMinutesTimeString(std::chrono::seconds duration)
{
    const qint64 s = duration.count();
    const qint64 hours = s / 3600;
    // The second field is the minutes within the hour: 3725 seconds gives 1 hour and 62 minus 60
    // minutes, so "01:02".
    return qtTrId("%1:%2").arg(twoDigits(hours), twoDigits(s / 60 - hours * 60));
}

QString TTextHelper::formatSecondsToShortHoursMinutesSecondsTimeString(std::chrono::seconds duration)
{
    // 3725 seconds gives "01:02:05".
    return qtTrId("%1:%2").arg(formatSecondsToShortHoursMinutesTimeString(duration), twoDigits(duration.count() % 60));
}

QString TTextHelper::formatSecondsToLongSecondsTimeString(std::chrono::seconds duration)
{
    const qint64 s = duration.count();
    return qtTrId("time_minutes_and_seconds").arg(s / 60).arg(s % 60);
}

QString TTextHelper::formatSecondsToShortSecondsAndMinutesOrShortSecondsTimeString(std::chrono::seconds duration)
{
    const qint64 s = duration.count();
    // From 60 seconds on, the minutes-and-seconds text is used, so 125 gives 2 and 5. Below that,
    // only the seconds are shown.
    if (s >= 60)
        return qtTrId("time_minutes_and_seconds_short").arg(s / 60).arg(s % 60);
    return qtTrId("time_second_short").arg(s);
}

QString TTextHelper::formatSecondsToShortDaysHoursMinOrHoursMinOrMinSecondsOrSecondsTimeString(
    std::chrono::seconds duration)
{
    const qint64 s = duration.count();
    // Up to an hour the seconds form is used. 3631 seconds rounds to 61 minutes, shown as 1 hour
    // and 1 minute.
    if (s <= 3600)
        return formatSecondsToShortSecondsAndMinutesOrShortSecondsTimeString(duration);
    return formatMinutesToCompactDayHourMinutesTimeString(std::chrono::minutes(nearestMinutes(s)));
}

QString TTextHelper::formatSecondsToMinutesTimeString(std::chrono::seconds duration)
{
    const qint64 s = duration.count();
    if (s < 60)
        return qtTrId("time_less_than_one_minute");
    // 89 seconds gives 1 minute, while 90 gives 2.
    return qtTrId("time_minutes").arg(QString::number(nearestMinutes(s)));
}

QString TTextHelper::formatMillisecondsToShortSecondsAndMinutesOrShortSecondsTimeString(
    std::chrono::milliseconds duration)
{
    // Truncated to whole seconds: 1999 ms counts as 1 second.
    return formatSecondsToShortSecondsAndMinutesOrShortSecondsTimeString(
        std::chrono::seconds(duration.count() / 1000));
}

QString TTextHelper::formatMillisecondsToRoundedSecondsOrMinutesTimeString(std::chrono::milliseconds duration)
{
    const qint64 t = duration.count();
    // Rounded up without adding to the count, which may lie at either end of its range;
    // integer division already rounds a negative count up.
    const quint32 a = static_cast<quint32>(t / 1000 + (t % 1000 > 0 ? 1 : 0));
    // 1001 ms rounds up to 2 seconds; 1000 ms stays 1 and takes the singular text. 61000 ms gives
    // 61 seconds, shown as 2 minutes.
    if (a <= 60)
        return qtTrId(a == 1 ? "time_second" : "time_seconds_plural").arg(QString::number(a));
    // a + 59 would wrap for a near the top of its 32 bits.
    return qtTrId("time_minutes").arg(QString::number(a / 60 + (a % 60 != 0 ? 1 : 0)));
}

QString TTextHelper::formatMillisecondsToShortHoursMinutesSecondsTimeString(std::chrono::milliseconds duration)
{
    const qint64 t = duration.count();
    // 3725000 ms gives "01:02:05"; each field subtracts the whole count of the next larger unit.
    return qtTrId("%1:%2:%3")
        .arg(twoDigits(t / 3600000), twoDigits(t / 60000 - (t / 3600000) * 60), twoDigits(t / 1000 - (t / 60000) * 60));
}

QString TTextHelper::getTimeToFreeListReroll(std::chrono::seconds duration)
{
    const qint64 s = duration.count();
    // Zero means the reroll is free now. From 61 seconds on, truncated minutes are shown, so 125
    // seconds gives "00:02". From 1 to 60 seconds, and for negative counts, the text is "less than
    // one minute".
    if (s == 0)
        return multiLength("bounty_list_reroll_is_free", "bounty_list_reroll_is_free_short");
    if (s > 60)
        return formatMinutesToShortMinutesTimeString(std::chrono::minutes(s / 60));
    return multiLength("time_less_than_one_minute", "time_less_than_one_minute_short");
}

QString TTextHelper::createQmlMultiString(const QStringList& variants)
{
    // An empty list gives an empty string, and a single variant comes back unchanged.
    return variants.join(UNICODE_STRING_TERMINATOR);
}

QString TTextHelper::formatNumberToShortStringWithMax65k(unsigned int number)
{
    // Thousands are rounded down: 12345 gives "12k" and 64999 gives "64k".
    if (number >= 65000)
        return QStringLiteral("65k+");
    if (number < 10000)
        return QString::number(number);
    return QStringLiteral("%1k").arg(number / 1000);
}

QString TTextHelper::getShortStringForKeySequence(const QKeySequence& sequence)
{
    if (sequence.isEmpty())
        return QString();
    const QString text = sequence.toString(QKeySequence::NativeText);
    QStringList pieces = text.split(QLatin1Char('+'), Qt::KeepEmptyParts);
    // A sequence on the plus key ends in "+", which the split leaves as empty pieces.
    if (text.endsWith(QLatin1Char('+'))) {
        // A text ending in "N+" has its last, empty piece set to "N+" instead of gaining a plus.
        if (text.toUpper().endsWith(QLatin1String("N+")))
            pieces.last() = QStringLiteral("N+");
        else
            pieces.append(QStringLiteral("+"));
    }
    QString shortText;
    // Every piece but the last gives its first letter in upper case, and empty pieces give
    // nothing. "Ctrl++" splits into "Ctrl", "" and "", gains a "+", and so becomes "C+".
    for (int i = 0; i + 1 < pieces.size(); ++i) {
        if (!pieces.at(i).isEmpty())
            shortText += pieces.at(i).toUpper().at(0);
    }
    shortText += pieces.last();
    return shortText;
}

}
