#pragma once

#include "systemsurvey/records/systemsurvey.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace systemsurvey {

// Turns a survey into the document that is posted: the machine identifier, the
// monitors, the operating system, the main memory, the processor and the adapters.
// Counts and sizes of monitors and processors go as signed 32-bit numbers, memory
// sizes as 64-bit ones; "release", "vendorId", "deviceId" and "driverVersion" only
// when known.
class TSystemSurveyToJsonConverter
{
public:
    static const QString FIELD_DATA_TYPE;
    static const QString FIELD_CLIENT_ID;
    static const QString FIELD_MONITORS;
    static const QString FIELD_MONITOR_WIDTH;
    static const QString FIELD_MONITOR_HEIGHT;
    static const QString FIELD_MONITOR_PRIMARY;
    static const QString FIELD_MONITOR_REFRESH_RATE;
    static const QString FIELD_OS;
    static const QString FIELD_OS_BASE_NAME;
    static const QString FIELD_OS_NAME;
    static const QString FIELD_OS_RELEASE;
    static const QString FIELD_MAIN_MEMORY_SIZE;
    static const QString FIELD_CPU;
    static const QString FIELD_CPU_MANUFACTURER;
    static const QString FIELD_CPU_BRAND_NAME;
    static const QString FIELD_CPU_64_BIT;
    static const QString FIELD_CPU_SSE;
    static const QString FIELD_CPU_SSE2;
    static const QString FIELD_CPU_NUMA_NUMBER;
    static const QString FIELD_CPU_PHYSICAL_NUMBER;
    static const QString FIELD_CPU_CORE_NUMBER;
    static const QString FIELD_CPU_LOGICAL_CORE_NUMBER;
    static const QString FIELD_CPU_CLOCK_SPEED;
    static const QString FIELD_GPU;
    static const QString FIELD_GPU_MEMORY_SIZE;
    static const QString FIELD_GPU_DEVICE_STRING;
    static const QString FIELD_GPU_VENDOR_ID;
    static const QString FIELD_GPU_DEVICE_ID;
    static const QString FIELD_GPU_DRIVER_VERSION;

    virtual ~TSystemSurveyToJsonConverter();

    static QJsonDocument convertSystemSurvey(const TSystemSurvey& survey);
    virtual QJsonDocument convertSystemSurveyDelegated(const TSystemSurvey& survey) const;

    static QJsonObject convertMonitorInformation(const TMonitorInformation& monitor);
    static QJsonArray convertMonitorInformationVector(const std::vector<TMonitorInformation>& monitors);
    static QJsonObject convertOperatingSystemInformation(const TOperatingSystemInformation& operatingSystem);
    static QJsonObject convertCPUInformation(const TCPUInformation& processor);
    static QJsonObject convertGPUInformation(const TGPUInformation& adapter);
    static QJsonArray convertGPUInformationVector(const std::vector<TGPUInformation>& adapters);
};

}
