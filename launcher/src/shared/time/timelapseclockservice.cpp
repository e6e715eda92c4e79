/*
 * Derives a clock from a source clock. Each reading takes the source's nanoseconds and adds the
 * progress since the previous reading, scaled by the factor, to the lapse time. It then returns
 * start time plus lapse time. A new factor affects only later progress, because a change first
 * books the time so far at the old factor. Millisecond, microsecond and date-time readings all go
 * through the nanosecond reading, so each of them advances this state too.
 */
#include "shared/time/timelapseclockservice.h"

#include "shared/time/saturatingarithmetic.h"

#include <cmath>
#include <utility>

namespace shared {

TTimeLapseClockService::TTimeLapseClockService(std::shared_ptr<IClockService> source)
    : m_source(std::move(source))
    , m_startTime(m_source->getCurrentNanoseconds())
    , m_lastSourceReading(m_startTime)
{
}

qint64 TTimeLapseClockService::getCurrentMilliseconds()
{
    // Integer division truncates toward zero, so -1500000 ns reads as -1 ms.
    return getCurrentNanoseconds() / 1000000;
}

qint64 TTimeLapseClockService::getCurrentNanoseconds()
{
    updateLapseTime();
    return saturatingAdd(m_startTime, m_lapseTime);
}

qint64 TTimeLapseClockService::getCurrentMicroseconds()
{
    return getCurrentNanoseconds() / 1000;
}

QDateTime TTimeLapseClockService::getCurrentDateTime()
{
    return QDateTime::fromMSecsSinceEpoch(getCurrentMilliseconds());
}

void TTimeLapseClockService::pause()
{
    if (m_timeLapseFactor > 0) {
        m_savedFactor = m_timeLapseFactor;
        setTimeLapseFactor(0);
    }
}

void TTimeLapseClockService::resume()
{
    setTimeLapseFactor(m_savedFactor);
}

void TTimeLapseClockService::setTimeLapseFactor(double factor)
{
    if (factor == m_timeLapseFactor || !std::isfinite(factor))
        return;
    // The time so far runs at the old factor.
    updateLapseTime();
    m_timeLapseFactor = factor;
}

void TTimeLapseClockService::setStartDateTime(const QDateTime& dateTime)
{
    m_startTime = saturatingMultiply(dateTime.toMSecsSinceEpoch(), 1000000);
}

void TTimeLapseClockService::setCurrentOffsetToStartTime(const std::chrono::nanoseconds& offset)
{
    m_lapseTime = offset.count();
}

double TTimeLapseClockService::timeLapseFactor() const
{
    return m_timeLapseFactor;
}

void TTimeLapseClockService::updateLapseTime()
{
    const qint64 reading = m_source->getCurrentNanoseconds();
    // With factor 2, a source step of 500 ns adds 1000 ns. With factor 0 the reading is still
    // stored, so a paused span never counts later.
    const qint64 delta = saturatingSubtract(reading, m_lastSourceReading);
    m_lastSourceReading = reading;
    if (m_timeLapseFactor != 0)
        m_lapseTime = saturatingAdd(m_lapseTime, saturatingScale(m_timeLapseFactor, delta));
}

}
