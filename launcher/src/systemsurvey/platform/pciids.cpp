#include "systemsurvey/platform/pciids.h"

#include <QList>

namespace systemsurvey {

namespace {

// A line that starts with four hexadecimal digits and a blank: "10de  NVIDIA Corporation".
bool readIdentifier(const QByteArray& text, std::uint32_t& identifier, QString& name)
{
    if (text.size() < 6 || text.at(4) != ' ')
        return false;
    bool ok = false;
    identifier = text.left(4).toUInt(&ok, 16);
    if (!ok)
        return false;
    name = QString::fromUtf8(text.mid(5)).trimmed();
    return true;
}

}

QString TPciIds::deviceName(const QByteArray& idsText, std::uint32_t vendorId, std::uint32_t deviceId)
{
    bool inVendor = false;
    QString vendorName;
    for (const QByteArray& line : idsText.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith("\t\t"))
            continue; // subsystems
        if (line.startsWith('\t')) {
            std::uint32_t identifier = 0;
            QString name;
            if (inVendor && readIdentifier(line.mid(1), identifier, name) && identifier == deviceId)
                return vendorName + QLatin1Char(' ') + name;
            continue;
        }
        // A vendor line, or the class list at the end of the file ("C 03  Display controller").
        if (inVendor)
            return QString();
        std::uint32_t identifier = 0;
        QString name;
        if (readIdentifier(line, identifier, name) && identifier == vendorId) {
            inVendor = true;
            vendorName = name;
        }
    }
    return QString();
}

}
