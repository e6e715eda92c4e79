/*
 * Checks that the display profile reader pulls a graphics adapter's model and video memory out of
 * a property list of adapter dictionaries. profile() wraps dictionaries in the list's document,
 * and adapter() builds one dictionary. Each case is read while a message handler, installed for
 * the loop and restored after it, collects warnings. The identifiers and driver version must stay
 * empty in every case.
 */
#include "systemsurvey/retrievers/displayprofilereader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using systemsurvey::TDisplayProfileReader;
using systemsurvey::TGPUInformation;

namespace {

// Filled by collectWarnings while it is the installed handler, and cleared before each case.
QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
}

QByteArray profile(const QByteArray& dictionaries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>" + dictionaries + "</array></plist>\n";
}

QByteArray adapter(const QByteArray& model, const QByteArray& vram)
{
    QByteArray dictionary = "<dict><key>sppci_model</key><string>" + model + "</string>";
    // A null vram leaves the memory key out, while an empty one writes the key with an empty
    // string, so the "noMemory" and "empty" cases read different documents.
    if (!vram.isNull())
        dictionary += "<key>spdisplays_vram</key><string>" + vram + "</string>";
    return dictionary + "</dict>";
}

TEST(TDisplayProfileReader, ReadsModelAndVideoMemory)
{
    struct Case {
        const char* name;
        QByteArray profile;
        QString model;
        std::uint64_t videoMemory;
        bool warning;
    };
    // Memory is an amount with an optional unit, read without regard to case and blanks. KB, MB
    // and GB shift by 10, 20 and 30 bits; any other unit, or none, leaves bytes, so "77 bytes" is
    // 77. Text that is no number, or a product past 64 bits such as 99999999999 GB (about 1.07e20
    // bytes), gives 0 without a warning.
    const std::vector<Case> cases {
        {"megabytes", profile(adapter("Radeon", "1536 MB")), "Radeon", 1536ull << 20, false},
        {"gigabytes", profile(adapter("Radeon", "8 GB")), "Radeon", 8ull << 30, false},
        {"kilobytes", profile(adapter("Radeon", "512 KB")), "Radeon", 512ull << 10, false},
        {"lowerCaseUnit", profile(adapter("Radeon", "  2   gb ")), "Radeon", 2ull << 30, false},
        {"otherUnit", profile(adapter("Radeon", "77 bytes")), "Radeon", 77, false},
        {"amountAlone", profile(adapter("Radeon", "1536")), "Radeon", 1536, false},
        {"empty", profile(adapter("Radeon", "")), "Radeon", 0, false},
        {"notANumber", profile(adapter("Radeon", "lots MB")), "Radeon", 0, false},
        {"beyond64Bits", profile(adapter("Radeon", "99999999999 GB")), "Radeon", 0, false},
        {"noMemory", profile(adapter("PCI 1234:1111", QByteArray())), "PCI 1234:1111", 0, false},
        {"escapedModel", profile(adapter("A &amp; B", "1 MB")), "A & B", 1ull << 20, false},
        // The last model and the last memory win, also from different adapters.
        {"twoAdapters", profile(adapter("First", "1 GB") + adapter("Second", QByteArray())), "Second", 1ull << 30, false},
        {"twoAdaptersBothMemory", profile(adapter("First", "1 GB") + adapter("Second", "2 GB")), "Second", 2ull << 30, false},
        {"modelNotAString", profile("<dict><key>sppci_model</key><integer>5</integer></dict>"), "not found", 0, false},
        {"emptyOutput", QByteArray(), "not found", 0, false},
        {"malformed", "<plist><array><dict><key>sppci_model</key><string>Radeon</string></array></plist>", "Radeon", 0, true},
    };
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    for (const Case& c : cases) {
        warnings.clear();
        const TGPUInformation gpu = TDisplayProfileReader::read(c.profile);
        EXPECT_EQ(gpu.deviceString, c.model) << c.name;
        EXPECT_EQ(gpu.videoMemorySize, c.videoMemory) << c.name;
        EXPECT_EQ(gpu.vendorId, 0u) << c.name;
        EXPECT_EQ(gpu.deviceId, 0u) << c.name;
        EXPECT_TRUE(gpu.driverVersion.isEmpty()) << c.name;
        // Only the malformed case, whose dict is never closed, warns: once, with the fixed prefix.
        // It keeps the model read before the error and leaves memory at 0. A missing model, even
        // in an empty output, gives "not found" silently.
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1) << c.name;
            EXPECT_TRUE(warnings.first().startsWith("Problem while reading GPU information: ")) << warnings.first().toStdString();
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << c.name << ": " << warnings.join('|').toStdString();
        }
    }
    qInstallMessageHandler(previous);
}

}
