#pragma once

#include <cstdint>

namespace korva::launcher {

// What happens to a file that has to go but cannot be deleted.
enum class EFileRemovalStrategy : int32_t {
    // The deletion's std::runtime_error ends the step and reaches the caller.
    PropagateError = 0,
    // The file is moved to its ".old" backup path and the step goes on.
    MoveToBackup = 1,
};

}
