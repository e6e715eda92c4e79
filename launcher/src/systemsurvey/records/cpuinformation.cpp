/*
 * Compares processor records on every field except the SSE flags; clockSpeed is compared as an
 * exact double.
 */
#include "systemsurvey/records/cpuinformation.h"

namespace systemsurvey {

bool TCPUInformation::operator==(const TCPUInformation& other) const
{
    return manufacturer == other.manufacturer && brandName == other.brandName && is64Bit == other.is64Bit
        && numaCount == other.numaCount && physicalCount == other.physicalCount && coreCount == other.coreCount
        && logicalCount == other.logicalCount && clockSpeed == other.clockSpeed;
}

bool TCPUInformation::operator!=(const TCPUInformation& other) const
{
    return !(*this == other);
}

}
