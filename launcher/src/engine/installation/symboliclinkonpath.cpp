#include "engine/installation/symboliclinkonpath.h"

#include <QFileInfo>
#include <QStringList>

namespace korva::launcher {

ESymbolicLinkOnPath findSymbolicLinkOnPath(const QDir& directory, const QString& relativePath)
{
    const QStringList segments = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = QDir::cleanPath(directory.absolutePath());
    for (int index = 0; index < segments.size(); ++index) {
        path += QLatin1Char('/') + segments.at(index);
        const QFileInfo info(path);
        if (info.isSymLink())
            return index + 1 == segments.size() ? ESymbolicLinkOnPath::LinkItself : ESymbolicLinkOnPath::LinkedDirectory;
        if (!info.exists())
            break;
    }
    return ESymbolicLinkOnPath::None;
}

}
