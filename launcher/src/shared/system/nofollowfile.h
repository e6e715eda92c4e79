#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace shared {

// Files at names that someone else may point elsewhere (a directory that other users
// can write, such as the bundle directory of a bundle shared by a group): read and
// written only as regular files of their own, never through a link.

// At most maxBytes of the regular file at path; nullopt when nothing is there, a link
// or anything but a regular file is, or it cannot be read.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes);
// Makes the file anew with the mode and writes data into it; false when anything
// already stands at the name (a link too) or the write fails.
bool createNewFile(const QString& path, const QByteArray& data, mode_t mode);
// Writes data into a new file beside path and renames it into place, so that whatever
// stood at the name, a link too, is replaced and never written through. The mode is
// the one given where the file system lets it be set (see copyModeWherePossible), else
// 0666 less the umask, as for any file that the launcher writes. Throws the I/O error ("I/O error on file '<path>': <reason>") when it fails, with
// nothing left behind.
void replaceFile(const QString& path, const QByteArray& data, std::optional<mode_t> mode = std::nullopt);
// Copies the regular file at source to a new file at target, which must not exist yet,
// through a new file beside it and a rename, with the source's permission bits where the
// file system lets them be set. Throws the I/O error with the file and the system's
// reason (the source's for a read, the target's for a write) with nothing left at target.
void copyRegularFile(const QString& source, const QString& target);

}
