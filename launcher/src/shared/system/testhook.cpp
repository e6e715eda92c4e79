/*
 * Reads test hooks from the environment and applies them to limits and floors. A variable that is
 * unset, empty, not a number, zero or negative counts as absent; surrounding whitespace is
 * trimmed.
 */
#include "shared/system/testhook.h"

#include <QByteArray>

#include <algorithm>

namespace shared {

namespace {

// A whole number above zero, or zero.
qint64 hookValue(const char* variable)
{
    bool valid = false;
    const qint64 value = qgetenv(variable).trimmed().toLongLong(&valid);
    return valid && value > 0 ? value : 0;
}

}

std::chrono::milliseconds shortenedByTestHook(const char* variable, std::chrono::milliseconds limit)
{
    const qint64 shortened = hookValue(variable);
    // With a limit of 60000 ms, the variable "5000" gives 5000, while "90000" or "0" gives 60000.
    if (shortened <= 0 || shortened >= limit.count())
        return limit;
    return std::chrono::milliseconds(shortened);
}

int shortenedByTestHook(const char* variable, int limitMs)
{
    return static_cast<int>(shortenedByTestHook(variable, std::chrono::milliseconds(limitMs)).count());
}

qint64 raisedByTestHook(const char* variable, qint64 rate)
{
    return std::max(hookValue(variable), rate);
}

}
