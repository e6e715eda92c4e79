/*
 * Gathers each survey fact on demand from its source: CPUID for the processor's identity, Qt
 * screens for the monitors, and a new TSystemFiles over the root directory for memory, counts,
 * clock speed, system name and graphics data. Nothing is cached, so each call reads its sources
 * again. getCPUInformation gets its counts and clock speed through the virtual getCPUArchitecture
 * and getCPUClockSpeed, so a subclass that overrides those also changes the processor record.
 */
#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"

#include "systemsurvey/platform/displayprofiler.h"
#include "systemsurvey/platform/linuxsystemfacts.h"
#include "systemsurvey/platform/systemfiles.h"
#include "systemsurvey/retrievers/cpuvalueretriever.h"
#include "systemsurvey/retrievers/displayprofilereader.h"
#include "systemsurvey/retrievers/monitorvalueretriever.h"

namespace systemsurvey {

// Delegates so that the live system is read from "/".
TSystemSurveyValueRetriever::TSystemSurveyValueRetriever()
    : TSystemSurveyValueRetriever(QStringLiteral("/"))
{
}

TSystemSurveyValueRetriever::TSystemSurveyValueRetriever(const QString& rootDirectory)
    : m_rootDirectory(rootDirectory)
{
}

TSystemSurveyValueRetriever::~TSystemSurveyValueRetriever() = default;

std::vector<TMonitorInformation> TSystemSurveyValueRetriever::getAllMonitorsInformation()
{
    return TMonitorValueRetriever::getAllMonitorsInformation();
}

TCPUInformation TSystemSurveyValueRetriever::getCPUInformation()
{
    TCPUInformation processor;
    processor.manufacturer = TCPUValueRetriever::GetCPUManufacturer();
    processor.brandName = TCPUValueRetriever::GetCPUBrandName();
    processor.is64Bit = TCPUValueRetriever::GetCPU64BitFlag();
    processor.sse = TCPUValueRetriever::GetCPUSseFlag();
    processor.sse2 = TCPUValueRetriever::GetCPUSse2Flag();
    unsigned long numa = 0;
    unsigned long physical = 0;
    unsigned long core = 0;
    unsigned long logical = 0;
    // The counts pass through unsigned long locals because getCPUArchitecture takes references of
    // that type, and are then widened into the record's 64-bit fields.
    getCPUArchitecture(numa, physical, core, logical);
    processor.numaCount = numa;
    processor.physicalCount = physical;
    processor.coreCount = core;
    processor.logicalCount = logical;
    processor.clockSpeed = getCPUClockSpeed();
    return processor;
}

TOperatingSystemInformation TSystemSurveyValueRetriever::getOperatingSystemInformation() const
{
    TOperatingSystemInformation system;
    // The family is fixed to "Linux" whatever the files contain.
    system.baseSystem = QStringLiteral("Linux");
    system.name = TLinuxSystemFacts(TSystemFiles(m_rootDirectory)).operatingSystemName();
    // An empty name from the system facts becomes the "Unidentified Linux" placeholder.
    if (system.name.isEmpty())
        system.name = QString::fromLatin1(TOperatingSystemInformation::UNIDENTIFIED_LINUX);
    // kernelRelease is a static call and does not receive the root directory.
    system.release = TLinuxSystemFacts::kernelRelease();
    return system;
}

std::uint64_t TSystemSurveyValueRetriever::getMainMemorySize() const
{
    return TLinuxSystemFacts(TSystemFiles(m_rootDirectory)).mainMemorySize();
}

void TSystemSurveyValueRetriever::getCPUArchitecture(unsigned long& numa, unsigned long& physical, unsigned long& core, unsigned long& logical) const
{
    const TLinuxSystemFacts facts { TSystemFiles(m_rootDirectory) };
    // Zeroed here, since the caller's variables may hold anything on entry.
    numa = 0;
    physical = 0;
    core = facts.coreCount();
    logical = facts.logicalProcessorCount();
}

double TSystemSurveyValueRetriever::getCPUClockSpeed() const
{
    return TLinuxSystemFacts(TSystemFiles(m_rootDirectory)).clockSpeed();
}

std::vector<TGPUInformation> TSystemSurveyValueRetriever::getAllGPUInformation() const
{
    // Wraps the single adapter that TDisplayProfileReader::read returns; a profile without an
    // adapter still yields a record with model "not found" and memory 0.
    return {TDisplayProfileReader::read(TDisplayProfiler(TSystemFiles(m_rootDirectory)).displaysDataXml())};
}

}
