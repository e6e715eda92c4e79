#pragma once

#include <QtGlobal>

#include <chrono>

namespace shared {

// The document deadlines of the launcher (the answers to its posts and the small
// documents that keep a fixed time), shortened for a test.
constexpr char DOCUMENT_DEADLINE_TEST_HOOK[] = "QUILLON_LAUNCHER_TEST_DOCUMENT_DEADLINE_MS";

// A test hook is an environment variable (QUILLON_LAUNCHER_TEST_...) through which a
// test makes a launcher process wait seconds where it would wait minutes. It can only
// make a limit stricter: shortenedByTestHook gives the limit, unless the variable holds a
// whole number above zero and below it.
std::chrono::milliseconds shortenedByTestHook(const char* variable, std::chrono::milliseconds limit);
// The same for a limit in milliseconds.
int shortenedByTestHook(const char* variable, int limitMs);
// For a floor: the rate, unless the variable holds a whole number above it.
qint64 raisedByTestHook(const char* variable, qint64 rate);

}
