#pragma once

#include "shared/net/replylimits.h"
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
// package document lists about 714 bytes a file, so this holds some 94,000 files.
constexpr qint64 MAXIMUM_PACKAGE_CONFIGURATION_BYTES = 64 * 1024 * 1024;

// The documents whose size grows with the package (the package, asset and launcher
// package configurations and the hints document) have no fixed deadline: a line that
// works, however slow, gets them. They have a floor on their average rate instead,
// counted from the moment the request is made, once the grace has passed: a server that
// keeps above it is waited for, one below it is cut within the grace plus the
// document's size over the rate. At 256 kbit/s six documents at once keep well above it.
constexpr std::chrono::milliseconds DOCUMENT_FLOOR_GRACE { 60000 };
constexpr qint64 DOCUMENT_FLOOR_BYTES_PER_SECOND = 2048;

// Small answers whose bound arrives within their time on any working line keep a fixed
// deadline, counted from the moment the launcher asks for them. The transfer time-out
// restarts with every byte and the rate rule with every window, so without these a
// server that sends just enough could hold them for as long as the bound allows.

// The launcher configuration: its settings' downloadErrorTimeout, at most this, after
// which the backup copy is read and the request ends.
constexpr std::chrono::milliseconds LAUNCHER_CONFIGURATION_DEADLINE { 120000 };
constexpr std::chrono::milliseconds CDN_TRACE_DEADLINE { 30000 };
// The answers to the posts of the survey and of the funnel events.
constexpr std::chrono::milliseconds SURVEY_ANSWER_DEADLINE { 30000 };
constexpr std::chrono::milliseconds FUNNEL_ANSWER_DEADLINE { 30000 };

// The deadline, unless a test shortened it with the document deadline hook.
inline std::chrono::milliseconds documentDeadline(std::chrono::milliseconds deadline)
{
    return ::shared::shortenedByTestHook(::shared::DOCUMENT_DEADLINE_TEST_HOOK, deadline);
}

// The floor of the documents that grow with the package, unless a test made it stricter
// (a shorter grace, a higher rate).
inline ::shared::TRateFloor documentFloor()
{
    return ::shared::TRateFloor {
        ::shared::shortenedByTestHook("QUILLON_LAUNCHER_TEST_DOCUMENT_FLOOR_GRACE_MS", DOCUMENT_FLOOR_GRACE),
        ::shared::raisedByTestHook("QUILLON_LAUNCHER_TEST_DOCUMENT_FLOOR_BYTES_PER_SECOND", DOCUMENT_FLOOR_BYTES_PER_SECOND)};
}

}
