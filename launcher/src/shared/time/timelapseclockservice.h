#pragma once

#include "shared/time/clockservice.h"

#include <chrono>
#include <memory>

namespace shared {

// Runs faster, slower or not at all over a source clock: its reading is the start time
// plus the source's progress scaled by the time-lapse factor. Changes its state on every
// reading, so it must not be read on two threads at once.
//
// Nanoseconds beyond the signed 64-bit range (a start date after 2262, a large factor
// over a long time) saturate at the range's ends instead of wrapping around; a factor
// that is not a finite number is refused.
class TTimeLapseClockService : public IClockService
{
public:
    explicit TTimeLapseClockService(std::shared_ptr<IClockService> source);

    qint64 getCurrentMilliseconds() override;
    qint64 getCurrentNanoseconds() override;
    qint64 getCurrentMicroseconds() override;
    // A wall-clock date-time only after setStartDateTime.
    QDateTime getCurrentDateTime() override;

    // Saves a positive factor and stands still; does nothing otherwise.
    virtual void pause();
    virtual void resume();
    // A NaN or infinite factor leaves the current one in place.
    virtual void setTimeLapseFactor(double factor);
    virtual void setStartDateTime(const QDateTime& dateTime);
    virtual void setCurrentOffsetToStartTime(const std::chrono::nanoseconds& offset);

    double timeLapseFactor() const;

private:
    void updateLapseTime();

    std::shared_ptr<IClockService> m_source;
    qint64 m_startTime;
    qint64 m_lastSourceReading;
    qint64 m_lapseTime = 0;
    double m_timeLapseFactor = 1.0;
    double m_savedFactor = 0.0;
};

}
