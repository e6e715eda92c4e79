#pragma once

#include <QtGlobal>

namespace korva::launcher {

// The largest answer that the launcher takes for each kind of document it downloads.
// A reader holds many times its document's size (the launcher configuration one
// package object for each array element), so each bound fits what its document needs
// in real use, not what a server might send.

// A few kB in real use.
constexpr qint64 MAXIMUM_LAUNCHER_CONFIGURATION_BYTES = 4 * 1024 * 1024;
constexpr qint64 MAXIMUM_HINTS_DOCUMENT_BYTES = 1024 * 1024;
constexpr qint64 MAXIMUM_CDN_TRACE_BYTES = 64 * 1024;
// The launcher's own package document and the package and asset configurations: a
// package of a hundred thousand files lists some tens of MB.
constexpr qint64 MAXIMUM_PACKAGE_CONFIGURATION_BYTES = 64 * 1024 * 1024;

}
