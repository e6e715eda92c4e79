#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QJsonDocument;
class QNetworkRequest;
class QUrl;

namespace shared {

class TNetworkAccessManager;

// Posts JSON documents to a server on a network access manager of its own and reports
// each reply, body included, with finished.
class TJsonDocumentHttpPostSender : public QObject
{
    Q_OBJECT
public:
    // The server answers with a small JSON object; a longer answer is cut off.
    static constexpr qint64 MAXIMUM_ANSWER_SIZE = 1024 * 1024;

    // The whole answer to each post must come within the deadline from the post;
    // later, the post fails.
    TJsonDocumentHttpPostSender(QObject* parent, std::chrono::milliseconds answerDeadline);
    ~TJsonDocumentHttpPostSender() override;

    // The compact document as the body, with the content type "application/json" and
    // the disposition of the form field "metadata".
    virtual void post(const QUrl& url, const QJsonDocument& document);

    // Posts with the sender's bound and deadline.
    QNetworkReply* postWrapper(const QNetworkRequest& request, const QByteArray& data);

signals:
    void finished(QNetworkReply::NetworkError NetworkErrorCode, QString NetworkErrorString, QByteArray ReplyFromServer);

public slots:
    void onFinished(QNetworkReply* Reply);

private:
    std::shared_ptr<TNetworkAccessManager> m_networkAccessManager;
    std::chrono::milliseconds m_answerDeadline;
};

}
