/*
 * Finds package files whose paths differ but map to one key under foldedPath, and asks the disk
 * which of those pairs the file system treats as one name. Candidates pair each later path with
 * the first path of its folded group. confirmNameTwins keeps every pair not proven apart, with the
 * probe's reason. dropFilesRenamedInPlace keeps out of the removal list any file that the new list
 * names under a path the file system takes for the same one. Each probing function uses its own
 * TNameProbe, so its scratch folder lasts only for that call.
 */
#include "engine/installation/nametwins.h"

#include "engine/installation/nameprobe.h"
#include "engine/package/foldedpath.h"

#include <QDebug>
#include <QHash>

namespace korva::launcher {

// Example: paths P1, P2, P3 with one folded key give the pairs (P1,P2) and (P1,P3), never (P2,P3).
// An exact repeat of P1 adds nothing, but a repeat of P2 adds (P1,P2) again.
TNameTwinsVector findNameTwinCandidates(const TFileInPackageVector& files)
{
    TNameTwinsVector candidates;
    QHash<QString, QString> firstOfGroup;
    firstOfGroup.reserve(static_cast<int>(files.size()));
    for (const TFileInPackage& file : files) {
        const QString& path = file.relativeLocalPath();
        const QString folded = foldedPath(path);
        const auto first = firstOfGroup.constFind(folded);
        if (first == firstOfGroup.constEnd())
            firstOfGroup.insert(folded, path);
        else if (*first != path)
            candidates.push_back({*first, path, {}});
    }
    return candidates;
}

TNameTwinsVector confirmNameTwins(const QDir& directory, const TNameTwinsVector& candidates)
{
    TNameTwinsVector confirmed;
    // With no candidates, no probe is built at all.
    if (candidates.empty())
        return confirmed;
    // Below the package directory, which is on the file system that the files go to.
    TNameProbe probe(directory);
    for (const TNameTwins& candidate : candidates) {
        const TNameProbeResult result = probe.probe(candidate.first, candidate.second);
        // CannotTell counts as a twin too, so any doubt stops the scan from touching files.
        if (result.answer != ENameProbeAnswer::Apart)
            confirmed.push_back({candidate.first, candidate.second, result.reason});
    }
    return confirmed;
}

TFileInPackageVector dropFilesRenamedInPlace(
    const QDir& directory, const TFileInPackageVector& filesToRemove, const TFileInPackageVector& newFiles)
{
    if (filesToRemove.empty())
        return filesToRemove;
    QHash<QString, QString> newPaths;
    newPaths.reserve(static_cast<int>(newFiles.size()));
    // When two new paths fold to one key, the later one overwrites the earlier.
    for (const TFileInPackage& file : newFiles)
        newPaths.insert(foldedPath(file.relativeLocalPath()), file.relativeLocalPath());

    TFileInPackageVector obsolete;
    TNameProbe probe(directory);
    for (const TFileInPackage& file : filesToRemove) {
        const QString& oldPath = file.relativeLocalPath();
        const auto newPath = newPaths.constFind(foldedPath(oldPath));
        if (newPath == newPaths.constEnd()) {
            obsolete.push_back(file);
            continue;
        }
        const TNameProbeResult result = probe.probe(oldPath, *newPath);
        // Only a file proven apart stays in the removal list; OneName and CannotTell both keep it
        // on disk.
        switch (result.answer) {
        case ENameProbeAnswer::Apart:
            obsolete.push_back(file);
            break;
        case ENameProbeAnswer::OneName:
            qInfo().noquote() << "keeping" << oldPath << "as" << *newPath << "- the file system of" << directory.absolutePath()
                              << "takes them for one file";
            break;
        case ENameProbeAnswer::CannotTell:
            qWarning().noquote() << "keeping" << oldPath << "- cannot tell whether the file system of" << directory.absolutePath()
                                 << "takes it for" << *newPath << "-" << result.reason;
            break;
        }
    }
    return obsolete;
}

}
