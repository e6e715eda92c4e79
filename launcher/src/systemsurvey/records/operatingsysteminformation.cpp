/*
 * Defines the placeholder names for unidentified systems and compares the three text fields
 * exactly, so case and whitespace count.
 */
#include "systemsurvey/records/operatingsysteminformation.h"

namespace systemsurvey {

// TSystemSurveyValueRetriever uses the Linux placeholder when the system facts give an empty name.
const char* const TOperatingSystemInformation::UNIDENTIFIED_WINDOWS = "Unidentified Windows";
const char* const TOperatingSystemInformation::UNIDENTIFIED_MAC = "Unidentified Mac";
const char* const TOperatingSystemInformation::UNIDENTIFIED_LINUX = "Unidentified Linux";

bool TOperatingSystemInformation::operator==(const TOperatingSystemInformation& other) const
{
    return baseSystem == other.baseSystem && name == other.name && release == other.release;
}

bool TOperatingSystemInformation::operator!=(const TOperatingSystemInformation& other) const
{
    return !(*this == other);
}

}
