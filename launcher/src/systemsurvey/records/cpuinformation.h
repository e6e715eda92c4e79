#pragma once

#include <QString>

#include <cstdint>

namespace systemsurvey {

// The processor: who made it, its brand text, a few feature flags, its counts and
// its clock speed in megahertz.
class TCPUInformation
{
public:
    // SSE and SSE2 take no part in the comparison.
    bool operator==(const TCPUInformation& other) const;
    bool operator!=(const TCPUInformation& other) const;

    QString manufacturer;
    QString brandName;
    bool is64Bit = false;
    bool sse = false;
    bool sse2 = false;
    std::uint64_t numaCount = 0;
    std::uint64_t physicalCount = 0;
    std::uint64_t coreCount = 0;
    std::uint64_t logicalCount = 0;
    double clockSpeed = 0.0;
};

}
