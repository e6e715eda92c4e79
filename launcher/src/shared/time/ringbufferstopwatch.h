#pragma once

#include <chrono>
#include <memory>

namespace shared {

class IClockService;

// Measures durations on a clock and keeps the last ones, up to a fixed capacity.
class TRingBufferStopWatch
{
public:
    // A capacity beyond what the buffer can hold raises std::length_error.
    TRingBufferStopWatch(unsigned long capacity, std::shared_ptr<IClockService> clock);
    virtual ~TRingBufferStopWatch();
    TRingBufferStopWatch(const TRingBufferStopWatch&) = delete;
    TRingBufferStopWatch& operator=(const TRingBufferStopWatch&) = delete;

    // Starting while running restarts the measurement.
    void start();
    // Stores the measured duration, overwriting the oldest when full; without a
    // running measurement nothing happens.
    void stop();
    bool isRunning() const;
    // Forgets every stored duration and ends a running measurement without storing it.
    void rest();

    // While running, the time since the start; otherwise the latest stored duration.
    std::chrono::nanoseconds getElapsedTime() const;
    std::chrono::nanoseconds getMaxMeasuredTime() const;
    std::chrono::nanoseconds getMinMeasuredTime() const;
    std::chrono::nanoseconds getTotalMeasuredTime() const;
    // Truncated toward zero, also for a negative total.
    std::chrono::nanoseconds getAvarageMeasuredTime() const;
    unsigned long getCurrentNumberOfStoredTimes() const;
    unsigned long getMaxNumberOfStoredTimes() const;

private:
    struct TImplementation;
    std::unique_ptr<TImplementation> m_implementation;
};

}
