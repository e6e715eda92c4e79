/*
 * Checks that the survey value retriever reads memory, processor layout, clock, system name and
 * graphics adapter from files below a root directory it is given. Each case copies the fixture of
 * fullRoot, lets its change lambda remove or rewrite files, and lets its expect lambda adjust the
 * defaults of TExpected. It then writes the files into a directory of its own and compares every
 * answer. The kernel release is read from the running system instead.
 */
#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QStringList>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

using systemsurvey::TGPUInformation;
using systemsurvey::TSystemSurveyValueRetriever;

namespace {

using TFixture = std::map<QString, QByteArray>;

// Every fixture path is relative, and writing it below the case's root places it where the
// retriever looks under that root.
const QString CPU = "sys/devices/system/cpu/";
const QString CARD0 = "sys/class/drm/card0/device/";
const QString AMD_MODEL = "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]";
const QString NVIDIA_MODEL = "NVIDIA Corporation GP107 [GeForce GTX 1050 Ti]";

// An extract of the PCI ID list: vendor lines start the line, device lines follow one tab,
// subsystem lines two, and a "C" line opens a class section. The abcd line lies inside that class
// section, so it names no device of the vendor listed above it.
const QByteArray PCI_IDS = R"(#	List of PCI ID's
#
1002  Advanced Micro Devices, Inc. [AMD/ATI]
	73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]
		1002 0e3a  Radeon RX 6900 XT
	73ff  Navi 23 [Radeon RX 6600/6600 XT/6600M]
10de  NVIDIA Corporation
	1c82  GP107 [GeForce GTX 1050 Ti]
		1043 8613  Phoenix GeForce GTX 1050 Ti
8086  Intel Corporation
C 03  Display controller
	00  VGA compatible controller
	abcd  Not a device of Intel
)";

// Six processors in three cores of one package, with core ids 0, 1, 2, 0, 1, 2. Only the first two
// carry a clock, and the first, 2096.017, is the one the clock fallback takes.
const QByteArray CPUINFO = "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu MHz\t\t: 2096.017\nphysical id\t: 0\ncore id\t\t: 0\n\n"
                           "processor\t: 1\ncpu MHz\t\t: 3000.000\nphysical id\t: 0\ncore id\t\t: 1\n\n"
                           "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 2\n\n"
                           "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 0\n\n"
                           "processor\t: 4\nphysical id\t: 0\ncore id\t\t: 1\n\n"
                           "processor\t: 5\nphysical id\t: 0\ncore id\t\t: 2\n\n";

// Every source present. The kernel's files and /proc/cpuinfo disagree on purpose
// (4 online processors in 2 cores against 6 in 3), so that a fallback shows.
TFixture fullRoot()
{
    TFixture files {
        {"proc/meminfo", "MemTotal:       16318156 kB\nMemFree:         1000000 kB\n"},
        {"proc/cpuinfo", CPUINFO},
        {CPU + "online", "0-3\n"},
        {CPU + "cpu0/cpufreq/base_frequency", "2100000\n"},
        {CPU + "cpu0/cpufreq/cpuinfo_max_freq", "3500000\n"},
        {"etc/os-release", "NAME=\"Test\"\n# PRETTY_NAME=\"a comment\"\nPRETTY_NAME=\"Test \\\"Linux\\\" 1 \\$x\"\nID=test\n"},
        {"usr/lib/os-release", "PRETTY_NAME='Library Linux'\n"},
        {CARD0 + "class", "0x030000\n"},
        {CARD0 + "vendor", "0x1002\n"},
        {CARD0 + "device", "0x73bf\n"},
        {CARD0 + "boot_vga", "1\n"},
        {CARD0 + "mem_info_vram_total", "17163091968\n"},
        // A connector and a render node carry no class of their own, or a misleading one.
        {"sys/class/drm/card0-HDMI-A-1/status", "connected\n"},
        {"sys/class/drm/renderD128/device/class", "0x030000\n"},
        {"sys/class/drm/renderD128/device/vendor", "0x10de\n"},
        {"sys/class/drm/renderD128/device/device", "0x1c82\n"},
        {"sys/class/drm/renderD128/device/boot_vga", "1\n"},
        {"usr/share/misc/pci.ids", PCI_IDS},
    };
    // Processors 0 to 3 by package and core id are (0,0), (0,0), (0,1), (0,1): two distinct cores.
    // With online "0-3" the layout is therefore 2 cores and 4 logical processors.
    const std::vector<std::pair<int, int>> topology {{0, 0}, {0, 0}, {0, 1}, {0, 1}};
    for (size_t cpu = 0; cpu < topology.size(); ++cpu) {
        files[QStringLiteral("%1cpu%2/topology/physical_package_id").arg(CPU).arg(cpu)] = QByteArray::number(topology[cpu].first) + "\n";
        files[QStringLiteral("%1cpu%2/topology/core_id").arg(CPU).arg(cpu)] = QByteArray::number(topology[cpu].second) + "\n";
    }
    return files;
}

void removePrefix(TFixture& files, const QString& prefix)
{
    // Erasing through the iterator that erase() returns keeps the loop valid while it removes
    // every path that starts with the prefix.
    for (auto entry = files.begin(); entry != files.end();)
        entry = entry->first.startsWith(prefix) ? files.erase(entry) : std::next(entry);
}

void addCard(TFixture& files, const QString& card, const QByteArray& vendor, const QByteArray& device, const QByteArray& bootVga)
{
    const QString directory = "sys/class/drm/" + card + "/device/";
    files[directory + "class"] = "0x030000\n";
    files[directory + "vendor"] = vendor + "\n";
    files[directory + "device"] = device + "\n";
    // A null bootVga writes no boot_vga file at all, unlike "0", which is written and marks the
    // card as not the boot one.
    if (!bootVga.isNull())
        files[directory + "boot_vga"] = bootVga + "\n";
}

struct TExpected
{
    // MemTotal is in kB: 16318156 × 1024 = 16709791744 bytes.
    std::uint64_t memory = 16318156ull * 1024;
    unsigned long cores = 2;
    unsigned long logical = 4;
    // base_frequency is in kHz: 2100000 / 1000 = 2100.0 MHz.
    double clock = 2100.0;
    // The os-release value unquoted: the backslash escapes give the inner quotes and the dollar
    // sign, and the commented PRETTY_NAME line above it is skipped.
    QString osName = "Test \"Linux\" 1 $x";
    // card0's vendor 0x1002 and device 0x73bf looked up in PCI_IDS, with the vendor name and the
    // device name joined by a blank.
    QString model = AMD_MODEL;
    std::uint64_t videoMemory = 16368ull << 20; // 17163091968 bytes, in whole MiB
};

struct TCase
{
    const char* name;
    std::function<void(TFixture&)> change;
    std::function<void(TExpected&)> expect;
};

QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
}

TEST(TSystemSurveyValueRetriever, ReadsTheFactsBelowItsRoot)
{
    // Memory needs a MemTotal line in kB whose byte count fits 64 bits, else it is 0. When online
    // is empty, garbled, absurd or missing, both counts come from /proc/cpuinfo: 6 processor
    // entries in 3 distinct core ids. With "0,2-3" processors 0, 2 and 3 count, and their topology
    // still gives 2 cores. If one listed processor lacks its core_id, the cores fall back to
    // cpuinfo's 3 while the logical count keeps online's 4.
    const std::vector<TCase> cases {
        {"full", [](TFixture&) {}, [](TExpected&) {}},
        {"noMemTotal", [](TFixture& f) { f["proc/meminfo"] = "MemFree: 1000 kB\n"; }, [](TExpected& e) { e.memory = 0; }},
        {"garbledMemTotal", [](TFixture& f) { f["proc/meminfo"] = "MemTotal: lots kB\n"; }, [](TExpected& e) { e.memory = 0; }},
        {"memTotalInOtherUnit", [](TFixture& f) { f["proc/meminfo"] = "MemTotal: 16 MB\n"; }, [](TExpected& e) { e.memory = 0; }},
        {"memTotalBeyond64Bits", [](TFixture& f) { f["proc/meminfo"] = "MemTotal: 18446744073709551615 kB\n"; }, [](TExpected& e) { e.memory = 0; }},
        {"noMeminfo", [](TFixture& f) { f.erase("proc/meminfo"); }, [](TExpected& e) { e.memory = 0; }},
        {"emptyOnline", [](TFixture& f) { f[CPU + "online"] = "\n"; }, [](TExpected& e) { e.cores = 3; e.logical = 6; }},
        {"garbledOnline", [](TFixture& f) { f[CPU + "online"] = "0-x\n"; }, [](TExpected& e) { e.cores = 3; e.logical = 6; }},
        {"absurdOnlineRange", [](TFixture& f) { f[CPU + "online"] = "0-4294967295\n"; }, [](TExpected& e) { e.cores = 3; e.logical = 6; }},
        {"noOnline", [](TFixture& f) { f.erase(CPU + "online"); }, [](TExpected& e) { e.cores = 3; e.logical = 6; }},
        {"onlineWithGap", [](TFixture& f) { f[CPU + "online"] = "0,2-3\n"; }, [](TExpected& e) { e.logical = 3; }},
        {"topologyOfOneMissing", [](TFixture& f) { f.erase(CPU + "cpu3/topology/core_id"); }, [](TExpected& e) { e.cores = 3; }},
        {"noOnlineNoCpuinfo",
            [](TFixture& f) {
                f.erase(CPU + "online");
                f.erase("proc/cpuinfo");
            },
            [](TExpected& e) { e.cores = 0; e.logical = 0; }},
        {"cpuinfoWithoutCoreIds",
            [](TFixture& f) {
                f.erase(CPU + "online");
                // Without online, the logical count is the number of processor entries, 2 here;
                // with no core ids the core count is 0.
                f["proc/cpuinfo"] = "processor\t: 0\n\nprocessor\t: 1\n";
            },
            [](TExpected& e) { e.cores = 0; e.logical = 2; }},
        {"noBaseFrequency", [](TFixture& f) { f.erase(CPU + "cpu0/cpufreq/base_frequency"); }, [](TExpected& e) { e.clock = 3500.0; }},
        {"garbledBaseFrequency", [](TFixture& f) { f[CPU + "cpu0/cpufreq/base_frequency"] = "fast\n"; }, [](TExpected& e) { e.clock = 3500.0; }},
        {"noCpufreq", [](TFixture& f) { removePrefix(f, CPU + "cpu0/cpufreq"); }, [](TExpected& e) { e.clock = 2096.017; }},
        {"noClockAnywhere",
            [](TFixture& f) {
                // The clock falls from base_frequency to cpuinfo_max_freq (3500.0) when
                // base_frequency is missing or unreadable, then to the first cpu MHz line of
                // /proc/cpuinfo, and to 0.0 once this case removes both sources.
                removePrefix(f, CPU + "cpu0/cpufreq");
                f.erase("proc/cpuinfo");
            },
            [](TExpected& e) { e.clock = 0.0; }},
        {"noEtcOsRelease", [](TFixture& f) { f.erase("etc/os-release"); }, [](TExpected& e) { e.osName = "Library Linux"; }},
        {"noOsRelease",
            [](TFixture& f) {
                // usr/lib/os-release, whose single-quoted value gives "Library Linux", is read
                // only when etc/os-release is missing. An etc file without PRETTY_NAME gives
                // "Unidentified Linux" even though the usr/lib file has one, as does losing both
                // files here.
                f.erase("etc/os-release");
                f.erase("usr/lib/os-release");
            },
            [](TExpected& e) { e.osName = "Unidentified Linux"; }},
        {"osReleaseWithoutPrettyName", [](TFixture& f) { f["etc/os-release"] = "NAME=Test\nID=test\n"; },
            [](TExpected& e) { e.osName = "Unidentified Linux"; }},
        {"osReleaseUnquoted", [](TFixture& f) { f["etc/os-release"] = "PRETTY_NAME=Plain\\ Linux\n"; },
            [](TExpected& e) { e.osName = "Plain Linux"; }},
        {"cardWithoutVideoMemory", [](TFixture& f) { f.erase(CARD0 + "mem_info_vram_total"); }, [](TExpected& e) { e.videoMemory = 0; }},
        {"bootVgaOnTheSecondCard",
            [](TFixture& f) {
                // A boot_vga of 1 picks the card, so card1 wins over card0; having no
                // mem_info_vram_total, it reports 0 memory.
                f[CARD0 + "boot_vga"] = "0\n";
                addCard(f, "card1", "0x10de", "0x1c82", "1");
            },
            [](TExpected& e) { e.model = NVIDIA_MODEL; e.videoMemory = 0; }},
        {"noBootVgaTakesTheLowestNumber",
            [](TFixture& f) {
                // With no boot_vga of 1 anywhere, cards are taken in the order of their number,
                // not of their name as text, so card2 comes before card10. Its boot_vga of 0
                // counts the same as having none.
                removePrefix(f, "sys/class/drm/card0/");
                addCard(f, "card10", "0x1002", "0x73ff", QByteArray());
                addCard(f, "card2", "0x10de", "0x1c82", "0");
            },
            [](TExpected& e) { e.model = NVIDIA_MODEL; e.videoMemory = 0; }},
        {"deviceNotInTheIdsFile", [](TFixture& f) { f[CARD0 + "device"] = "0xabcd\n"; },
            [](TExpected& e) { e.model = "PCI 1002:abcd"; }},
        {"vendorNotInTheIdsFile", [](TFixture& f) { f[CARD0 + "vendor"] = "0x8086\n"; f[CARD0 + "device"] = "0xabcd\n"; },
            [](TExpected& e) { e.model = "PCI 8086:abcd"; }},
        {"idsFileOfHwdata",
            [](TFixture& f) {
                // The ids list is also found under usr/share/hwdata once the misc copy is gone,
                // giving the same result as the full case.
                f["usr/share/hwdata/pci.ids"] = f["usr/share/misc/pci.ids"];
                f.erase("usr/share/misc/pci.ids");
            },
            [](TExpected&) {}},
        {"noIdsFile", [](TFixture& f) { f.erase("usr/share/misc/pci.ids"); }, [](TExpected& e) { e.model = "PCI 1002:73bf"; }},
        {"pciDevicesWithoutDrm",
            [](TFixture& f) {
                // With no drm entries, the PCI device directories are searched instead. Class 0x06
                // is skipped, while both 0x0300 and 0x0302 count as display. The boot_vga of 1
                // chooses 01:00.0, and its 4294967296 bytes give 4096 MiB.
                removePrefix(f, "sys/class/drm/");
                const QString bus = "sys/bus/pci/devices/";
                f[bus + "0000:00:00.0/class"] = "0x060000\n"; // a host bridge
                f[bus + "0000:00:02.0/class"] = "0x030000\n";
                f[bus + "0000:00:02.0/vendor"] = "0x1002\n";
                f[bus + "0000:00:02.0/device"] = "0x73ff\n";
                f[bus + "0000:01:00.0/class"] = "0x030200\n";
                f[bus + "0000:01:00.0/vendor"] = "0x10de\n";
                f[bus + "0000:01:00.0/device"] = "0x1c82\n";
                f[bus + "0000:01:00.0/boot_vga"] = "1\n";
                f[bus + "0000:01:00.0/mem_info_vram_total"] = "4294967296\n";
            },
            [](TExpected& e) { e.model = NVIDIA_MODEL; e.videoMemory = 4096ull << 20; }},
        {"firstPciDisplayDevice",
            [](TFixture& f) {
                // With no boot_vga at all, the first display device in address order is chosen:
                // 00:02.0, with device 0x73ff.
                removePrefix(f, "sys/class/drm/");
                f["sys/bus/pci/devices/0000:00:02.0/class"] = "0x030000\n";
                f["sys/bus/pci/devices/0000:00:02.0/vendor"] = "0x1002\n";
                f["sys/bus/pci/devices/0000:00:02.0/device"] = "0x73ff\n";
                f["sys/bus/pci/devices/0000:03:00.0/class"] = "0x030000\n";
                f["sys/bus/pci/devices/0000:03:00.0/vendor"] = "0x10de\n";
                f["sys/bus/pci/devices/0000:03:00.0/device"] = "0x1c82\n";
            },
            [](TExpected& e) { e.model = "Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600/6600 XT/6600M]"; e.videoMemory = 0; }},
        {"cardThatIsNoDisplay", [](TFixture& f) { f[CARD0 + "class"] = "0x020000\n"; removePrefix(f, "sys/class/drm/renderD128"); },
            [](TExpected& e) { e.model = "not found"; e.videoMemory = 0; }},
        {"neitherDrmNorDisplayDevice",
            [](TFixture& f) {
                // With no display device anywhere there is still exactly one adapter, with model
                // "not found" and no memory; the same holds when card0's class 0x020000 is not a
                // display class.
                removePrefix(f, "sys/class/drm/");
                f["sys/bus/pci/devices/0000:00:00.0/class"] = "0x060000\n";
            },
            [](TExpected& e) { e.model = "not found"; e.videoMemory = 0; }},
    };

    // The handler is swapped in for the loop and restored after it; any warning logged while a
    // case runs fails that case.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    for (const TCase& c : cases) {
        TFixture files = fullRoot();
        c.change(files);
        TExpected expected;
        c.expect(expected);
        // Each case gets a directory named after it, so the files of one case never mix with those
        // of another.
        const QString root = korva::testing::TTestHome::makeDirectory(QString::fromLatin1(c.name));
        for (const auto& [path, content] : files)
            korva::testing::writeFile(root + "/" + path, content);

        warnings.clear();
        const TSystemSurveyValueRetriever retriever(root);
        EXPECT_EQ(retriever.getMainMemorySize(), expected.memory) << c.name;
        // The outputs are preset to 9 so that each must be written; the NUMA and physical counts
        // come back as 0 in every case.
        unsigned long numa = 9, physical = 9, cores = 9, logical = 9;
        retriever.getCPUArchitecture(numa, physical, cores, logical);
        EXPECT_EQ(numa, 0u) << c.name;
        EXPECT_EQ(physical, 0u) << c.name;
        EXPECT_EQ(cores, expected.cores) << c.name;
        EXPECT_EQ(logical, expected.logical) << c.name;
        EXPECT_DOUBLE_EQ(retriever.getCPUClockSpeed(), expected.clock) << c.name;
        const systemsurvey::TOperatingSystemInformation system = retriever.getOperatingSystemInformation();
        EXPECT_EQ(system.baseSystem, "Linux") << c.name;
        EXPECT_EQ(system.name, expected.osName) << c.name;
        // The release is not read from the root but from the running kernel, so it matches
        // QSysInfo in every case.
        EXPECT_EQ(system.release, QSysInfo::kernelVersion()) << c.name;
        const std::vector<TGPUInformation> adapters = retriever.getAllGPUInformation();
        ASSERT_EQ(adapters.size(), 1u) << c.name;
        EXPECT_EQ(adapters[0].deviceString, expected.model) << c.name;
        EXPECT_EQ(adapters[0].videoMemorySize, expected.videoMemory) << c.name;
        // Although the ids are read to name the model, the record keeps vendorId and deviceId at 0
        // and holds no driver version.
        EXPECT_EQ(adapters[0].vendorId, 0u) << c.name;
        EXPECT_EQ(adapters[0].deviceId, 0u) << c.name;
        EXPECT_TRUE(adapters[0].driverVersion.isEmpty()) << c.name;
        EXPECT_TRUE(warnings.isEmpty()) << c.name << ": " << warnings.join('|').toStdString();
    }
    qInstallMessageHandler(previous);
}

TEST(TSystemSurveyValueRetriever, EmptyRootGivesThePlaceholders)
{
    // With nothing below the root every source is missing at once, yet the adapter list still
    // holds exactly one record.
    const TSystemSurveyValueRetriever retriever(korva::testing::TTestHome::makeDirectory("empty"));
    EXPECT_EQ(retriever.getMainMemorySize(), 0u);
    EXPECT_EQ(retriever.getCPUClockSpeed(), 0.0);
    EXPECT_EQ(retriever.getOperatingSystemInformation().name, "Unidentified Linux");
    const std::vector<TGPUInformation> adapters = retriever.getAllGPUInformation();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].deviceString, "not found");
    EXPECT_EQ(adapters[0].videoMemorySize, 0u);
}

}
