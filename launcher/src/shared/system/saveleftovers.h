#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace shared {

// How a save names the new file that it writes beside its target and renames into place,
// or a run the temporary files that it keeps until it ends. Where the file system has no
// unnamed temporary files (exFAT and others through FUSE), a kill leaves such a file
// behind under that name.
enum class ESaveKind
{
    // TFileSystemHelper's whole-file writes (QSaveFile): the name, "." and six ASCII letters.
    WholeFileWrite,
    // replaceFile and copyRegularFile: the name, "." and 1 to 16 lowercase hex digits.
    FileBeside,
    // A QTemporaryFile made from the name and "XXXXXX" (the chunk writer's disk cache):
    // the name and six ASCII letters.
    TemporaryFile,
};

// Whether `name` is one that a save of the kind gives the new file for `fileName` (for
// TemporaryFile, the template without its X's).
bool isTemporaryNameOf(const QByteArray& name, const QByteArray& fileName, ESaveKind kind);

// Given a leftover's path: true where it must stay (a package lists a file of that name).
// One that throws keeps it.
using TKeepLeftover = std::function<bool(const QString& path)>;

// Before a save of the file at `path` (for TemporaryFile, before a run makes temporary
// files from the template at `path` without its X's): removes what earlier saves of it,
// or earlier runs, cut by a kill, left beside it. Only regular files (never a link) named
// as the temporary files of the given kinds of save, that show the owner that a new file
// there gets (a games partition shows every file as one owner's) and that `keep` does not
// keep; nothing else. Each removal is logged. Never throws: one that cannot be removed
// stays, with a warning.
void removeLeftoversOfEarlierSaves(const QString& path, const std::vector<ESaveKind>& kinds, const TKeepLeftover& keep = {});

}
