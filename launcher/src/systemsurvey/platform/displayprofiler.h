#pragma once

#include "systemsurvey/platform/systemfiles.h"

#include <QByteArray>
#include <QString>

namespace systemsurvey {

// Describes the display adapter in the form of the display profile: a property list
// with one dictionary holding "sppci_model" and, when the memory is known,
// "spdisplays_vram" ("N MB"). Without a display adapter the profile is empty.
//
// The adapter is a display-class device (PCI class 0x03): the one the firmware booted
// with (boot_vga), else the first. DRM cards are looked at first, PCI devices when no
// card is one.
class TDisplayProfiler
{
public:
    explicit TDisplayProfiler(const TSystemFiles& files);

    QByteArray displaysDataXml() const;

    // The adapter's device directory relative to the root; empty when there is none.
    QString displayAdapterDirectory() const;

private:
    QString modelName(const QString& deviceDirectory) const;

    TSystemFiles m_files;
};

}
