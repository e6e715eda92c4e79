#pragma once

#include <QDir>
#include <QHash>
#include <QString>

#include <cstdint>

namespace korva::launcher {

enum class ENameProbeAnswer : int32_t {
    // The file system takes the two paths for one name.
    OneName = 0,
    Apart = 1,
    // It could not be asked; the result's reason says why.
    CannotTell = 2,
};

struct TNameProbeResult
{
    ENameProbeAnswer answer = ENameProbeAnswer::Apart;
    // The path that could not be made or looked up, and the system's reason.
    QString reason;
};

// Asks the file system of a package directory whether two relative paths that are equal
// once composed and case-folded name one entry there. No rule on names tells (exFAT
// through FUSE folds case but keeps composed and decomposed forms apart, NTFS through
// FUSE keeps case apart), nor do inode numbers (exfat-fuse gives each name its own): for
// each pair of segments in which the paths differ, the first is made in a folder of its
// own in a scratch folder directly below the package directory and the second is looked
// up there. Only segments are made, so that a path of any length is decided; the paths
// are one name when every such pair is one. The scratch folder goes with the probe.
class TNameProbe
{
public:
    explicit TNameProbe(const QDir& packageDirectory);
    ~TNameProbe();
    TNameProbe(const TNameProbe&) = delete;
    TNameProbe& operator=(const TNameProbe&) = delete;

    TNameProbeResult probe(const QString& first, const QString& second);

private:
    TNameProbeResult probeSegments(const QString& first, const QString& second);
    // Makes the first in a new folder of the scratch folder and looks up the second.
    TNameProbeResult askInFolder(const QByteArray& folderName, const QString& folderPath, const QString& first,
        const QString& second) const;
    // False, with the reason, when the scratch folder cannot be made; tried once.
    bool makeScratchFolder(QString& reason);
    // Why it cannot be made, or empty.
    QString openScratchFolder();

    const QString m_packageDirectory;
    int m_package = -1;
    int m_scratch = -1;
    QString m_scratchName;
    QString m_scratchFailure;
    int m_nextFolder = 0;
    // By segment pair: a rename of a folder's case pairs each of its files with it.
    QHash<QString, TNameProbeResult> m_segmentAnswers;
};

}
