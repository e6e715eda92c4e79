#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace shared {

class TDownloadPool;

// A text browser whose documents may name images and other resources on web or FTP
// servers: it fetches each of them once through the pool, shows a transparent
// placeholder meanwhile and lays its document out again when the bytes arrive. What
// it loaded stays cached for the browser's life.
class QTextBrowserWithNetwork : public QTextBrowser
{
    Q_OBJECT
public:
    QTextBrowserWithNetwork(const std::shared_ptr<TDownloadPool>& pool, QWidget* parent);

    QSize sizeHint() const override;
    int heightForWidth(int) const override;
    QVariant loadResource(int type, const QUrl& name) override;

public slots:
    void onDownloadFinished(const QUrl& Url, const QByteArray& Data);
    void onDownloadFailed(const QUrl& Url, QNetworkReply::NetworkError Code, const QString& ErrorString);

private:
    std::shared_ptr<TDownloadPool> m_pool;
    QMap<QUrl, QVariant> m_resourceCache;
};

}
