#pragma once

#include "systemsurvey/platform/systemfiles.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>

namespace systemsurvey {

// The facts that the survey takes from the kernel's files on Linux: memory, processor
// counts and clock, and the distribution's name. Each answers 0 or empty when its
// sources are missing or garbled.
class TLinuxSystemFacts
{
public:
    explicit TLinuxSystemFacts(const TSystemFiles& files);

    // "MemTotal:" of proc/meminfo, in bytes.
    std::uint64_t mainMemorySize() const;
    // Distinct (package, core) pairs of the online processors.
    std::uint64_t coreCount() const;
    // Online logical processors.
    std::uint64_t logicalProcessorCount() const;
    // Megahertz: the base or highest frequency of cpufreq, else the first "cpu MHz".
    double clockSpeed() const;
    // PRETTY_NAME of the os-release file.
    QString operatingSystemName() const;
    // The running kernel's release, as uname() gives it.
    static QString kernelRelease();

    // A processor list such as "0-7,9"; nothing when it is empty or garbled.
    static std::optional<std::set<unsigned>> parseProcessorList(const QString& list);
    // The value of the key in os-release text, with its quotes and escapes removed;
    // empty when the key is not set.
    static QString osReleaseValue(const QByteArray& text, const QString& key);

private:
    TSystemFiles m_files;
};

}
