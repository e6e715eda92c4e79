#pragma once

#include "systemsurvey/records/monitorinformation.h"

#include <vector>

namespace systemsurvey {

// The monitors, as the GUI application's screen list gives them.
class TMonitorValueRetriever
{
public:
    TMonitorValueRetriever() = delete;

    // 0 without a GUI application.
    static int getNumberOfMonitors();
    // The primary screen's index in the list; -1 without a screen.
    static int getPrimaryMonitorID();
    // Fills the record from screen index; an index without a screen gives a zero
    // record, which the survey leaves out.
    static void getMoniorInformation(unsigned long index, TMonitorInformation& record);
    static std::vector<TMonitorInformation> getAllMonitorsInformation();

    // Truncated towards zero; a rate that is not a finite positive number, or that no
    // unsigned long holds, is unknown: 0.
    static unsigned long refreshRateInWholeHertz(double rate);
};

}
