/*
 * A stopwatch that keeps its most recent measured intervals, up to a fixed capacity, in a circular
 * buffer behind a private implementation. start reads the clock and stop stores the difference.
 * Once the buffer is full, each new time replaces the oldest. The statistics are computed over
 * whatever is stored at the time of the call.
 */
#include "shared/time/ringbufferstopwatch.h"

#include "shared/time/clockservice.h"

#include <boost/circular_buffer.hpp>

#include <algorithm>
#include <numeric>
#include <utility>

namespace shared {

struct TRingBufferStopWatch::TImplementation
{
    TImplementation(unsigned long capacity, std::shared_ptr<IClockService> clock)
        : measuredTimes(capacity)
        , clock(std::move(clock))
    {
    }

    // With a capacity of 0 the circular buffer stores nothing, so every statistic reads zero.
    boost::circular_buffer<qint64> measuredTimes;
    std::shared_ptr<IClockService> clock;
    bool running = false;
    qint64 startReading = 0;
};

TRingBufferStopWatch::TRingBufferStopWatch(unsigned long capacity, std::shared_ptr<IClockService> clock)
    : m_implementation(std::make_unique<TImplementation>(capacity, std::move(clock)))
{
}

TRingBufferStopWatch::~TRingBufferStopWatch() = default;

// Calling start while already running restarts the interval, and the earlier interval is dropped
// unrecorded.
void TRingBufferStopWatch::start()
{
    m_implementation->startReading = m_implementation->clock->getCurrentNanoseconds();
    m_implementation->running = true;
}

void TRingBufferStopWatch::stop()
{
    // A stop without a start stores nothing.
    if (!m_implementation->running)
        return;
    m_implementation->measuredTimes.push_back(m_implementation->clock->getCurrentNanoseconds()
                                              - m_implementation->startReading);
    m_implementation->running = false;
}

bool TRingBufferStopWatch::isRunning() const
{
    return m_implementation->running;
}

void TRingBufferStopWatch::rest()
{
    // The capacity stays; only the stored times and the running flag are cleared.
    m_implementation->measuredTimes.clear();
    m_implementation->running = false;
}

std::chrono::nanoseconds TRingBufferStopWatch::getElapsedTime() const
{
    // The live interval is not among the stored times, so the maximum, minimum, total and average
    // leave it out.
    if (m_implementation->running)
        return std::chrono::nanoseconds(m_implementation->clock->getCurrentNanoseconds()
                                        - m_implementation->startReading);
    if (m_implementation->measuredTimes.empty())
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(m_implementation->measuredTimes.back());
}

std::chrono::nanoseconds TRingBufferStopWatch::getMaxMeasuredTime() const
{
    const auto& times = m_implementation->measuredTimes;
    if (times.empty())
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(*std::max_element(times.begin(), times.end()));
}

std::chrono::nanoseconds TRingBufferStopWatch::getMinMeasuredTime() const
{
    const auto& times = m_implementation->measuredTimes;
    if (times.empty())
        return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(*std::min_element(times.begin(), times.end()));
}

std::chrono::nanoseconds TRingBufferStopWatch::getTotalMeasuredTime() const
{
    const auto& times = m_implementation->measuredTimes;
    // With a capacity of 3, the times 5, 7, 9 and then 4 leave 7, 9 and 4 stored: maximum 9,
    // minimum 4, total 20, and average 6 by integer division. An empty buffer sums to 0.
    return std::chrono::nanoseconds(std::accumulate(times.begin(), times.end(), qint64(0)));
}

std::chrono::nanoseconds TRingBufferStopWatch::getAvarageMeasuredTime() const
{
    const auto& times = m_implementation->measuredTimes;
    if (times.empty())
        return std::chrono::nanoseconds(0);
    // Signed division: a clock set backwards can make the sum negative.
    return std::chrono::nanoseconds(getTotalMeasuredTime().count() / static_cast<qint64>(times.size()));
}

unsigned long TRingBufferStopWatch::getCurrentNumberOfStoredTimes() const
{
    return static_cast<unsigned long>(m_implementation->measuredTimes.size());
}

unsigned long TRingBufferStopWatch::getMaxNumberOfStoredTimes() const
{
    // Fixed by the capacity given to the constructor; the current count equals it once the buffer
    // is full.
    return static_cast<unsigned long>(m_implementation->measuredTimes.capacity());
}

}
