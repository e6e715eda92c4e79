/*
 * Reads one patch entry of a file: its address, resolved against the configuration's base, the
 * versions it patches from and to, and its size.
 */
#include "engine/package/patchfile.h"

#include "engine/configuration/resolverelativeurl.h"

#include <QJsonValue>

namespace korva::launcher {

TPatchFile::TPatchFile(const QJsonObject& patch, const QUrl& base)
    : m_patchFileUrl(resolveRelativeUrl(base, QUrl(patch.value(QLatin1String("url")).toString(), QUrl::TolerantMode)))
    , m_originalFileVersion(QString::number(patch.value(QLatin1String("fromversion")).toInt()))
    , m_patchedFileVersion(QString::number(patch.value(QLatin1String("toversion")).toInt()))
    , m_patchSize(patch.value(QLatin1String("size")).toInt())
{
}

const QUrl& TPatchFile::patchFileUrl() const
{
    return m_patchFileUrl;
}

QString TPatchFile::relativeLocalPath() const
{
    // Gives the last path segment decoded, so ".../a%20b.patch" gives "a b.patch".
    return m_patchFileUrl.fileName(QUrl::FullyDecoded);
}

const QString& TPatchFile::originalFileVersion() const
{
    return m_originalFileVersion;
}

const QString& TPatchFile::patchedFileVersion() const
{
    return m_patchedFileVersion;
}

int TPatchFile::patchSize() const
{
    return m_patchSize;
}

bool TPatchFile::isValid() const
{
    // Only a default-constructed patch has empty versions, so every patch read from JSON passes.
    return !m_originalFileVersion.isEmpty() && !m_patchedFileVersion.isEmpty();
}

}
