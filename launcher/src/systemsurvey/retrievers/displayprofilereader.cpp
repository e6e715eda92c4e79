/*
 * Turns a display property list into one adapter record. read walks the XML, looks at the element
 * that follows each "key" naming the model or the video memory, and passes the memory text to
 * videoMemorySize for conversion to bytes. Keys that match neither name are passed over.
 */
#include "systemsurvey/retrievers/displayprofilereader.h"

#include <QDebug>
#include <QStringList>
#include <QXmlStreamReader>

#include <limits>

namespace systemsurvey {

std::uint64_t TDisplayProfileReader::videoMemorySize(const QString& text)
{
    // simplified collapses runs of whitespace, so "1536   MB" still splits into two words.
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return 0;
    bool ok = false;
    const std::uint64_t amount = words.at(0).toULongLong(&ok, 10);
    if (!ok)
        return 0;
    if (words.size() < 2)
        return amount;
    // Only the first letter of the unit counts, in any case: "MB", "mb" and "M" all mean 2^20, and
    // an unknown unit leaves shift 0, so the amount counts as bytes.
    int shift = 0;
    switch (words.at(1).at(0).toUpper().unicode()) {
    case 'G':
        shift = 30;
        break;
    case 'M':
        shift = 20;
        break;
    case 'K':
        shift = 10;
        break;
    default:
        break;
    }
    // Amounts whose shift would lose high bits are refused; with G the limit is 2^34 - 1. "1536
    // MB" gives 1536 << 20 = 1610612736.
    if (amount > (std::numeric_limits<std::uint64_t>::max() >> shift))
        return 0;
    return amount << shift;
}

TGPUInformation TDisplayProfileReader::read(const QByteArray& profile)
{
    QString model = QStringLiteral("not found");
    std::uint64_t videoMemory = 0;
    QXmlStreamReader reader(profile);
    while (!reader.atEnd()) {
        if (!reader.readNextStartElement())
            continue;
        if (reader.name() != QLatin1String("key") || reader.atEnd())
            continue;
        const QString key = reader.readElementText();
        if (key == QLatin1String("sppci_model")) {
            // A value element that is not a string leaves the earlier model or memory in place.
            if (reader.readNextStartElement() && reader.name() == QLatin1String("string"))
                model = reader.readElementText();
        } else if (key == QLatin1String("spdisplays_vram")) {
            if (reader.readNextStartElement() && reader.name() == QLatin1String("string"))
                videoMemory = videoMemorySize(reader.readElementText());
        }
    }
    // An empty profile (no adapter) ends as a premature end, which is no problem.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        qWarning() << "Problem while reading GPU information:" << reader.errorString();

    TGPUInformation adapter;
    adapter.deviceString = model;
    adapter.videoMemorySize = videoMemory;
    return adapter;
}

}
