#pragma once

#include <QString>

namespace systemsurvey {

// The operating system: its family ("Linux"), its product name and its release.
class TOperatingSystemInformation
{
public:
    static const char* const UNIDENTIFIED_WINDOWS;
    static const char* const UNIDENTIFIED_MAC;
    static const char* const UNIDENTIFIED_LINUX;

    bool operator==(const TOperatingSystemInformation& other) const;
    bool operator!=(const TOperatingSystemInformation& other) const;

    QString baseSystem;
    QString name;
    // Left out of the survey document when empty.
    QString release;
};

}
