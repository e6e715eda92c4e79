/*
 * Decides whether a package configuration lists a path, first by the exact sorted lookup and then
 * by folded names. From that it builds a predicate that keeps the leftovers of a save that any
 * configuration lists.
 */
#include "engine/configuration/listedpath.h"

#include "engine/configuration/packageconfigurationreader.h"
#include "engine/package/foldedpath.h"

#include <algorithm>
#include <utility>

namespace korva::launcher {

bool listsFoldedPath(const TPackageConfigurationReader& configuration, const QString& relativePath)
{
    const TFileInPackageVector& files = configuration.containedFiles();
    if (configuration.findFileByRelativePath(relativePath) != files.end())
        return true;
    // Folding keeps every separator: only paths at the same depth can fold alike.
    const QString wanted = foldedPath(relativePath);
    // "a/B.txt" has depth 1, so it is folded only against listed paths with exactly one slash.
    const int depth = relativePath.count(QLatin1Char('/'));
    return std::any_of(files.begin(), files.end(), [&](const TFileInPackage& file) {
        const QString& path = file.relativeLocalPath();
        return path.count(QLatin1Char('/')) == depth && foldedPath(path) == wanted;
    });
}

::shared::TKeepLeftover keepWhatIsListed(const QDir& packageDirectory, std::vector<const TPackageConfigurationReader*> configurations)
{
    return [directory = QDir(packageDirectory.absolutePath()), configurations = std::move(configurations)](const QString& path) {
        // The directory was made absolute, so "/pkg/a/b" under "/pkg" gives "a/b", the form in
        // which configurations list paths.
        const QString relativePath = directory.relativeFilePath(path);
        return std::any_of(configurations.begin(), configurations.end(), [&](const TPackageConfigurationReader* configuration) {
            return configuration && listsFoldedPath(*configuration, relativePath);
        });
    };
}

}
