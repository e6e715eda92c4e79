#pragma once

#include <chrono>
#include <memory>
#include <random>

namespace shared {

// The process-wide random source. Not locked: its users run on the GUI thread.
class TRandomNumberGenerator
{
public:
    static std::shared_ptr<TRandomNumberGenerator> getInstance();

    TRandomNumberGenerator();
    virtual ~TRandomNumberGenerator();
    TRandomNumberGenerator(const TRandomNumberGenerator&) = delete;
    TRandomNumberGenerator& operator=(const TRandomNumberGenerator&) = delete;

    virtual unsigned long getRandomAnimationPhaseNumber(unsigned long min, unsigned long max);
    // Uniform over min to max inclusive; min > max ends the process ("Min <= Max").
    virtual unsigned long getRandomNumberInRange(unsigned long min, unsigned long max);
    virtual std::chrono::milliseconds getRandomAnimationPhaseDuration(std::chrono::milliseconds min, std::chrono::milliseconds max);

private:
    static std::shared_ptr<TRandomNumberGenerator> s_Instance;

    std::minstd_rand m_engine;
};

}
