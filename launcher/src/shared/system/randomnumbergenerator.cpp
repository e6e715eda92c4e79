/*
 * One generator per process, made on the first getInstance call and shared from then on. Every
 * draw, whether a number or a duration, comes from its single minstd_rand engine, so the sequence
 * depends only on the seed and on the order of the calls.
 */
#include "shared/system/randomnumbergenerator.h"

#include <QtGlobal>

namespace shared {

std::shared_ptr<TRandomNumberGenerator> TRandomNumberGenerator::s_Instance;

namespace {

constexpr std::random_device::result_type ENGINE_MODULUS = 2147483647;

// Checked in every build: an empty range has no defined result.
void requireOrderedRange(bool ordered)
{
    if (!ordered)
        qFatal("Min <= Max");
}

}

std::shared_ptr<TRandomNumberGenerator> TRandomNumberGenerator::getInstance()
{
    if (!s_Instance)
        s_Instance = std::make_shared<TRandomNumberGenerator>();
    return s_Instance;
}

TRandomNumberGenerator::TRandomNumberGenerator()
{
    std::random_device device;
    // The seed is reduced below the engine's modulus. A zero state would make this multiplicative
    // engine return only zeros, so zero becomes 1.
    const auto seed = device() % ENGINE_MODULUS;
    m_engine.seed(seed == 0 ? 1 : seed);
}

TRandomNumberGenerator::~TRandomNumberGenerator() = default;

unsigned long TRandomNumberGenerator::getRandomAnimationPhaseNumber(unsigned long min, unsigned long max)
{
    return getRandomNumberInRange(min, max);
}

unsigned long TRandomNumberGenerator::getRandomNumberInRange(unsigned long min, unsigned long max)
{
    requireOrderedRange(min <= max);
    return std::uniform_int_distribution<unsigned long>(min, max)(m_engine);
}

std::chrono::milliseconds TRandomNumberGenerator::getRandomAnimationPhaseDuration(std::chrono::milliseconds min, std::chrono::milliseconds max)
{
    requireOrderedRange(min <= max);
    // Drawn over the millisecond counts with both ends included: 100 ms to 300 ms gives one of 201
    // values.
    const long long drawn = std::uniform_int_distribution<long long>(min.count(), max.count())(m_engine);
    return std::chrono::milliseconds(drawn);
}

}
