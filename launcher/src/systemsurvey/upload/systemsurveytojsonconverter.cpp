/*
 * Turns a survey into the JSON document that is posted. The root object holds a data type, the
 * machine's client identifier and one member for each survey part, built by the static convert
 * functions from the constant member names. Pixel sizes, refresh rates, counts and PCI identifiers
 * go through int32Value, and memory sizes go through int64Value. The release, zero PCI identifiers
 * and an empty driver version are left out instead of being sent empty or zero.
 */
#include "systemsurvey/upload/systemsurveytojsonconverter.h"

#include "shared/system/machineidentifier.h"

#include <QJsonValue>

namespace systemsurvey {

// These are the member names the receiver reads, so renaming one changes the document's format.
const QString TSystemSurveyToJsonConverter::FIELD_DATA_TYPE = QStringLiteral("dataType");
const QString TSystemSurveyToJsonConverter::FIELD_CLIENT_ID = QStringLiteral("clientID");
const QString TSystemSurveyToJsonConverter::FIELD_MONITORS = QStringLiteral("monitors");
const QString TSystemSurveyToJsonConverter::FIELD_MONITOR_WIDTH = QStringLiteral("width");
const QString TSystemSurveyToJsonConverter::FIELD_MONITOR_HEIGHT = QStringLiteral("height");
const QString TSystemSurveyToJsonConverter::FIELD_MONITOR_PRIMARY = QStringLiteral("primary");
const QString TSystemSurveyToJsonConverter::FIELD_MONITOR_REFRESH_RATE = QStringLiteral("refreshRate");
const QString TSystemSurveyToJsonConverter::FIELD_OS = QStringLiteral("operatingSystem");
const QString TSystemSurveyToJsonConverter::FIELD_OS_BASE_NAME = QStringLiteral("baseSystem");
const QString TSystemSurveyToJsonConverter::FIELD_OS_NAME = QStringLiteral("name");
const QString TSystemSurveyToJsonConverter::FIELD_OS_RELEASE = QStringLiteral("release");
const QString TSystemSurveyToJsonConverter::FIELD_MAIN_MEMORY_SIZE = QStringLiteral("mainMemorySize");
const QString TSystemSurveyToJsonConverter::FIELD_CPU = QStringLiteral("cpu");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_MANUFACTURER = QStringLiteral("manufacturer");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_BRAND_NAME = QStringLiteral("brandName");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_64_BIT = QStringLiteral("64Bit");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_SSE = QStringLiteral("sse");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_SSE2 = QStringLiteral("sse2");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_NUMA_NUMBER = QStringLiteral("NUMANumber");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_PHYSICAL_NUMBER = QStringLiteral("physicalNumber");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_CORE_NUMBER = QStringLiteral("coreNumber");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_LOGICAL_CORE_NUMBER = QStringLiteral("logicalCoreNumber");
const QString TSystemSurveyToJsonConverter::FIELD_CPU_CLOCK_SPEED = QStringLiteral("clockSpeed");
const QString TSystemSurveyToJsonConverter::FIELD_GPU = QStringLiteral("gpu");
const QString TSystemSurveyToJsonConverter::FIELD_GPU_MEMORY_SIZE = QStringLiteral("videoMemorySize");
const QString TSystemSurveyToJsonConverter::FIELD_GPU_DEVICE_STRING = QStringLiteral("deviceString");
const QString TSystemSurveyToJsonConverter::FIELD_GPU_VENDOR_ID = QStringLiteral("vendorId");
const QString TSystemSurveyToJsonConverter::FIELD_GPU_DEVICE_ID = QStringLiteral("deviceId");
const QString TSystemSurveyToJsonConverter::FIELD_GPU_DRIVER_VERSION = QStringLiteral("driverVersion");

namespace {

// The receiver reads these members as signed 32-bit numbers.
QJsonValue int32Value(std::uint64_t value)
{
    return QJsonValue(static_cast<qint32>(value));
}

QJsonValue int64Value(std::uint64_t value)
{
    // Used for main and video memory, which can exceed 32 bits: 8 GiB is 8589934592.
    return QJsonValue(static_cast<qint64>(value));
}

}

TSystemSurveyToJsonConverter::~TSystemSurveyToJsonConverter() = default;

QJsonDocument TSystemSurveyToJsonConverter::convertSystemSurvey(const TSystemSurvey& survey)
{
    QJsonObject root;
    // dataType is always 0 in this document.
    root.insert(FIELD_DATA_TYPE, 0);
    // The client identifier is fetched again on every conversion.
    root.insert(FIELD_CLIENT_ID, ::shared::TMachineIdentifier::getUniqueIdentifier());
    root.insert(FIELD_MONITORS, convertMonitorInformationVector(survey.monitors));
    root.insert(FIELD_OS, convertOperatingSystemInformation(survey.operatingSystem));
    root.insert(FIELD_MAIN_MEMORY_SIZE, int64Value(survey.mainMemorySize));
    root.insert(FIELD_CPU, convertCPUInformation(survey.processor));
    root.insert(FIELD_GPU, convertGPUInformationVector(survey.graphicsAdapters));
    return QJsonDocument(root);
}

QJsonDocument TSystemSurveyToJsonConverter::convertSystemSurveyDelegated(const TSystemSurvey& survey) const
{
    // A const member entry point to the static conversion; the document creator calls it through
    // its converter object.
    return convertSystemSurvey(survey);
}

QJsonObject TSystemSurveyToJsonConverter::convertMonitorInformation(const TMonitorInformation& monitor)
{
    QJsonObject object;
    // A 1920 by 1080 primary monitor at 60 Hz becomes
    // {"width":1920,"height":1080,"primary":true,"refreshRate":60}.
    object.insert(FIELD_MONITOR_WIDTH, int32Value(monitor.width));
    object.insert(FIELD_MONITOR_HEIGHT, int32Value(monitor.height));
    object.insert(FIELD_MONITOR_PRIMARY, monitor.primary);
    object.insert(FIELD_MONITOR_REFRESH_RATE, int32Value(monitor.refreshRate));
    return object;
}

QJsonArray TSystemSurveyToJsonConverter::convertMonitorInformationVector(const std::vector<TMonitorInformation>& monitors)
{
    // Keeps the survey's order; with no valid monitors the member is an empty array, not a missing
    // one.
    QJsonArray array;
    for (const TMonitorInformation& monitor : monitors)
        array.append(convertMonitorInformation(monitor));
    return array;
}

QJsonObject TSystemSurveyToJsonConverter::convertOperatingSystemInformation(const TOperatingSystemInformation& operatingSystem)
{
    QJsonObject object;
    object.insert(FIELD_OS_BASE_NAME, operatingSystem.baseSystem);
    object.insert(FIELD_OS_NAME, operatingSystem.name);
    // With an empty release the member is omitted, so the receiver never gets "release":"".
    if (!operatingSystem.release.isEmpty())
        object.insert(FIELD_OS_RELEASE, operatingSystem.release);
    return object;
}

QJsonObject TSystemSurveyToJsonConverter::convertCPUInformation(const TCPUInformation& processor)
{
    QJsonObject object;
    object.insert(FIELD_CPU_MANUFACTURER, processor.manufacturer);
    object.insert(FIELD_CPU_BRAND_NAME, processor.brandName);
    object.insert(FIELD_CPU_64_BIT, processor.is64Bit);
    object.insert(FIELD_CPU_SSE, processor.sse);
    object.insert(FIELD_CPU_SSE2, processor.sse2);
    // With TSystemSurveyValueRetriever, the NUMA and physical counts reach the document as 0.
    object.insert(FIELD_CPU_NUMA_NUMBER, int32Value(processor.numaCount));
    object.insert(FIELD_CPU_PHYSICAL_NUMBER, int32Value(processor.physicalCount));
    object.insert(FIELD_CPU_CORE_NUMBER, int32Value(processor.coreCount));
    object.insert(FIELD_CPU_LOGICAL_CORE_NUMBER, int32Value(processor.logicalCount));
    // Clock speed stays a double, unlike the integer counts.
    object.insert(FIELD_CPU_CLOCK_SPEED, processor.clockSpeed);
    return object;
}

QJsonObject TSystemSurveyToJsonConverter::convertGPUInformation(const TGPUInformation& adapter)
{
    QJsonObject object;
    object.insert(FIELD_GPU_DEVICE_STRING, adapter.deviceString);
    object.insert(FIELD_GPU_MEMORY_SIZE, int64Value(adapter.videoMemorySize));
    // Zero means unknown, so zero identifiers and an empty driver version are left out; a record
    // from TDisplayProfileReader carries only deviceString and videoMemorySize.
    if (adapter.vendorId != 0)
        object.insert(FIELD_GPU_VENDOR_ID, int32Value(adapter.vendorId));
    if (adapter.deviceId != 0)
        object.insert(FIELD_GPU_DEVICE_ID, int32Value(adapter.deviceId));
    if (!adapter.driverVersion.isEmpty())
        object.insert(FIELD_GPU_DRIVER_VERSION, adapter.driverVersion);
    return object;
}

QJsonArray TSystemSurveyToJsonConverter::convertGPUInformationVector(const std::vector<TGPUInformation>& adapters)
{
    QJsonArray array;
    // One object per adapter, in order; TSystemSurveyValueRetriever always supplies exactly one.
    for (const TGPUInformation& adapter : adapters)
        array.append(convertGPUInformation(adapter));
    return array;
}

}
