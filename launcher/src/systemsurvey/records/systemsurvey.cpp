/*
 * Builds a survey by copying its five parts and compares two surveys part by part.
 */
#include "systemsurvey/records/systemsurvey.h"

namespace systemsurvey {

TSystemSurvey::TSystemSurvey(const std::vector<TMonitorInformation>& monitors, const TOperatingSystemInformation& operatingSystem,
    unsigned long long mainMemorySize, const TCPUInformation& processor, const std::vector<TGPUInformation>& graphicsAdapters)
    : monitors(monitors)
    , operatingSystem(operatingSystem)
    , mainMemorySize(mainMemorySize)
    , processor(processor)
    , graphicsAdapters(graphicsAdapters)
{
}

// The vectors use std::vector's ==, which needs equal lengths and equal elements at each index.
// Two surveys whose monitors are in a different order are unequal.
bool TSystemSurvey::operator==(const TSystemSurvey& other) const
{
    return monitors == other.monitors && operatingSystem == other.operatingSystem && mainMemorySize == other.mainMemorySize
        && processor == other.processor && graphicsAdapters == other.graphicsAdapters;
}

bool TSystemSurvey::operator!=(const TSystemSurvey& other) const
{
    return !(*this == other);
}

}
