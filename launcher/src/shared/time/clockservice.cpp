/*
 * Readings count from construction, since the timer starts in the constructor, plus the offset.
 * Milliseconds and microseconds are derived from the nanoseconds by division, so all three units
 * agree. The date-time comes from the system clock, without the offset.
 */
#include "shared/time/clockservice.h"

#include "shared/time/saturatingarithmetic.h"

namespace shared {

IClockService::~IClockService() = default;

QString IClockService::convertToString(const QDateTime& dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz"));
}

TClockService::TClockService(const std::chrono::milliseconds& offset)
    : m_offset(offset)
{
    m_timer.start();
}

qint64 TClockService::getCurrentMilliseconds()
{
    return getCurrentNanoseconds() / 1000000;
}

qint64 TClockService::getCurrentNanoseconds()
{
    // An offset of 1500 ms after 2.5 s of running gives 4,000,000,000 ns, read as 4000 ms.
    return saturatingAdd(m_timer.nsecsElapsed(), saturatingMultiply(m_offset.count(), 1000000));
}

qint64 TClockService::getCurrentMicroseconds()
{
    return getCurrentNanoseconds() / 1000;
}

QDateTime TClockService::getCurrentDateTime()
{
    return QDateTime::currentDateTime();
}

std::shared_ptr<IClockService> CreateSharedClockService()
{
    return std::make_shared<TClockService>(std::chrono::milliseconds(0));
}

quint32 GetCurrentUnixTimestamp()
{
    return static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
}

std::chrono::seconds RoundDownToSecondGranularity(std::chrono::milliseconds duration)
{
    // Truncates toward zero: 1999 ms gives 1 s, and -1999 ms gives -1 s.
    return std::chrono::duration_cast<std::chrono::seconds>(duration);
}

}
