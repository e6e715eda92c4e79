#pragma once

#include <QString>

namespace korva::launcher {

// A relative path as a file system that folds names compares it: composed and
// case-folded. Folding keeps every separator, so paths that fold alike have the same
// segments.
QString foldedPath(const QString& path);

}
