#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace shared {

// How a save names the new file that it writes beside its target and renames into place.
// Where the file system has no unnamed temporary files (exFAT and others through FUSE),
// a save cut by a kill leaves that file behind under that name.
enum class ESaveKind
{
    // TFileSystemHelper's whole-file writes (QSaveFile): the name, "." and six ASCII letters.
    WholeFileWrite,
    // replaceFile and copyRegularFile: the name, "." and 1 to 16 lowercase hex digits.
    FileBeside,
};

// Whether `name` is one that a save of the kind gives the new file for `fileName`.
bool isTemporaryNameOf(const QByteArray& name, const QByteArray& fileName, ESaveKind kind);

// Given a leftover's path: true where it must stay (a package lists a file of that name).
// One that throws keeps it.
using TKeepLeftover = std::function<bool(const QString& path)>;

// Before a save of the file at `path`: removes what earlier saves of it, cut by a kill,
// left beside it. Only regular files (never a link) named as the temporary files of the
// given kinds of save, that show the owner that a new file there gets (a games partition
// shows every file as one owner's) and that `keep` does not keep; nothing else. Each
// removal is logged. Never throws: one that cannot be removed stays, with a warning.
void removeLeftoversOfEarlierSaves(const QString& path, const std::vector<ESaveKind>& kinds, const TKeepLeftover& keep = {});

}
