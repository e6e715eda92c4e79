#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

namespace korva::launcher {

// The owner of the data directory or, while it does not exist yet, of the nearest
// existing directory above it, through links; a file on the way is passed by, since the
// single-instance test names it later. Nothing when no directory on the way can be seen.
std::optional<uid_t> dataDirectoryOwner(const QString& dataDirectory);

// Whether the launcher may go on writing into its data directory: false, after a
// critical box that names the owner, when the directory belongs to another user than the
// launcher's effective one (root under sudo -E on a user's home would leave files there
// that the user can never rewrite). The box comes before the log exists, so its text
// goes to the process's output as well.
bool testDataDirectoryOwnership();

}
