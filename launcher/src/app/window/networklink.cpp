/*
 * Checks a link's scheme before the desktop's default handler may open it.
 */
#include "app/window/networklink.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

namespace korva::launcher {

bool openLinkFromNetwork(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // The scheme is lowercased, so HTTPS passes; an invalid URL fails whatever its scheme.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning().noquote() << "link not opened, it is not http or https:" << url.toString();
        return false;
    }
    return QDesktopServices::openUrl(url);
}

}
