#pragma once

#include <cstdint>

namespace systemsurvey {

// One monitor as the survey reports it: size in device-independent pixels, whether
// it is the primary one, and its refresh rate in whole hertz.
class TMonitorInformation
{
public:
    TMonitorInformation(unsigned long width, unsigned long height, bool primary, unsigned long refreshRate);

    // A monitor without an area is left out of the survey.
    bool isValid() const;

    bool operator==(const TMonitorInformation& other) const;
    bool operator!=(const TMonitorInformation& other) const;

    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool primary = false;
    std::uint64_t refreshRate = 0;
};

}
