/*
 * Reads the kernel's processor, memory and release files through TSystemFiles and turns them into
 * counts, sizes and names. Processor facts prefer sysfs: the online list, each processor's
 * topology files, and cpufreq's frequency files. They fall back to parsing proc/cpuinfo, which
 * each fallback reads anew. The os-release value is taken from the last matching line and unquoted
 * the way a shell would.
 */
#include "systemsurvey/platform/linuxsystemfacts.h"

#include <QList>
#include <QStringList>

#include <sys/utsname.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace systemsurvey {

namespace {

// The kernel supports at most a few thousand processors; a larger number is garbage,
// and a range up to it would fill memory.
constexpr unsigned MAX_PROCESSOR_NUMBER = 65535;
// Thousands of processors at a few kilobytes each.
constexpr qint64 CPUINFO_LIMIT = 16 * 1024 * 1024;

const char* const CPUINFO = "proc/cpuinfo";
const char* const CPU_DIRECTORY = "sys/devices/system/cpu";

// The topology ids of one cpuinfo block; each stays empty when its line is missing or not a
// decimal integer.
struct TCpuInfoEntry
{
    std::optional<long long> physicalId;
    std::optional<long long> coreId;
};

// firstMegahertz holds the first positive, finite "cpu MHz" value in the file, from whichever
// block it comes.
struct TCpuInfo
{
    bool readable = false;
    std::vector<TCpuInfoEntry> processors;
    std::optional<double> firstMegahertz;
};

// Blanks around the number are allowed, so "3\n" gives 3; an empty or partly numeric text gives
// nothing.
std::optional<long long> toInteger(const QString& text)
{
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

// One block per "processor" line; the lines before the first belong to none.
TCpuInfo readCpuInfo(const TSystemFiles& files)
{
    TCpuInfo info;
    const QByteArray data = files.read(QString::fromLatin1(CPUINFO), CPUINFO_LIMIT);
    if (data.isNull())
        return info;
    info.readable = true;
    for (const QByteArray& line : data.split('\n')) {
        // Lines without a colon, such as the blank lines between blocks, are skipped.
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        // Example: "physical id\t: 1" gives the key "physical id" and the value "1".
        const QString key = QString::fromLatin1(line.left(colon)).trimmed();
        const QString value = QString::fromUtf8(line.mid(colon + 1)).trimmed();
        if (key == QLatin1String("processor")) {
            info.processors.emplace_back();
        } else if (key == QLatin1String("physical id") && !info.processors.empty()) {
            info.processors.back().physicalId = toInteger(value);
        } else if (key == QLatin1String("core id") && !info.processors.empty()) {
            info.processors.back().coreId = toInteger(value);
        } else if (key == QLatin1String("cpu MHz") && !info.firstMegahertz) {
            bool ok = false;
            const double megahertz = value.toDouble(&ok);
            if (ok && std::isfinite(megahertz) && megahertz > 0)
                info.firstMegahertz = megahertz;
        }
    }
    return info;
}

std::optional<std::set<unsigned>> onlineProcessors(const TSystemFiles& files)
{
    const QString list = files.readValue(QString::fromLatin1(CPU_DIRECTORY) + QStringLiteral("/online"));
    // A null reading gives nothing, so the callers fall back to cpuinfo.
    if (list.isNull())
        return std::nullopt;
    return TLinuxSystemFacts::parseProcessorList(list);
}

// A frequency file of cpufreq in kilohertz, as megahertz.
std::optional<double> cpufreqMegahertz(const TSystemFiles& files, const char* name)
{
    bool ok = false;
    const qulonglong kilohertz = files.readValue(QString::fromLatin1(CPU_DIRECTORY) + QStringLiteral("/cpu0/cpufreq/") + QLatin1String(name))
                                     .toULongLong(&ok, 10);
    // A zero or unreadable frequency counts as missing; 3600000 kHz gives 3600 MHz.
    if (!ok || kilohertz == 0)
        return std::nullopt;
    return static_cast<double>(kilohertz) / 1000.0;
}

// Inside double quotes the shell takes a backslash before one of these as an escape.
bool escapableInDoubleQuotes(QChar c)
{
    return c == QLatin1Char('$') || c == QLatin1Char('"') || c == QLatin1Char('\\') || c == QLatin1Char('`');
}

QString unquote(const QString& raw)
{
    QString value;
    QChar quote;
    for (int i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        const bool hasNext = i + 1 < raw.size();
        // A backslash at the very end has nothing to escape and stays; an unclosed quote takes the
        // rest of the text as it is.
        if (quote.isNull()) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\''))
                quote = c;
            else if (c == QLatin1Char('\\') && hasNext)
                value.append(raw.at(++i));
            else
                value.append(c);
        } else if (c == quote) {
            quote = QChar();
        } else if (quote == QLatin1Char('"') && c == QLatin1Char('\\') && hasNext && escapableInDoubleQuotes(raw.at(i + 1))) {
            value.append(raw.at(++i));
        } else {
            value.append(c);
        }
    }
    return value;
}

}

TLinuxSystemFacts::TLinuxSystemFacts(const TSystemFiles& files)
    : m_files(files)
{
}

std::uint64_t TLinuxSystemFacts::mainMemorySize() const
{
    const QByteArray data = m_files.read(QStringLiteral("proc/meminfo"));
    for (const QByteArray& line : data.split('\n')) {
        if (!line.startsWith("MemTotal:"))
            continue;
        // mid(9) drops the 9-byte "MemTotal:" prefix, and simplified() collapses the run of blanks
        // into one.
        const QList<QByteArray> words = line.mid(9).simplified().split(' ');
        bool ok = false;
        const qulonglong kilobytes = words.value(0).toULongLong(&ok, 10);
        // Only "<number> kB" is accepted, and a size whose bytes would overflow 64 bits gives 0
        // instead of a wrapped number. Example: 16318480 kB gives 16710123520 bytes.
        if (!ok || words.size() != 2 || words.at(1) != "kB" || kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024)
            return 0;
        return kilobytes * 1024;
    }
    return 0;
}

std::uint64_t TLinuxSystemFacts::coreCount() const
{
    // The sysfs count is used only when every online processor has both topology ids. A single
    // missing id drops the whole set and falls back to cpuinfo.
    if (const auto online = onlineProcessors(m_files)) {
        std::set<std::pair<long long, long long>> cores;
        bool complete = true;
        for (unsigned processor : *online) {
            const QString topology = QStringLiteral("%1/cpu%2/topology/").arg(QLatin1String(CPU_DIRECTORY)).arg(processor);
            const auto package = toInteger(m_files.readValue(topology + QStringLiteral("physical_package_id")));
            const auto core = toInteger(m_files.readValue(topology + QStringLiteral("core_id")));
            if (!package || !core) {
                complete = false;
                break;
            }
            // Processors that share a package and a core collapse into one pair: cpus 0 and 4,
            // both at (0, 0), count once.
            cores.emplace(*package, *core);
        }
        if (complete)
            return cores.size();
    }
    std::set<std::pair<long long, long long>> cores;
    for (const TCpuInfoEntry& processor : readCpuInfo(m_files).processors) {
        // Blocks that lack either id add nothing, so a cpuinfo without topology lines gives 0
        // cores.
        if (processor.physicalId && processor.coreId)
            cores.emplace(*processor.physicalId, *processor.coreId);
    }
    return cores.size();
}

std::uint64_t TLinuxSystemFacts::logicalProcessorCount() const
{
    // Example: an online list "0-3,8" gives 5.
    if (const auto online = onlineProcessors(m_files))
        return online->size();
    return readCpuInfo(m_files).processors.size();
}

double TLinuxSystemFacts::clockSpeed() const
{
    if (const auto base = cpufreqMegahertz(m_files, "base_frequency"))
        return *base;
    if (const auto highest = cpufreqMegahertz(m_files, "cpuinfo_max_freq"))
        return *highest;
    // Both cpufreq files are tried before cpuinfo; the answer is 0 when none gives a positive
    // value.
    return readCpuInfo(m_files).firstMegahertz.value_or(0.0);
}

QString TLinuxSystemFacts::operatingSystemName() const
{
    // As os-release(5) says: the file in etc, when there is one, is the only one read.
    for (const char* candidate : {"etc/os-release", "usr/lib/os-release"}) {
        const QByteArray text = m_files.read(QString::fromLatin1(candidate));
        if (!text.isNull())
            return osReleaseValue(text, QStringLiteral("PRETTY_NAME"));
    }
    return QString();
}

QString TLinuxSystemFacts::kernelRelease()
{
    utsname system {};
    // On failure the release is empty; otherwise release holds the NUL-terminated string that
    // uname filled in.
    if (uname(&system) != 0)
        return QString();
    return QString::fromUtf8(system.release);
}

std::optional<std::set<unsigned>> TLinuxSystemFacts::parseProcessorList(const QString& list)
{
    const QString text = list.trimmed();
    // An empty list gives nothing rather than an empty set, so callers fall back instead of
    // counting 0 processors.
    if (text.isEmpty())
        return std::nullopt;
    std::set<unsigned> processors;
    for (const QString& part : text.split(QLatin1Char(','))) {
        // A single number "9" splits into one bound, which is read as both first and last; "3-5-7"
        // is rejected.
        const QStringList bounds = part.trimmed().split(QLatin1Char('-'));
        if (bounds.size() > 2)
            return std::nullopt;
        bool firstOk = false;
        bool lastOk = false;
        const unsigned first = bounds.first().toUInt(&firstOk, 10);
        const unsigned last = bounds.last().toUInt(&lastOk, 10);
        // An empty part, a reversed range such as "7-3", or a bound above the cap rejects the
        // whole list. Example: "0-3,8" gives {0, 1, 2, 3, 8}.
        if (!firstOk || !lastOk || first > last || last > MAX_PROCESSOR_NUMBER)
            return std::nullopt;
        for (unsigned processor = first; processor <= last; ++processor)
            processors.insert(processor);
    }
    return processors;
}

QString TLinuxSystemFacts::osReleaseValue(const QByteArray& text, const QString& key)
{
    QString value;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        // The line is trimmed first, so an indented # still marks a comment.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // A line that starts with "=" or has no "=" is ignored. The key must match exactly, so
        // "PRETTY_NAME =x" with a blank before the "=" does not count.
        const int equals = line.indexOf(QLatin1Char('='));
        // A later assignment overrides an earlier one, as when the shell reads the file.
        if (equals > 0 && line.left(equals) == key)
            value = unquote(line.mid(equals + 1).trimmed());
    }
    return value;
}

}
