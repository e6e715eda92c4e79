#include "engine/installation/nametwins.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

namespace korva::launcher {

namespace {

QString foldedPath(const QString& path)
{
    // Folding can decompose a character again, so compose once more.
    return path.normalized(QString::NormalizationForm_C).toCaseFolded().normalized(QString::NormalizationForm_C);
}

// QTemporaryDir would also set the folder's mode, which a games partition refuses to
// anyone but root.
QString makeScratchFolder(const QDir& directory)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QStringLiteral(".name-probe-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (directory.mkdir(name))
            return directory.absoluteFilePath(name);
    }
    return {};
}

bool makeFile(const QString& scratch, const QString& relativePath)
{
    const QString path = scratch + QLatin1Char('/') + relativePath;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

}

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
            candidates.push_back({*first, path});
    }
    return candidates;
}

TNameTwinsVector confirmNameTwins(const QDir& directory, const TNameTwinsVector& candidates, const TNameLookup& lookup)
{
    TNameTwinsVector confirmed;
    if (candidates.empty())
        return confirmed;
    const TNameLookup exists = lookup ? lookup : [](const QString& path) { return QFileInfo::exists(path); };
    // Below the package directory, which is on the file system that the files go to.
    const QString scratch = makeScratchFolder(directory);
    if (scratch.isEmpty()) {
        qWarning().noquote() << "cannot probe the file system below" << directory.absolutePath() << "for names it takes for one";
        return confirmed;
    }
    int probe = 0;
    for (const TNameTwins& candidate : candidates) {
        // A folder of its own per pair, so that no earlier pair's names answer for it.
        const QString folder = scratch + QLatin1Char('/') + QString::number(probe++);
        if (!makeFile(folder, candidate.first)) {
            qWarning().noquote() << "cannot probe the file system below" << directory.absolutePath() << "with"
                                 << candidate.first;
            continue;
        }
        if (exists(folder + QLatin1Char('/') + candidate.second))
            confirmed.push_back(candidate);
    }
    if (!QDir(scratch).removeRecursively())
        qWarning().noquote() << "cannot remove" << scratch;
    return confirmed;
}

}
