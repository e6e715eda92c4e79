#pragma once

#include "systemsurvey/records/cpuinformation.h"
#include "systemsurvey/records/gpuinformation.h"
#include "systemsurvey/records/monitorinformation.h"
#include "systemsurvey/records/operatingsysteminformation.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace systemsurvey {

// Finds the facts of the survey on this machine. The processor's identification comes
// from CPUID, the monitors from the GUI application; memory, processor counts, clock
// speed, operating system and graphics adapter from the kernel's and the
// distribution's files below the root directory ("/" unless a test gives another).
// Nothing here fails: a fact that cannot be found gets its placeholder.
class TSystemSurveyValueRetriever
{
public:
    TSystemSurveyValueRetriever();
    explicit TSystemSurveyValueRetriever(const QString& rootDirectory);
    virtual ~TSystemSurveyValueRetriever();

    virtual std::vector<TMonitorInformation> getAllMonitorsInformation();
    virtual TCPUInformation getCPUInformation();
    virtual TOperatingSystemInformation getOperatingSystemInformation() const;
    virtual std::uint64_t getMainMemorySize() const;
    // NUMA and physical counts are always 0.
    virtual void getCPUArchitecture(unsigned long& numa, unsigned long& physical, unsigned long& core, unsigned long& logical) const;
    virtual double getCPUClockSpeed() const;
    // Exactly one record.
    virtual std::vector<TGPUInformation> getAllGPUInformation() const;

private:
    QString m_rootDirectory;
};

}
