#include "shared/ui/qtextbrowserwithnetwork.h"

#include "shared/net/downloadpool.h"
#include "shared/net/replylimits.h"

#include <QDebug>
#include <QImage>
#include <QTextDocument>

namespace shared {

namespace {

const QSize PLACEHOLDER_SIZE(32, 32);

// What the base class loads by itself: local files, built-in resources, names relative
// to the document.
bool isLocalResource(const QUrl& name)
{
    return name.isRelative() || name.isLocalFile() || name.scheme() == QLatin1String("qrc");
}

QVariant placeholderFor(int type)
{
    if (type == QTextDocument::ImageResource) {
        QImage image(PLACEHOLDER_SIZE, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }
    return type;
}

}

QTextBrowserWithNetwork::QTextBrowserWithNetwork(const std::shared_ptr<TDownloadPool>& pool, QWidget* parent)
    : QTextBrowser(parent)
    , m_pool(pool)
{
    connect(m_pool.get(), &TDownloadPool::success, this, &QTextBrowserWithNetwork::onDownloadFinished);
    connect(m_pool.get(), &TDownloadPool::failed, this, &QTextBrowserWithNetwork::onDownloadFailed);
}

QSize QTextBrowserWithNetwork::sizeHint() const
{
    return document()->size().toSize();
}

int QTextBrowserWithNetwork::heightForWidth(int) const
{
    return static_cast<int>(document()->size().height());
}

QVariant QTextBrowserWithNetwork::loadResource(int type, const QUrl& name)
{
    const auto cached = m_resourceCache.constFind(name);
    if (cached != m_resourceCache.constEnd())
        return cached.value();
    if (isHttpAddress(name)) {
        m_pool->Submit(name);
        m_resourceCache.insert(name, placeholderFor(type));
    } else if (isLocalResource(name)) {
        m_resourceCache.insert(name, QTextBrowser::loadResource(type, name));
    } else {
        // Any other scheme is never opened; the placeholder stays, as after a failed download.
        qWarning() << "Resource not fetched, the address is not http or https:" << name;
        m_resourceCache.insert(name, placeholderFor(type));
    }
    return m_resourceCache.value(name);
}

void QTextBrowserWithNetwork::onDownloadFinished(const QUrl& Url, const QByteArray& Data)
{
    // The pool reports the downloads of all its consumers.
    if (!m_resourceCache.contains(Url))
        return;
    m_resourceCache.insert(Url, Data);
    // The document asks for its resources anew and takes the bytes from the cache.
    setHtml(toHtml());
    updateGeometry();
}

void QTextBrowserWithNetwork::onDownloadFailed(const QUrl& Url, QNetworkReply::NetworkError Code, const QString& ErrorString)
{
    if (!m_resourceCache.contains(Url))
        return;
    qWarning() << "Download failed:" << Url << Code << ErrorString;
}

}
