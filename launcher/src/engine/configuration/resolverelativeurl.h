#pragma once

#include <QUrl>

namespace korva::launcher {

// Joins a link from a configuration document with the document's base address. A
// link with a scheme is taken as it is; otherwise only its path is appended to the
// base path, and the query of either is dropped.
QUrl resolveRelativeUrl(const QUrl& base, const QUrl& link);

}
