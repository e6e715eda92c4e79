#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>

namespace shared {

class TDownloadPool;

// A text browser whose documents may name images and other resources on web servers:
// it fetches each of them once through the pool, shows a transparent placeholder
// meanwhile and lays its document out again when the bytes arrive. What it loaded
// stays cached for the browser's life.
//
// A document of the launcher's own (setHtml) may also name local files, built-in
// resources and names relative to the search paths. A document from the network
// (setNetworkDocument) loads nothing from the local disk: its relative names resolve
// against its address, and only http and https resources load. A document set through
// the base class keeps the rule of the document shown before it.
//
// Each resource's answer may hold at most maximumResourceBytes and must come whole
// within resourceDeadline of its request: a resource is small, and the pool's own
// bound fits the largest documents.
class QTextBrowserWithNetwork : public QTextBrowser
{
    Q_OBJECT
public:
    QTextBrowserWithNetwork(const std::shared_ptr<TDownloadPool>& pool, qint64 maximumResourceBytes,
        std::chrono::milliseconds resourceDeadline, QWidget* parent);

    QSize sizeHint() const override;
    int heightForWidth(int) const override;
    QVariant loadResource(int type, const QUrl& name) override;

public slots:
    void setHtml(const QString& html);
    void setNetworkDocument(const QString& html, const QUrl& address);
    void onDownloadFinished(const QUrl& Url, const QByteArray& Data);
    void onDownloadFailed(const QUrl& Url, QNetworkReply::NetworkError Code, const QString& ErrorString);

private:
    std::shared_ptr<TDownloadPool> m_pool;
    const qint64 m_maximumResourceBytes;
    const std::chrono::milliseconds m_resourceDeadline;
    QMap<QUrl, QVariant> m_resourceCache;
    // The address of the network document shown; none for a document of the launcher's own.
    std::optional<QUrl> m_networkDocumentAddress;
};

}
