#include "engine/configuration/resolverelativeurl.h"

namespace korva::launcher {

QUrl resolveRelativeUrl(const QUrl& base, const QUrl& link)
{
    if (!link.isRelative())
        return link;
    const QString basePath = base.path(QUrl::FullyDecoded);
    const QString linkPath = link.path(QUrl::FullyDecoded);
    const bool needsSeparator = !basePath.endsWith(QLatin1Char('/')) && !linkPath.startsWith(QLatin1Char('/'));
    QUrl result = base;
    result.setPath(basePath + (needsSeparator ? QStringLiteral("/") : QString()) + linkPath, QUrl::DecodedMode);
    result.setQuery(QString());
    return result;
}

}
