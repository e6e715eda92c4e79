#pragma once

#include "engine/package/fileinpackage.h"

#include <QDir>
#include <QString>

#include <functional>
#include <vector>

namespace korva::launcher {

// Two relative paths of one package that differ only in case or in the Unicode form of
// their characters, and so may name one file where the file system folds them.
struct TNameTwins
{
    QString first;
    QString second;
};

using TNameTwinsVector = std::vector<TNameTwins>;

// Whether a full path names something on the disk.
using TNameLookup = std::function<bool(const QString& fullPath)>;

// The candidate pairs: paths equal once composed and case-folded, each later path of such
// a group paired with the group's first, in the files' order. One pass over a hash.
TNameTwinsVector findNameTwinCandidates(const TFileInPackageVector& files);

// Of the candidates, those that the file system below `directory` takes for one file. No
// rule on names tells (exFAT through FUSE folds case but keeps composed and decomposed
// forms apart, NTFS through FUSE keeps case apart), nor do inode numbers (exfat-fuse
// gives each name its own): the first name is made in a scratch folder below
// `directory` and the second is looked up there. A scratch folder that cannot be made
// confirms nothing. The default lookup asks the file system.
TNameTwinsVector confirmNameTwins(const QDir& directory, const TNameTwinsVector& candidates, const TNameLookup& lookup = {});

}
