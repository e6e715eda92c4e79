#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace systemsurvey {

// Names of PCI vendors and devices from the ids file that the system ships
// (usr/share/misc/pci.ids, else usr/share/hwdata/pci.ids).
class TPciIds
{
public:
    // "<vendor> <device>" as the ids text lists them; empty when it lists no such device.
    static QString deviceName(const QByteArray& idsText, std::uint32_t vendorId, std::uint32_t deviceId);
};

}
