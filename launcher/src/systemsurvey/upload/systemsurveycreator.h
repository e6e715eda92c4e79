#pragma once

#include "systemsurvey/records/monitorinformation.h"
#include "systemsurvey/records/systemsurvey.h"

#include <memory>
#include <vector>

namespace systemsurvey {

class TSystemSurveyValueRetriever;

// Collects a survey from the value retriever, everything anew each time.
class TSystemSurveyCreator
{
public:
    explicit TSystemSurveyCreator(std::shared_ptr<TSystemSurveyValueRetriever> retriever);
    virtual ~TSystemSurveyCreator();

    virtual TSystemSurvey createSystemSurvey() const;

    // The monitors with an area, in their order.
    static std::vector<TMonitorInformation> filterOutInvalidMonitors(const std::vector<TMonitorInformation>& monitors);

private:
    std::shared_ptr<TSystemSurveyValueRetriever> m_retriever;
};

}
