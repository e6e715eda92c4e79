#pragma once

#include <QByteArray>
#include <QString>

#include <map>

namespace korva::testing {

// A dump file of the crash dump writer, taken apart: the header line, the named
// values (the fault, the process and the registers), the stack section and the
// memory map.
struct TCrashDumpFile
{
    QByteArray header;
    std::map<QByteArray, QByteArray> values;
    quint64 stackPointer = 0;
    qint64 announcedStackBytes = -1;
    QByteArray stack;
    QByteArray maps;
    // Every section was found and the stack holds the bytes it announced.
    bool complete = false;

    // A value as a number, decimal or with "0x" in hexadecimal.
    qint64 number(const QByteArray& name) const;
};

TCrashDumpFile parseCrashDumpFile(const QByteArray& bytes);

// The files in the directory whose names end with the suffix.
QStringList filesEndingWith(const QString& directory, const QString& suffix);

}
