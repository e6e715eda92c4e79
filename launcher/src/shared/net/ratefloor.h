#pragma once

#include <QtGlobal>

#include <chrono>

namespace shared {

// A floor on the average rate of an answer: once the grace has passed since the
// request was made, the answer must have brought at least bytesPerSecond for each
// second since then. A slow line that keeps above it is waited for however long the
// answer takes; a server below it is cut within the grace plus the answer's size over
// the rate.
struct TRateFloor
{
    std::chrono::milliseconds grace;
    qint64 bytesPerSecond;
};

// How often a floor is looked at once its grace has passed.
constexpr std::chrono::milliseconds FLOOR_CHECK_INTERVAL { 1000 };

// Whether an answer that brought received bytes in the time elapsed since the floor's
// clock started is below the floor; exact for every rate and count, however large (a
// test hook may raise the rate to the largest qint64). Less than a millisecond counts
// as one, so that a floor looked at as its clock starts already holds.
bool isBelowFloor(const TRateFloor& floor, qint64 received, std::chrono::milliseconds elapsed);
// The average rate of the same answer, rounded down, for the texts.
qint64 averageBytesPerSecond(qint64 received, std::chrono::milliseconds elapsed);

}
