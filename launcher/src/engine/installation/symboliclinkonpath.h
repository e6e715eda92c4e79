#pragma once

#include <QDir>
#include <QIODevice>
#include <QString>

#include <cstdint>

class QFile;

namespace korva::launcher {

enum class ESymbolicLinkOnPath : int32_t {
    None = 0,
    // The path itself is a link: removing it removes the link, not what it points to.
    LinkItself = 1,
    // A directory on the way is a link: anything done at the path happens elsewhere.
    LinkedDirectory = 2,
};

// Whether the relative path, taken below the directory, passes through a symbolic
// link. Looks at the components that exist, without following any link; the
// directory itself is not looked at.
ESymbolicLinkOnPath findSymbolicLinkOnPath(const QDir& directory, const QString& relativePath);

// Opens the file at the relative path below the directory, creating it when the mode
// allows, one component after the other and following no symbolic link below the
// directory: a link on the way, also one put there after a check, makes the open fail
// (errno ELOOP or ENOTDIR) instead of reaching what it points to. The directory itself
// may be a link. The file is given the joined path as its name.
bool openBelowWithoutLinks(QFile& file, const QDir& directory, const QString& relativePath, QIODevice::OpenMode mode);

// Creates the missing directories above the file at the relative path in the same
// way, and the directory itself when it is missing; false (with errno set) when a
// component is a link or no directory, or cannot be made.
bool makeParentDirectoriesBelowWithoutLinks(const QDir& directory, const QString& relativeFilePath);

}
