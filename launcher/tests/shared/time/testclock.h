#pragma once

#include "shared/time/clockservice.h"

// A clock whose nanoseconds the test sets and whose readings it counts.
class TTestClock : public shared::IClockService
{
public:
    qint64 getCurrentMilliseconds() override { return getCurrentNanoseconds() / 1000000; }
    qint64 getCurrentNanoseconds() override
    {
        ++readings;
        return nanoseconds;
    }
    qint64 getCurrentMicroseconds() override { return getCurrentNanoseconds() / 1000; }
    QDateTime getCurrentDateTime() override { return QDateTime::fromMSecsSinceEpoch(getCurrentMilliseconds()); }

    qint64 nanoseconds = 0;
    int readings = 0;
};
