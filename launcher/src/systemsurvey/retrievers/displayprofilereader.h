#pragma once

#include "systemsurvey/records/gpuinformation.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace systemsurvey {

// Reads the graphics adapter out of a display profile (a property list in which each
// "key" element is followed by its value). With several adapters the last model and
// the last memory found win.
class TDisplayProfileReader
{
public:
    TDisplayProfileReader() = delete;

    // "not found" and 0 for what the profile does not say; XML errors other than a
    // premature end are logged as a warning.
    static TGPUInformation read(const QByteArray& profile);
    // "1536 MB" in bytes; a single word is an amount without a unit; no word, no
    // number or an amount beyond 64 bits gives 0.
    static std::uint64_t videoMemorySize(const QString& text);
};

}
