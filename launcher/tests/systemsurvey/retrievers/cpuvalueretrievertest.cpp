/*
 * Checks the processor retriever's conversions on fixed input and its live answers on the machine
 * that runs the tests. The vendor text is mapped to a manufacturer name by exact comparison. The
 * 48 brand bytes become a brand name with outer blanks trimmed and inner runs of white space
 * joined. The live check compares the retriever's answers with the kernel's /proc/cpuinfo.
 */
#include "systemsurvey/retrievers/cpuvalueretriever.h"
#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using systemsurvey::TCPUValueRetriever;

namespace {

TEST(TCPUValueRetriever, ManufacturerFromTheVendorText)
{
    struct Case {
        const char* identification;
        const char* manufacturer;
    };
    // Lower case, unlisted and empty vendor texts all fall back to "Unknown Manufacturer". Two of
    // the expected names begin with a blank, and the size checks after the loop pin that blank: 7
    // and 8 characters.
    const std::vector<Case> cases {
        {"AMDisbetter!", "AMD"},
        {"AuthenticAMD", "AMD"},
        {"CentaurHauls", "Centaur"},
        {"CyrixInstead", "Cyrix"},
        {"GenuineIntel", "Intel"},
        {"TransmetaCPU", "Transmeta"},
        {"GenuineTMx86", "Transmeta"},
        {"Geode by NSC", "National Semiconductor"},
        {"NexGenDriven", "NexGen"},
        {"RiseRiseRise", "Rise"},
        {"SiS SiS SiS ", "SiS"},
        {"UMC UMC UMC ", "UMC"},
        {"VIA VIA VIA ", "VIA"},
        {"Vortex86 SoC", " Vortex"},
        {"KVMKVMKVMKVM", "KVM"},
        {"Microsoft Hv", "Microsoft Hyper-V or Windows Virtual PC"},
        {"VMwareVMware", "VMware"},
        {"XenVMMXenVMM", " Xen HVM"},
        // Compared byte for byte: without their trailing blank these are unknown.
        {"SiS SiS SiS", "Unknown Manufacturer"},
        {"UMC UMC UMC", "Unknown Manufacturer"},
        {"VIA VIA VIA", "Unknown Manufacturer"},
        {"genuineintel", "Unknown Manufacturer"},
        {"HygonGenuine", "Unknown Manufacturer"},
        {"", "Unknown Manufacturer"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TCPUValueRetriever::ConvertCPUIdentificationStringToManufacturer(c.identification), QString::fromLatin1(c.manufacturer))
            << c.identification;
    EXPECT_EQ(TCPUValueRetriever::ConvertCPUIdentificationStringToManufacturer("Vortex86 SoC").size(), 7);
    EXPECT_EQ(TCPUValueRetriever::ConvertCPUIdentificationStringToManufacturer("XenVMMXenVMM").size(), 8);
}

TEST(TCPUValueRetriever, BrandNameWithoutThePaddingBlanks)
{
    struct Case {
        const char* registerBytes; // up to 48, the rest zero
        const char* brandName;
    };
    const std::vector<Case> cases {
        {"       Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
        {"AMD EPYC 7B13 64-Core Processor                ", "AMD EPYC 7B13 64-Core Processor"},
        {"Inner  \t runs   collapse", "Inner runs collapse"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The array is zeroed first, so a shorter text is followed by zero bytes, which end the
        // name as the case comment says.
        std::array<char, 48> bytes {};
        std::memcpy(bytes.data(), c.registerBytes, std::strlen(c.registerBytes));
        EXPECT_EQ(TCPUValueRetriever::ConvertCPUBrandBytesToBrandName(bytes), QString::fromLatin1(c.brandName)) << c.registerBytes;
    }
    // 48 bytes without a zero end at the 48th.
    std::array<char, 48> full {};
    // Every byte is 'x', so no zero byte ends the text and the name must take all 48 of them.
    full.fill('x');
    EXPECT_EQ(TCPUValueRetriever::ConvertCPUBrandBytesToBrandName(full), QString(48, 'x'));
}

// The processor's own answers agree with what the kernel says about it.
TEST(TCPUValueRetriever, ThisMachinesProcessor)
{
    QFile cpuinfo("/proc/cpuinfo");
    ASSERT_TRUE(cpuinfo.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(cpuinfo.readAll());
    // With MultilineOption, ^ and $ match at each line, and match() returns the first vendor_id
    // line and the first flags line in the file.
    const QRegularExpressionMatch vendor = QRegularExpression(R"(^vendor_id\s*:\s*(\S+)\s*$)", QRegularExpression::MultilineOption).match(text);
    const QRegularExpressionMatch flags = QRegularExpression(R"(^flags\s*:\s*(.*)$)", QRegularExpression::MultilineOption).match(text);
    // Either line missing means there is no x86 description, so the test is skipped rather than
    // failed.
    if (!vendor.hasMatch() || !flags.hasMatch())
        GTEST_SKIP() << "no x86 processor description in /proc/cpuinfo";

    EXPECT_EQ(TCPUValueRetriever::GetCPUManufacturer(),
        TCPUValueRetriever::ConvertCPUIdentificationStringToManufacturer(vendor.captured(1).toLatin1().constData()));
    // A hypervisor may show the guest kernel another brand text than CPUID gives later,
    // so only the form is checked.
    const QString brandName = TCPUValueRetriever::GetCPUBrandName();
    EXPECT_FALSE(brandName.isEmpty());
    EXPECT_EQ(brandName, brandName.simplified());
    const QStringList flagList = flags.captured(1).split(' ', Qt::SkipEmptyParts);
    // The flag lists are split on blanks, and lm, sse and sse2 must be present exactly when the
    // retriever's 64-bit, SSE and SSE2 flags are set.
    EXPECT_EQ(TCPUValueRetriever::GetCPU64BitFlag(), flagList.contains("lm"));
    EXPECT_EQ(TCPUValueRetriever::GetCPUSseFlag(), flagList.contains("sse"));
    EXPECT_EQ(TCPUValueRetriever::GetCPUSse2Flag(), flagList.contains("sse2"));

    // The survey retriever's record must carry the same manufacturer and 64-bit flag, and leaves
    // the NUMA and physical counts at 0.
    const systemsurvey::TCPUInformation processor = systemsurvey::TSystemSurveyValueRetriever().getCPUInformation();
    EXPECT_EQ(processor.manufacturer, TCPUValueRetriever::GetCPUManufacturer());
    EXPECT_EQ(processor.is64Bit, flagList.contains("lm"));
    EXPECT_EQ(processor.numaCount, 0u);
    EXPECT_EQ(processor.physicalCount, 0u);
}

}
