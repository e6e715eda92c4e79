#pragma once

#include "shared/instance/firstinstancetester.h"

#include <memory>

namespace korva::launcher {

// The single-instance test of a starting launcher on its data directory. Null when the
// process must end, with its exit code in exitCode: 0 when another launcher runs there
// ("already running"), 1 when the test cannot be made, after a critical box that names
// the file, or the data directory that cannot be made, and the reason. The box comes
// before the log exists, so its text goes to the process's output as well.
std::unique_ptr<::shared::FirstInstanceTester> testSingleInstance(int& exitCode);

}
