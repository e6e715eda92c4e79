/*
 * Checks the survey record types: when a monitor record counts as valid, and which fields the
 * equality operators of a whole survey weigh. Each equality case starts from the same fixed
 * survey, changes one field, and compares the result with a freshly built copy using both == and
 * !=, so the two operators are seen to agree on every case.
 */
#include "systemsurvey/records/systemsurvey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace systemsurvey;

namespace {

TCPUInformation processor()
{
    TCPUInformation cpu;
    cpu.manufacturer = "AMD";
    cpu.brandName = "AMD EPYC 7B13";
    cpu.is64Bit = true;
    cpu.sse = true;
    cpu.sse2 = true;
    cpu.coreCount = 4;
    cpu.logicalCount = 8;
    cpu.clockSpeed = 2450.5;
    return cpu;
}

TGPUInformation adapter()
{
    TGPUInformation gpu;
    gpu.deviceString = "PCI 1234:1111";
    // 16u << 20 is 16 MiB of video memory; main memory in survey() is likewise 8ull << 30, that is
    // 8 GiB.
    gpu.videoMemorySize = 16u << 20;
    return gpu;
}

TSystemSurvey survey()
{
    TOperatingSystemInformation system;
    system.baseSystem = "Linux";
    system.name = "Debian GNU/Linux 12 (bookworm)";
    system.release = "6.1.0-18-amd64";
    return TSystemSurvey({TMonitorInformation(1920, 1080, true, 60), TMonitorInformation(1280, 1024, false, 75)}, system,
        8ull << 30, processor(), {adapter()});
}

TEST(SurveyRecords, MonitorIsValidOnlyWithAnArea)
{
    // A record with zero width or zero height is invalid whatever its other fields hold; a 1 by 1
    // area is enough, even with no refresh rate and no primary flag.
    EXPECT_FALSE(TMonitorInformation(0, 600, true, 60).isValid());
    EXPECT_FALSE(TMonitorInformation(800, 0, true, 60).isValid());
    EXPECT_TRUE(TMonitorInformation(1, 1, false, 0).isValid());
}

TEST(SurveyRecords, EqualityComparesTheReportedFields)
{
    struct Case {
        const char* name;
        std::function<void(TSystemSurvey&)> change;
        bool equal;
    };
    // Turning off sse or sse2 are the only changes that leave the surveys equal. The order of
    // monitors counts, and a clock of 2450.6 against 2450.5 is enough to differ, so the clock is
    // compared exactly.
    const std::vector<Case> cases {
        {"unchanged", [](TSystemSurvey&) {}, true},
        {"sseOnly", [](TSystemSurvey& s) { s.processor.sse = false; }, true},
        {"sse2Only", [](TSystemSurvey& s) { s.processor.sse2 = false; }, true},
        {"64Bit", [](TSystemSurvey& s) { s.processor.is64Bit = false; }, false},
        {"brandName", [](TSystemSurvey& s) { s.processor.brandName += " "; }, false},
        {"numaCount", [](TSystemSurvey& s) { s.processor.numaCount = 1; }, false},
        {"physicalCount", [](TSystemSurvey& s) { s.processor.physicalCount = 1; }, false},
        {"logicalCount", [](TSystemSurvey& s) { s.processor.logicalCount = 16; }, false},
        {"clockSpeed", [](TSystemSurvey& s) { s.processor.clockSpeed = 2450.6; }, false},
        {"monitorOrder", [](TSystemSurvey& s) { std::swap(s.monitors[0], s.monitors[1]); }, false},
        {"monitorRefreshRate", [](TSystemSurvey& s) { s.monitors[1].refreshRate = 60; }, false},
        {"monitorPrimary", [](TSystemSurvey& s) { s.monitors[1].primary = true; }, false},
        {"monitorMissing", [](TSystemSurvey& s) { s.monitors.pop_back(); }, false},
        {"release", [](TSystemSurvey& s) { s.operatingSystem.release.clear(); }, false},
        {"memory", [](TSystemSurvey& s) { s.mainMemorySize += 1; }, false},
        {"gpuVendor", [](TSystemSurvey& s) { s.graphicsAdapters[0].vendorId = 0x1234; }, false},
        {"gpuDriver", [](TSystemSurvey& s) { s.graphicsAdapters[0].driverVersion = "1.0"; }, false},
        {"secondGpu", [](TSystemSurvey& s) { s.graphicsAdapters.push_back(adapter()); }, false},
    };
    for (const Case& c : cases) {
        TSystemSurvey changed = survey();
        c.change(changed);
        // survey() is built anew on each side, so the change made to changed cannot reach the copy
        // it is compared with.
        EXPECT_EQ(changed == survey(), c.equal) << c.name;
        EXPECT_EQ(changed != survey(), !c.equal) << c.name;
    }
}

TEST(SurveyRecords, NaNClockNeverComparesEqual)
{
    TCPUInformation first = processor();
    // A NaN clock makes a processor record unequal even to a copy of itself, because NaN compares
    // unequal to NaN.
    first.clockSpeed = std::numeric_limits<double>::quiet_NaN();
    const TCPUInformation same = first;
    EXPECT_FALSE(first == same);
    EXPECT_TRUE(first != same);
}

}
