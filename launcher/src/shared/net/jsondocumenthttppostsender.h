#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <memory>

class QJsonDocument;
class QNetworkAccessManager;
class QNetworkRequest;
class QUrl;

namespace shared {

// Posts JSON documents to a server on a network access manager of its own and reports
// each reply, body included, with finished.
class TJsonDocumentHttpPostSender : public QObject
{
    Q_OBJECT
public:
    // The server answers with a small JSON object; a longer answer is cut off.
    static constexpr qint64 MAXIMUM_ANSWER_SIZE = 1024 * 1024;

    explicit TJsonDocumentHttpPostSender(QObject* parent);
    ~TJsonDocumentHttpPostSender() override;

    // The compact document as the body, with the content type "application/json" and
    // the disposition of the form field "metadata".
    virtual void post(const QUrl& url, const QJsonDocument& document);

    QNetworkReply* postWrapper(const QNetworkRequest& request, const QByteArray& data);

signals:
    void finished(QNetworkReply::NetworkError NetworkErrorCode, QString NetworkErrorString, QByteArray ReplyFromServer);

public slots:
    void onFinished(QNetworkReply* Reply);

private:
    std::shared_ptr<QNetworkAccessManager> m_networkAccessManager;
};

}
