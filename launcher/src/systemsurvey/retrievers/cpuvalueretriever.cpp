/*
 * Asks the processor for its identity with CPUID. Each Get method issues its own CPUID calls and
 * reads fixed registers and bits. Before it uses an extended leaf, it checks that leaf against the
 * highest extended leaf the processor reports. The Convert methods hold the pure decoding steps,
 * so tests can feed them bytes directly. Off x86 every register is zero, which gives the unknown
 * manufacturer, the unsupported brand text and false flags.
 */
#include "systemsurvey/retrievers/cpuvalueretriever.h"

#include "systemsurvey/retrievers/cpuid.h"

#include <cstring>

namespace systemsurvey {

const QString TCPUValueRetriever::MANUFACTURER_UNKNOWN = QStringLiteral("Unknown Manufacturer");
const QString TCPUValueRetriever::BRANDNAME_NOT_SUPPORTED = QStringLiteral("Acquiring Brand Name not supported");

namespace {

// Asking for this leaf returns the highest extended leaf in EAX; the other extended leaves are
// offsets from it.
constexpr unsigned int EXTENDED_LEAVES = 0x80000000u;

// Pairs a 12-byte vendor text with the manufacturer name that is reported.
struct TVendor
{
    const char* identification;
    const char* name;
};

// The leading blanks of " Vortex" and " Xen HVM" belong to the names that the survey's
// receiver knows.
const TVendor VENDORS[] = {
    {"AMDisbetter!", "AMD"},
    {"AuthenticAMD", "AMD"},
    {"CentaurHauls", "Centaur"},
    {"CyrixInstead", "Cyrix"},
    {"GenuineIntel", "Intel"},
    {"TransmetaCPU", "Transmeta"},
    {"GenuineTMx86", "Transmeta"},
    {"Geode by NSC", "National Semiconductor"},
    {"NexGenDriven", "NexGen"},
    {"RiseRiseRise", "Rise"},
    {"SiS SiS SiS ", "SiS"},
    {"UMC UMC UMC ", "UMC"},
    {"VIA VIA VIA ", "VIA"},
    {"Vortex86 SoC", " Vortex"},
    {"KVMKVMKVMKVM", "KVM"},
    {"Microsoft Hv", "Microsoft Hyper-V or Windows Virtual PC"},
    {"VMwareVMware", "VMware"},
    {"XenVMMXenVMM", " Xen HVM"},
};

unsigned int highestExtendedLeaf()
{
    unsigned int registers[4] = {};
    CpuID(registers, EXTENDED_LEAVES);
    // Callers compare this value with the leaf they need before they query that leaf.
    return registers[0];
}

bool featureBit(unsigned int leaf, int registerIndex, int bit)
{
    unsigned int registers[4] = {};
    CpuID(registers, leaf);
    // registerIndex follows CpuID's order, so 3 selects EDX.
    return (registers[registerIndex] >> bit) & 1u;
}

}

QString TCPUValueRetriever::GetCPUManufacturer()
{
    unsigned int registers[4] = {};
    // Leaf 0 holds the vendor text in EBX, EDX, ECX order, hence the copies from registers 1, 3
    // and 2; the thirteenth byte stays zero and ends the text for strcmp.
    CpuID(registers, 0);
    char identification[13] = {};
    std::memcpy(identification, &registers[1], 4);
    std::memcpy(identification + 4, &registers[3], 4);
    std::memcpy(identification + 8, &registers[2], 4);
    return ConvertCPUIdentificationStringToManufacturer(identification);
}

QString TCPUValueRetriever::ConvertCPUIdentificationStringToManufacturer(const char* identification)
{
    if (!identification)
        return MANUFACTURER_UNKNOWN;
    // A linear search where the first match wins; both AMD vendor texts map to "AMD", and twelve
    // zero bytes match no entry.
    for (const TVendor& vendor : VENDORS) {
        if (std::strcmp(identification, vendor.identification) == 0)
            return QString::fromLatin1(vendor.name);
    }
    return MANUFACTURER_UNKNOWN;
}

QString TCPUValueRetriever::GetCPUBrandName()
{
    // The brand text needs leaves 0x80000002 to 0x80000004, so a highest extended leaf below
    // 0x80000004 means no brand.
    if (highestExtendedLeaf() < EXTENDED_LEAVES + 4)
        return BRANDNAME_NOT_SUPPORTED;
    std::array<char, 48> bytes {};
    for (unsigned int part = 0; part < 3; ++part) {
        unsigned int registers[4] = {};
        CpuID(registers, EXTENDED_LEAVES + 2 + part);
        // Each leaf fills 16 bytes: part 0 at offset 0, part 1 at 16, part 2 at 32.
        std::memcpy(bytes.data() + part * sizeof(registers), registers, sizeof(registers));
    }
    return ConvertCPUBrandBytesToBrandName(bytes);
}

QString TCPUValueRetriever::ConvertCPUBrandBytesToBrandName(const std::array<char, 48>& bytes)
{
    // The 49th byte stays zero, so the text is terminated even when all 48 bytes are used; "
    // Brand  X CPU  " becomes "Brand X CPU".
    char text[49] = {};
    std::memcpy(text, bytes.data(), bytes.size());
    return QString::fromUtf8(text).simplified();
}

bool TCPUValueRetriever::GetCPU64BitFlag()
{
    // Leaf 0x80000001 must exist before its EDX bit 29 is read; otherwise the result is false.
    if (highestExtendedLeaf() < EXTENDED_LEAVES + 1)
        return false;
    return featureBit(EXTENDED_LEAVES + 1, 3, 29);
}

bool TCPUValueRetriever::GetCPUSseFlag()
{
    // Leaf 1, EDX bit 25; SSE2 uses bit 26 of the same register.
    return featureBit(1, 3, 25);
}

bool TCPUValueRetriever::GetCPUSse2Flag()
{
    return featureBit(1, 3, 26);
}

}
