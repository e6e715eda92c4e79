#pragma once

#include <chrono>

namespace shared {

// The document deadlines of the launcher (its documents and the answers to its posts),
// shortened for a test.
constexpr char DOCUMENT_DEADLINE_TEST_HOOK[] = "QUILLON_LAUNCHER_TEST_DOCUMENT_DEADLINE_MS";

// A test hook is an environment variable (QUILLON_LAUNCHER_TEST_...) through which a
// test makes a launcher process wait seconds where it would wait minutes. It can only
// shorten: the limit, unless the variable holds a whole number of milliseconds above
// zero and below it.
std::chrono::milliseconds shortenedByTestHook(const char* variable, std::chrono::milliseconds limit);
// The same for a limit in milliseconds.
int shortenedByTestHook(const char* variable, int limitMs);

}
