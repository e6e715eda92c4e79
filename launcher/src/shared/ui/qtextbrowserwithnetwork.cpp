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

QTextBrowserWithNetwork::QTextBrowserWithNetwork(const std::shared_ptr<TDownloadPool>& pool, qint64 maximumResourceBytes,
    std::chrono::milliseconds resourceDeadline, QWidget* parent)
    : QTextBrowser(parent)
    , m_pool(pool)
    , m_maximumResourceBytes(maximumResourceBytes)
    , m_resourceDeadline(resourceDeadline)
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

void QTextBrowserWithNetwork::setHtml(const QString& html)
{
    m_networkDocumentAddress.reset();
    QTextBrowser::setHtml(html);
}

void QTextBrowserWithNetwork::setNetworkDocument(const QString& html, const QUrl& address)
{
    m_networkDocumentAddress = address;
    QTextBrowser::setHtml(html);
}

QVariant QTextBrowserWithNetwork::loadResource(int type, const QUrl& name)
{
    const QUrl address = m_networkDocumentAddress ? m_networkDocumentAddress->resolved(name) : name;
    if (m_networkDocumentAddress && !isHttpAddress(address)) {
        // Not cached: a document of the launcher's own may load the same name. Never a
        // null answer either, which the text document would look up on the disk itself.
        qWarning() << "Resource not fetched, the address is not http or https:" << address;
        return placeholderFor(type);
    }
    const auto cached = m_resourceCache.constFind(address);
    if (cached != m_resourceCache.constEnd())
        return cached.value();
    if (isHttpAddress(address)) {
        // Made here, so that the deadline counts from this request.
        m_pool->Submit(address, TReplyLimits(m_maximumResourceBytes, m_resourceDeadline));
        m_resourceCache.insert(address, placeholderFor(type));
    } else if (isLocalResource(address)) {
        m_resourceCache.insert(address, QTextBrowser::loadResource(type, address));
    } else {
        // Any other scheme is never opened; the placeholder stays, as after a failed download.
        qWarning() << "Resource not fetched, the address is not http or https:" << address;
        m_resourceCache.insert(address, placeholderFor(type));
    }
    return m_resourceCache.value(address);
}

void QTextBrowserWithNetwork::onDownloadFinished(const QUrl& Url, const QByteArray& Data)
{
    // The pool reports the downloads of all its consumers.
    if (!m_resourceCache.contains(Url))
        return;
    m_resourceCache.insert(Url, Data);
    // The document asks for its resources anew and takes the bytes from the cache; it
    // stays what it was, of the launcher's own or from the network.
    QTextBrowser::setHtml(toHtml());
    updateGeometry();
}

void QTextBrowserWithNetwork::onDownloadFailed(const QUrl& Url, QNetworkReply::NetworkError Code, const QString& ErrorString)
{
    if (!m_resourceCache.contains(Url))
        return;
    qWarning() << "Download failed:" << Url << Code << ErrorString;
}

}
