#pragma once

#include <optional>

#include <sys/types.h>

namespace shared {

// Games partitions (exFAT, NTFS mounted with umask=, vfat through FUSE) show every file
// as another's and may refuse a change of mode: a file written there is whole and usable
// all the same, so a mode that cannot be copied never fails a save.

// Gives the file just made at the descriptor the mode. 0 where that worked and where the
// file system refuses a change of mode (EPERM, ENOSYS, EOPNOTSUPP); otherwise the errno.
int copyModeWherePossible(int descriptor, mode_t mode);

// The owner that a file made in the directory shows, found by making one and removing
// it again; nullopt when none can be made. On a file system that keeps owners, the
// effective user; on a games partition, whoever it shows every file as.
std::optional<uid_t> ownerOfNewFilesIn(const char* directory);

}
