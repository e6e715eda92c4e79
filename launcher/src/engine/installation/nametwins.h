#pragma once

#include "engine/package/fileinpackage.h"

#include <QDir>
#include <QString>

#include <vector>

namespace korva::launcher {

// Two relative paths of one package that differ only in case or in the Unicode form of
// their characters, and so may name one file where the file system folds them.
struct TNameTwins
{
    QString first;
    QString second;
    // Why the file system could not be asked about them; empty where it answered.
    QString undecided;
};

using TNameTwinsVector = std::vector<TNameTwins>;

// The candidate pairs: paths equal once composed and case-folded, each later path of such
// a group paired with the group's first, in the files' order. One pass over a hash.
TNameTwinsVector findNameTwinCandidates(const TFileInPackageVector& files);

// Of the candidates, those that must not be installed as two files: the pairs that the
// file system below `directory` takes for one name, and those of which it cannot tell
// (with the reason), since either would leave one file holding the bytes of both.
TNameTwinsVector confirmNameTwins(const QDir& directory, const TNameTwinsVector& candidates);

// The installed files that an update would remove as obsolete, less those that the new
// version lists under a name that the file system below `directory` takes for theirs (a
// rename of case or form only), or of which it cannot tell: there the old file is the
// new one, and removing it would remove the new version's file. Logs each file kept.
TFileInPackageVector dropFilesRenamedInPlace(
    const QDir& directory, const TFileInPackageVector& filesToRemove, const TFileInPackageVector& newFiles);

}
