#pragma once

#include "shared/system/testhook.h"

#include <QtGlobal>

#include <chrono>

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

// The time within which the whole answer must have come, counted from the moment the
// launcher asks for it; past it the download fails. The transfer time-out restarts
// with every byte and the rate rule with every window, so without these a server that
// sends just enough could hold the start for as long as the bound allows.

// The launcher configuration: its settings' downloadErrorTimeout, at most this, after
// which the backup copy is read.
constexpr std::chrono::milliseconds LAUNCHER_CONFIGURATION_DEADLINE { 120000 };
// The launcher's own package document and the package and asset configurations, each.
constexpr std::chrono::milliseconds PACKAGE_CONFIGURATION_DEADLINE { 120000 };
constexpr std::chrono::milliseconds HINTS_DOCUMENT_DEADLINE { 60000 };
constexpr std::chrono::milliseconds CDN_TRACE_DEADLINE { 30000 };
// The answers to the posts of the survey and of the funnel events.
constexpr std::chrono::milliseconds SURVEY_ANSWER_DEADLINE { 30000 };
constexpr std::chrono::milliseconds FUNNEL_ANSWER_DEADLINE { 30000 };

// The deadline, unless a test shortened it with the document deadline hook.
inline std::chrono::milliseconds documentDeadline(std::chrono::milliseconds deadline)
{
    return ::shared::shortenedByTestHook(::shared::DOCUMENT_DEADLINE_TEST_HOOK, deadline);
}

}
