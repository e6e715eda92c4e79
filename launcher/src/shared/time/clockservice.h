#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>

namespace shared {

// A clock that components take as std::shared_ptr<IClockService>, so that a time-lapse
// clock can stand in for the real one. Readings are not const: a clock may change its
// state on every reading.
class IClockService
{
public:
    virtual ~IClockService();

    virtual qint64 getCurrentMilliseconds() = 0;
    virtual qint64 getCurrentNanoseconds() = 0;
    virtual qint64 getCurrentMicroseconds() = 0;
    virtual QDateTime getCurrentDateTime() = 0;

    // "yyyy-MM-dd hh:mm:ss,zzz", the hour on the 24-hour clock.
    static QString convertToString(const QDateTime& dateTime);
};

// A monotonic clock, shifted by a fixed offset; the date-time is the system's own.
// Readings beyond the signed 64-bit nanoseconds (offsets of about 292 years) saturate.
class TClockService : public IClockService
{
public:
    explicit TClockService(const std::chrono::milliseconds& offset);

    qint64 getCurrentMilliseconds() override;
    qint64 getCurrentNanoseconds() override;
    qint64 getCurrentMicroseconds() override;
    QDateTime getCurrentDateTime() override;

private:
    QElapsedTimer m_timer;
    std::chrono::milliseconds m_offset;
};

std::shared_ptr<IClockService> CreateSharedClockService();
// Unsigned, so that it holds beyond January 2038 (until 2106).
quint32 GetCurrentUnixTimestamp();
std::chrono::seconds RoundDownToSecondGranularity(std::chrono::milliseconds duration);

}
