/*
 * Converts a hand-built survey to JSON and pins down the exact key set of each object and the type
 * and value of each field. The survey holds CPU counts outside 32 bits, memory sizes beyond 32
 * bits and a GPU with only a device string. Together these show which numbers are truncated, which
 * stay whole and which GPU fields are left out. A second test clears the release and the monitors:
 * the empty release disappears from the operating system object, while the monitor list stays as
 * an empty array.
 */
#include "systemsurvey/upload/systemsurveytojsonconverter.h"

#include "shared/system/machineidentifier.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

using namespace systemsurvey;

namespace {

// Sorted so that the expected lists below can be written alphabetically, whatever order the object
// gives its keys in.
QStringList keys(const QJsonObject& object)
{
    QStringList names = object.keys();
    names.sort();
    return names;
}

TSystemSurvey handBuiltSurvey()
{
    TOperatingSystemInformation system;
    system.baseSystem = "Linux";
    system.name = "Debian GNU/Linux 12 (bookworm)";
    system.release = "6.1.0-18-amd64";
    TCPUInformation cpu;
    cpu.manufacturer = "AMD";
    cpu.brandName = "AMD EPYC 7B13 64-Core Processor";
    cpu.is64Bit = true;
    cpu.sse = true;
    cpu.sse2 = false;
    cpu.numaCount = 1;
    cpu.physicalCount = 2;
    cpu.coreCount = (1ull << 32) + 7; // carried as a signed 32-bit number: 7
    cpu.logicalCount = 0x80000000ull;  // and this one as -2^31
    cpu.clockSpeed = 2450.5;
    TGPUInformation known;
    known.deviceString = "Radeon";
    // 16 GiB is 17179869184 bytes, more than a 32-bit integer holds, so the check below reads it
    // through toLongLong.
    known.videoMemorySize = 16ull << 30; // beyond 32 bits, kept whole
    known.vendorId = 0x1002;
    known.deviceId = 0x73bf;
    known.driverVersion = "23.1";
    TGPUInformation unknown;
    // Only the device string is set, so the converter must leave out vendorId, deviceId and
    // driverVersion for this GPU while it still writes videoMemorySize as 0.
    unknown.deviceString = "not found";
    // The memory size is 68719476741 bytes; the +5 shows the value is not rounded to whole
    // gibibytes, and it is below 2^53, so a JSON double holds it exactly.
    return TSystemSurvey({TMonitorInformation(2560, 1440, true, 144), TMonitorInformation(1024, 768, false, 60)}, system,
        (64ull << 30) + 5, cpu, {known, unknown});
}

TEST(TSystemSurveyToJsonConverter, DocumentOfAHandBuiltSurvey)
{
    const QJsonDocument document = TSystemSurveyToJsonConverter().convertSystemSurveyDelegated(handBuiltSurvey());
    ASSERT_TRUE(document.isObject());
    const QJsonObject root = document.object();
    EXPECT_EQ(keys(root), QStringList({"clientID", "cpu", "dataType", "gpu", "mainMemorySize", "monitors", "operatingSystem"}));
    EXPECT_TRUE(root["dataType"].isDouble());
    // The default of -1 makes a missing or non-integer value fail the check instead of passing as
    // 0.
    EXPECT_EQ(root["dataType"].toInt(-1), 0);
    EXPECT_EQ(root["clientID"].toString(), shared::TMachineIdentifier::getUniqueIdentifier());
    EXPECT_TRUE(root["mainMemorySize"].isDouble());
    // toVariant().toLongLong() reads the full 64-bit value, 68719476741, which toInt would not
    // return.
    EXPECT_EQ(root["mainMemorySize"].toVariant().toLongLong(), static_cast<qint64>((64ull << 30) + 5));

    const QJsonArray monitors = root["monitors"].toArray();
    ASSERT_EQ(monitors.size(), 2);
    const QJsonObject first = monitors[0].toObject();
    EXPECT_EQ(keys(first), QStringList({"height", "primary", "refreshRate", "width"}));
    EXPECT_EQ(first["width"].toInt(), 2560);
    EXPECT_EQ(first["height"].toInt(), 1440);
    EXPECT_TRUE(first["primary"].isBool());
    EXPECT_TRUE(first["primary"].toBool());
    EXPECT_EQ(first["refreshRate"].toInt(), 144);
    // The default of true means a missing "primary" key fails the check instead of reading as
    // false.
    EXPECT_FALSE(monitors[1].toObject()["primary"].toBool(true));
    EXPECT_EQ(monitors[1].toObject()["width"].toInt(), 1024);

    const QJsonObject system = root["operatingSystem"].toObject();
    EXPECT_EQ(keys(system), QStringList({"baseSystem", "name", "release"}));
    EXPECT_EQ(system["baseSystem"].toString(), "Linux");
    EXPECT_EQ(system["name"].toString(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(system["release"].toString(), "6.1.0-18-amd64");

    const QJsonObject cpu = root["cpu"].toObject();
    EXPECT_EQ(keys(cpu), QStringList({"64Bit", "NUMANumber", "brandName", "clockSpeed", "coreNumber", "logicalCoreNumber",
                             "manufacturer", "physicalNumber", "sse", "sse2"}));
    EXPECT_EQ(cpu["manufacturer"].toString(), "AMD");
    EXPECT_EQ(cpu["brandName"].toString(), "AMD EPYC 7B13 64-Core Processor");
    EXPECT_TRUE(cpu["64Bit"].isBool() && cpu["sse"].isBool() && cpu["sse2"].isBool());
    EXPECT_TRUE(cpu["64Bit"].toBool());
    EXPECT_TRUE(cpu["sse"].toBool());
    EXPECT_FALSE(cpu["sse2"].toBool(true));
    EXPECT_EQ(cpu["NUMANumber"].toInt(), 1);
    EXPECT_EQ(cpu["physicalNumber"].toInt(), 2);
    // (1 << 32) + 7 keeps only its low 32 bits once carried as a signed 32-bit number, so 7 is
    // expected.
    EXPECT_EQ(cpu["coreNumber"].toInt(), 7);
    // 0x80000000 read as a signed 32-bit number is -2147483648, the most negative 32-bit value.
    EXPECT_EQ(cpu["logicalCoreNumber"].toDouble(), -2147483648.0);
    EXPECT_EQ(cpu["clockSpeed"].toDouble(), 2450.5);

    const QJsonArray gpus = root["gpu"].toArray();
    ASSERT_EQ(gpus.size(), 2);
    const QJsonObject known = gpus[0].toObject();
    EXPECT_EQ(keys(known), QStringList({"deviceId", "deviceString", "driverVersion", "vendorId", "videoMemorySize"}));
    EXPECT_EQ(known["deviceString"].toString(), "Radeon");
    EXPECT_EQ(known["videoMemorySize"].toVariant().toLongLong(), static_cast<qint64>(16ull << 30));
    EXPECT_EQ(known["vendorId"].toInt(), 0x1002);
    EXPECT_EQ(known["deviceId"].toInt(), 0x73bf);
    EXPECT_EQ(known["driverVersion"].toString(), "23.1");
    const QJsonObject unknown = gpus[1].toObject();
    EXPECT_EQ(keys(unknown), QStringList({"deviceString", "videoMemorySize"}));
    EXPECT_EQ(unknown["videoMemorySize"].toInt(-1), 0);
}

TEST(TSystemSurveyToJsonConverter, EmptyReleaseIsLeftOut)
{
    TSystemSurvey survey = handBuiltSurvey();
    survey.operatingSystem.release.clear();
    survey.monitors.clear();
    // The static conversion is used here; the first test goes through an instance and
    // convertSystemSurveyDelegated.
    const QJsonObject root = TSystemSurveyToJsonConverter::convertSystemSurvey(survey).object();
    EXPECT_EQ(keys(root["operatingSystem"].toObject()), QStringList({"baseSystem", "name"}));
    // Clearing the monitors still yields a "monitors" key, as an empty array rather than a missing
    // one.
    EXPECT_TRUE(root["monitors"].isArray());
    EXPECT_TRUE(root["monitors"].toArray().isEmpty());
}

}
