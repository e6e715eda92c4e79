#include "shared/net/ratefloor.h"

#include <algorithm>
#include <limits>

namespace shared {

namespace {

// Holds any qint64 times any other: both sides of the floor are exact, with no cap on
// the rate.
using TWide = __int128;

qint64 elapsedMilliseconds(std::chrono::milliseconds elapsed)
{
    return std::max<qint64>(elapsed.count(), 1);
}

}

bool isBelowFloor(const TRateFloor& floor, qint64 received, std::chrono::milliseconds elapsed)
{
    return TWide(received) * 1000 < TWide(floor.bytesPerSecond) * elapsedMilliseconds(elapsed);
}

qint64 averageBytesPerSecond(qint64 received, std::chrono::milliseconds elapsed)
{
    const TWide average = TWide(received) * 1000 / elapsedMilliseconds(elapsed);
    return static_cast<qint64>(
        std::clamp<TWide>(average, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()));
}

}
