#pragma once

#include <QString>

#include <array>

namespace systemsurvey {

// The processor's identification, asked of the processor itself with CPUID.
class TCPUValueRetriever
{
public:
    TCPUValueRetriever() = delete;

    static const QString MANUFACTURER_UNKNOWN;
    static const QString BRANDNAME_NOT_SUPPORTED;

    static QString GetCPUManufacturer();
    // The manufacturer's name for a 12-character vendor text, compared byte for byte.
    static QString ConvertCPUIdentificationStringToManufacturer(const char* identification);
    static QString GetCPUBrandName();
    // The brand text in the 48 bytes of the three brand leaves, up to the first zero,
    // with the padding blanks removed.
    static QString ConvertCPUBrandBytesToBrandName(const std::array<char, 48>& bytes);
    static bool GetCPU64BitFlag();
    static bool GetCPUSseFlag();
    static bool GetCPUSse2Flag();
};

}
