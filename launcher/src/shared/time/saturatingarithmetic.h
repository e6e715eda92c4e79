#pragma once

#include <QtGlobal>

#include <limits>

namespace shared {

// Signed 64-bit arithmetic that stops at the range's ends instead of wrapping around,
// for clock readings whose inputs (offsets, start dates, factors) are the caller's.

inline qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

inline qint64 saturatingSubtract(qint64 a, qint64 b)
{
    qint64 difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return difference;
}

inline qint64 saturatingMultiply(qint64 a, qint64 b)
{
    qint64 product;
    if (__builtin_mul_overflow(a, b, &product))
        return (a > 0) == (b > 0) ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return product;
}

// The finite factor times the count, truncated toward zero; 2^63 is exactly a double.
inline qint64 saturatingScale(double factor, qint64 count)
{
    const double product = factor * static_cast<double>(count);
    if (product >= 9223372036854775808.0)
        return std::numeric_limits<qint64>::max();
    if (product <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(product);
}

}
