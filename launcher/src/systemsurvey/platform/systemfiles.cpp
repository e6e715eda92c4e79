/*
 * Reads files and lists directories relative to a fixed root, so the same calls work on the
 * running system or on a test tree.
 */
#include "systemsurvey/platform/systemfiles.h"

#include <QFile>

#include <algorithm>

namespace systemsurvey {

TSystemFiles::TSystemFiles(const QString& rootDirectory)
    : m_root(rootDirectory)
{
}

QString TSystemFiles::rootDirectory() const
{
    return m_root.path();
}

QByteArray TSystemFiles::read(const QString& relativePath, qint64 limit) const
{
    QFile file(m_root.filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Starting from "" rather than a default array keeps an opened but empty file non-null, so
    // readValue can tell it apart from a file that failed to open.
    QByteArray data("");
    while (data.size() < limit) {
        // Chunks of at most 64 KiB are read until limit is reached or a read returns nothing.
        const QByteArray piece = file.read(std::min<qint64>(limit - data.size(), 64 * 1024));
        if (piece.isEmpty())
            break;
        data.append(piece);
    }
    return data;
}

QString TSystemFiles::readValue(const QString& relativePath) const
{
    const QByteArray data = read(relativePath);
    if (data.isNull())
        return QString();
    return QString::fromUtf8(data).trimmed();
}

QStringList TSystemFiles::entries(const QString& relativeDirectory) const
{
    const QDir directory(m_root.filePath(relativeDirectory));
    // QDir::System also lists special files that the default filter hides.
    return directory.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

}
