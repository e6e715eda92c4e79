#pragma once

#include <QUrl>

namespace shared {

// Appends a "nocache" query item with 32 random letters and digits, so that caches
// between the launcher and the server cannot answer with an old copy. Existing
// query items, also an earlier "nocache", stay as they are. An invalid URL comes
// back unchanged.
QUrl PreventCachingWithRandomGetParameter(QUrl url);

}
