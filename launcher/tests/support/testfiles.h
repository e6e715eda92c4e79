#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace korva::testing {

// Writes the file whole, creating the directories it lies in; a failure fails the
// running test.
void writeFile(const QString& path, const QByteArray& data);
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);
// Reproducible bytes that do not compress and that the chunker cuts at varied points.
QByteArray pseudoRandomBytes(int size, std::uint64_t seed);
// Sets or clears the immutable flag, which keeps even root from deleting, renaming or
// replacing a file; false where the file system has no such flag.
bool setImmutable(const QString& path, bool immutable);

}
