/*
 * Compares adapter records on all five fields, so the same model with a different memory size or
 * driver version counts as different.
 */
#include "systemsurvey/records/gpuinformation.h"

namespace systemsurvey {

bool TGPUInformation::operator==(const TGPUInformation& other) const
{
    return deviceString == other.deviceString && videoMemorySize == other.videoMemorySize && vendorId == other.vendorId
        && deviceId == other.deviceId && driverVersion == other.driverVersion;
}

bool TGPUInformation::operator!=(const TGPUInformation& other) const
{
    return !(*this == other);
}

}
