/*
 * Parses a crash dump made of a header line and then "name value" lines, which are kept in a map.
 * Parsing continues until a "stack 0x<pointer> <count>" line, whose count of raw stack bytes
 * follows directly. After the stack come a "maps" line and the rest of the input. Parsing stops
 * quietly at the first malformed line and leaves complete false. complete is set only when the
 * maps section is reached and the stack was not cut short.
 */
#include "crashdumpfile.h"

#include <QDir>
#include <QStringList>

namespace korva::testing {

// Returns -1 for a missing name or a value that does not parse. Values starting with "0x" are read
// as unsigned hex and then cast, so "0xffffffffffffffff" also comes back as -1.
qint64 TCrashDumpFile::number(const QByteArray& name) const
{
    const auto value = values.find(name);
    if (value == values.end())
        return -1;
    bool valid = false;
    const qint64 result = value->second.startsWith("0x") ? qint64(value->second.mid(2).toULongLong(&valid, 16))
                                                         : value->second.toLongLong(&valid);
    return valid ? result : -1;
}

TCrashDumpFile parseCrashDumpFile(const QByteArray& bytes)
{
    TCrashDumpFile dump;
    int position = 0;
    // A final line without a '\n' is dropped: position jumps to the end and an empty line is
    // returned.
    const auto nextLine = [&bytes, &position]() -> QByteArray {
        const int end = bytes.indexOf('\n', position);
        if (end < 0) {
            position = bytes.size();
            return QByteArray();
        }
        const QByteArray line = bytes.mid(position, end - position);
        position = end + 1;
        return line;
    };

    dump.header = nextLine();
    while (position < bytes.size()) {
        const QByteArray line = nextLine();
        const int blank = line.indexOf(' ');
        // A line with no space, including an empty one, ends parsing.
        if (blank < 0)
            return dump;
        const QByteArray name = line.left(blank);
        const QByteArray value = line.mid(blank + 1);
        if (name != "stack") {
            dump.values[name] = value;
            continue;
        }
        const QList<QByteArray> parts = value.split(' ');
        if (parts.size() != 2 || !parts[0].startsWith("0x"))
            return dump;
        dump.stackPointer = parts[0].mid(2).toULongLong(nullptr, 16);
        dump.announcedStackBytes = parts[1].toLongLong();
        // mid stops at the end of the input, so a short dump yields fewer bytes than announced,
        // and complete records that.
        dump.stack = bytes.mid(position, int(dump.announcedStackBytes));
        position += dump.stack.size();
        // The line right after the stack bytes must be exactly "maps".
        if (nextLine() != "maps")
            return dump;
        dump.maps = bytes.mid(position);
        dump.complete = dump.stack.size() == dump.announcedStackBytes;
        return dump;
    }
    return dump;
}

QStringList filesEndingWith(const QString& directory, const QString& suffix)
{
    QStringList files;
    // Directories are listed too, so a directory whose name ends with the suffix is included.
    // Names come back sorted.
    for (const QString& name : QDir(directory).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.endsWith(suffix))
            files.append(name);
    }
    return files;
}

}
