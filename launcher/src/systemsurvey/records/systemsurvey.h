/*
 * Holds one complete survey as plain public fields. The creator fills them once and the JSON
 * converter reads them.
 */
#pragma once

#include "systemsurvey/records/cpuinformation.h"
#include "systemsurvey/records/gpuinformation.h"
#include "systemsurvey/records/monitorinformation.h"
#include "systemsurvey/records/operatingsysteminformation.h"

#include <vector>

namespace systemsurvey {

// Everything one survey reports about the machine.
class TSystemSurvey
{
public:
    // Copies each argument into the field of the same name; the creator passes only monitors that
    // have an area.
    TSystemSurvey(const std::vector<TMonitorInformation>& monitors, const TOperatingSystemInformation& operatingSystem,
        unsigned long long mainMemorySize, const TCPUInformation& processor, const std::vector<TGPUInformation>& graphicsAdapters);

    // The monitors and adapters compare in order.
    bool operator==(const TSystemSurvey& other) const;
    bool operator!=(const TSystemSurvey& other) const;

    std::vector<TMonitorInformation> monitors;
    TOperatingSystemInformation operatingSystem;
    // Kept as unsigned long long and sent as a signed 64-bit JSON number.
    unsigned long long mainMemorySize = 0;
    TCPUInformation processor;
    std::vector<TGPUInformation> graphicsAdapters;
};

}
