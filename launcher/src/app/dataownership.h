#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace korva::launcher {

// Whether a process of that effective uid writes as the machine's root. uidMap is the
// text of /proc/self/uid_map ("inside outside count" a line), nullopt where there is
// none (a kernel without user namespaces): the root of a user namespace (a rootless
// container) writes as the outside user that its uid 0 maps to.
bool isTheMachinesRoot(uid_t effectiveUid, const std::optional<QByteArray>& uidMap);

struct TOwnedDirectory
{
    // Absolute and clean.
    QString path;
    uid_t owner = 0;
};

// The directory that decides who a folder belongs to, with its owner: the folder itself
// or, while it does not exist yet, the nearest existing directory above it, through
// links; a file on the way is passed by, since the single-instance test names it later.
// Nothing when no directory on the way can be seen.
std::optional<TOwnedDirectory> owningDirectory(const QString& directory);

// The first directory that decides (by owningDirectory) for one of the directories and
// belongs to another uid, when the process writes as the machine's root; nothing for
// every other process. Root writes wherever it likes and leaves files there that their
// owner can never rewrite; anyone else writes only where the permissions let it, which
// the directory's owner (or the mount) chose, and what it makes is its own.
std::optional<TOwnedDirectory> foreignDirectoryOfRoot(
    uid_t effectiveUid, const std::optional<QByteArray>& uidMap, const QStringList& directories);

// The bundle directory (taken as its canonical path), when the process writes as the
// machine's root and that directory belongs to another uid. What root would make there
// stays root's, and the owner's later self-updates fail on it. Only the directory's own
// owner counts: root's own bundle stays root's, whoever owns the files in it.
std::optional<TOwnedDirectory> foreignBundleOfRoot(
    uid_t effectiveUid, const std::optional<QByteArray>& uidMap, const QString& bundleDirectory);

// Whether the launcher may write, remove and rename in its bundle directory: false, after
// a log line that names the bundle and its owner, for the machine's root on a bundle of
// another uid (sudo on a user's installation).
bool testBundleOwnership(const QString& bundleDirectory);

// Whether the launcher may go on writing into its data directory and the folder of its
// native settings store: false, after a critical box that names the folder and its owner,
// when the machine's root runs on a folder of another uid (sudo -E on a user's home).
// The box comes before the log exists, so its text goes to the process's output as well.
bool testDataDirectoryOwnership();

}
