/*
 * Assembles a TSystemSurvey from one retriever and drops monitors without an area before they
 * enter the record. Since the retriever's getters are virtual, a subclass with fixed values can
 * stand behind the same calls.
 */
#include "systemsurvey/upload/systemsurveycreator.h"

#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"

namespace systemsurvey {

TSystemSurveyCreator::TSystemSurveyCreator(std::shared_ptr<TSystemSurveyValueRetriever> retriever)
    : m_retriever(std::move(retriever))
{
}

TSystemSurveyCreator::~TSystemSurveyCreator() = default;

TSystemSurvey TSystemSurveyCreator::createSystemSurvey() const
{
    // The facts are fetched in this order, monitors first and graphics adapters last, and each
    // getter reads its source again.
    const std::vector<TMonitorInformation> monitors = filterOutInvalidMonitors(m_retriever->getAllMonitorsInformation());
    const TOperatingSystemInformation operatingSystem = m_retriever->getOperatingSystemInformation();
    const unsigned long long mainMemorySize = m_retriever->getMainMemorySize();
    const TCPUInformation processor = m_retriever->getCPUInformation();
    const std::vector<TGPUInformation> graphicsAdapters = m_retriever->getAllGPUInformation();
    return TSystemSurvey(monitors, operatingSystem, mainMemorySize, processor, graphicsAdapters);
}

std::vector<TMonitorInformation> TSystemSurveyCreator::filterOutInvalidMonitors(const std::vector<TMonitorInformation>& monitors)
{
    // Copies instead of erasing, so the input is left untouched; an empty input gives an empty
    // result.
    std::vector<TMonitorInformation> valid;
    for (const TMonitorInformation& monitor : monitors) {
        if (monitor.isValid())
            valid.push_back(monitor);
    }
    return valid;
}

}
