#pragma once

#include "shared/system/saveleftovers.h"

#include <QDir>
#include <QString>

#include <vector>

namespace korva::launcher {

class TPackageConfigurationReader;

// Whether the configuration lists the relative path as a file system that folds names
// may find it: compared composed and case-folded, as name twins are, so that a file that
// an update renamed only by case, and that kept its old name on the disk, counts as listed.
bool listsFoldedPath(const TPackageConfigurationReader& configuration, const QString& relativePath);

// Keeps a leftover of a save in the package directory where one of the configurations
// lists its path (a null one lists nothing): a package may have a file of such a name.
// The configurations must outlive the predicate.
::shared::TKeepLeftover keepWhatIsListed(const QDir& packageDirectory, std::vector<const TPackageConfigurationReader*> configurations);

}
