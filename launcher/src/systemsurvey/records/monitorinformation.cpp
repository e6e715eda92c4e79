/*
 * Constructs and compares monitor records.
 */
#include "systemsurvey/records/monitorinformation.h"

namespace systemsurvey {

TMonitorInformation::TMonitorInformation(unsigned long width, unsigned long height, bool primary, unsigned long refreshRate)
    : width(width)
    , height(height)
    , primary(primary)
    , refreshRate(refreshRate)
{
}

// A 1920 by 0 record is invalid, and so is 0 by 0; the primary flag and the refresh rate play no
// part.
bool TMonitorInformation::isValid() const
{
    return width != 0 && height != 0;
}

bool TMonitorInformation::operator==(const TMonitorInformation& other) const
{
    return width == other.width && height == other.height && primary == other.primary && refreshRate == other.refreshRate;
}

bool TMonitorInformation::operator!=(const TMonitorInformation& other) const
{
    return !(*this == other);
}

}
