#pragma once

#include <QDir>
#include <QString>

#include <cstdint>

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

}
