#pragma once

#include <QString>

#include <cstdint>

namespace systemsurvey {

// One graphics adapter: its model, its video memory in bytes and, where known, its
// PCI identifiers and driver version (0 and empty when unknown).
class TGPUInformation
{
public:
    bool operator==(const TGPUInformation& other) const;
    bool operator!=(const TGPUInformation& other) const;

    QString deviceString;
    std::uint64_t videoMemorySize = 0;
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    QString driverVersion;
};

}
