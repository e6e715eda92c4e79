#include "shared/system/testhook.h"

#include <QtGlobal>

namespace shared {

std::chrono::milliseconds shortenedByTestHook(const char* variable, std::chrono::milliseconds limit)
{
    bool valid = false;
    const int shortened = qEnvironmentVariableIntValue(variable, &valid);
    if (!valid || shortened <= 0 || shortened >= limit.count())
        return limit;
    return std::chrono::milliseconds(shortened);
}

int shortenedByTestHook(const char* variable, int limitMs)
{
    return static_cast<int>(shortenedByTestHook(variable, std::chrono::milliseconds(limitMs)).count());
}

}
