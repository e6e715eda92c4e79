/*
 * Picks a display adapter from the kernel's device directories, read through TSystemFiles relative
 * to its root, and writes it as a property list. DRM cards are gathered in card-number order and
 * PCI devices in the order the listing gives. A device is kept only if its class starts with 0x03,
 * and the boot_vga flag decides among the ones kept. The model name comes from the first readable
 * pci.ids file, or else from the raw vendor and device numbers.
 */
#include "systemsurvey/platform/displayprofiler.h"

#include "systemsurvey/platform/pciids.h"

#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace systemsurvey {

namespace {

// Tried in turn; modelName searches only the first of these that can be read.
const char* const PCI_IDS_FILES[] = {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"};
// The ids file is about 1.5 MB; this leaves room for growth.
constexpr qint64 PCI_IDS_LIMIT = 32 * 1024 * 1024;

// A display device's directory, and whether its boot_vga file reads exactly "1".
struct TCandidate
{
    QString deviceDirectory;
    bool bootDisplay = false;
};

// Accepts an optional 0x prefix in either case, so "0x10DE" gives 4318. "0x" alone or an empty
// text gives nothing rather than 0.
std::optional<std::uint32_t> hexValue(const QString& text)
{
    QString digits = text;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const std::uint32_t value = digits.toUInt(&ok, 16);
    return ok && !digits.isEmpty() ? std::optional<std::uint32_t>(value) : std::nullopt;
}

bool isDisplayDevice(const TSystemFiles& files, const QString& deviceDirectory)
{
    // The class file holds "0x" and the class code, so "0x030000" matches and "0x020000" does not.
    return files.readValue(deviceDirectory + QStringLiteral("/class")).startsWith(QLatin1String("0x03"), Qt::CaseInsensitive);
}

// The boot display when there is one, else the first candidate.
QString chooseAdapter(const std::vector<TCandidate>& candidates)
{
    for (const TCandidate& candidate : candidates) {
        if (candidate.bootDisplay)
            return candidate.deviceDirectory;
    }
    return candidates.empty() ? QString() : candidates.front().deviceDirectory;
}

std::vector<TCandidate> drmCandidates(const TSystemFiles& files)
{
    // Only the cards themselves: not their connectors ("card0-HDMI-A-1"), not render nodes.
    static const QRegularExpression cardName(QStringLiteral("^card(\\d+)$"));
    std::vector<std::pair<qulonglong, TCandidate>> numbered;
    for (const QString& entry : files.entries(QStringLiteral("sys/class/drm"))) {
        const QRegularExpressionMatch match = cardName.match(entry);
        bool ok = false;
        // A name that doesn't match, or a number too large for qulonglong, leaves ok false and the
        // entry is skipped.
        const qulonglong number = match.hasMatch() ? match.captured(1).toULongLong(&ok, 10) : 0;
        if (!ok)
            continue;
        const QString device = QStringLiteral("sys/class/drm/%1/device").arg(entry);
        if (isDisplayDevice(files, device))
            numbered.push_back({number, {device, files.readValue(device + QStringLiteral("/boot_vga")) == QLatin1String("1")}});
    }
    // Numeric order puts card2 before card10, which a sort by name would not.
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TCandidate> candidates;
    for (const auto& entry : numbered)
        candidates.push_back(entry.second);
    return candidates;
}

std::vector<TCandidate> pciCandidates(const TSystemFiles& files)
{
    // Bus addresses such as "0000:01:00.0" sort by their position on the bus.
    std::vector<TCandidate> candidates;
    for (const QString& entry : files.entries(QStringLiteral("sys/bus/pci/devices"))) {
        const QString device = QStringLiteral("sys/bus/pci/devices/%1").arg(entry);
        if (isDisplayDevice(files, device))
            candidates.push_back({device, files.readValue(device + QStringLiteral("/boot_vga")) == QLatin1String("1")});
    }
    return candidates;
}

}

TDisplayProfiler::TDisplayProfiler(const TSystemFiles& files)
    : m_files(files)
{
}

QString TDisplayProfiler::displayAdapterDirectory() const
{
    const QString card = chooseAdapter(drmCandidates(m_files));
    // The PCI bus is looked at only when no DRM card is a display device.
    return card.isEmpty() ? chooseAdapter(pciCandidates(m_files)) : card;
}

QByteArray TDisplayProfiler::displaysDataXml() const
{
    const QString device = displayAdapterDirectory();
    // Without an adapter the answer is a null, empty array, not an empty list.
    if (device.isEmpty())
        return QByteArray();

    QByteArray profile;
    QXmlStreamWriter writer(&profile);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("plist"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("array"));
    writer.writeStartElement(QStringLiteral("dict"));
    writer.writeTextElement(QStringLiteral("key"), QStringLiteral("sppci_model"));
    writer.writeTextElement(QStringLiteral("string"), modelName(device));
    bool ok = false;
    // When this file is missing or not a decimal number, the VRAM key is left out.
    const qulonglong bytes = m_files.readValue(device + QStringLiteral("/mem_info_vram_total")).toULongLong(&ok, 10);
    if (ok) {
        writer.writeTextElement(QStringLiteral("key"), QStringLiteral("spdisplays_vram"));
        // Whole mebibytes, rounded down: 8589934592 bytes give "8192 MB".
        writer.writeTextElement(QStringLiteral("string"), QStringLiteral("%1 MB").arg(bytes / (1024 * 1024)));
    }
    // Closes every element still open (dict, array and plist) before the document ends.
    writer.writeEndDocument();
    return profile;
}

QString TDisplayProfiler::modelName(const QString& deviceDirectory) const
{
    // An unreadable or garbled id becomes 0.
    const std::uint32_t vendor = hexValue(m_files.readValue(deviceDirectory + QStringLiteral("/vendor"))).value_or(0);
    const std::uint32_t device = hexValue(m_files.readValue(deviceDirectory + QStringLiteral("/device"))).value_or(0);
    for (const char* idsFile : PCI_IDS_FILES) {
        const QByteArray ids = m_files.read(QString::fromLatin1(idsFile), PCI_IDS_LIMIT);
        if (ids.isNull())
            continue;
        const QString name = TPciIds::deviceName(ids, vendor, device);
        if (!name.isEmpty())
            return name;
        // A miss in the first readable file ends the search; the next file is not tried.
        break;
    }
    // Each id is padded to four hex digits, so vendor 0x10de and device 0x1b80 give "PCI
    // 10de:1b80".
    return QStringLiteral("PCI %1:%2").arg(vendor, 4, 16, QLatin1Char('0')).arg(device, 4, 16, QLatin1Char('0'));
}

}
