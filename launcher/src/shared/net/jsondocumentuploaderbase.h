#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <memory>

class QUrl;

namespace shared {

class TJsonDocumentHttpPostSender;

// Uploads JSON documents through a sender and reads the server's answer, a JSON
// object whose "errorCode" (0 or absent: accepted) and "errorMessage" tell the outcome.
//
// After an answer the error code is 0 on success and on a network failure (then the
// message holds Qt's error text), -100 when the answer is not JSON, and the server's
// own code when it refused the upload.
class TJsonDocumentUploaderBase : public QObject
{
    Q_OBJECT
public:
    static constexpr int INVALID_ANSWER_ERROR_CODE = -100;

    TJsonDocumentUploaderBase(std::shared_ptr<TJsonDocumentHttpPostSender> sender, QObject* parent);
    ~TJsonDocumentUploaderBase() override;

    // Nothing is sent without a sender.
    virtual void post(const QUrl& url, const QJsonDocument& document);

    QString getErrorMessage() const;
    int getErrorCode() const;

signals:
    void finished(bool UploadSuccessful, QJsonDocument ReplyFromServer);

public slots:
    void onFinished(QNetworkReply::NetworkError NetworkErrorCode, const QString& NetworkErrorString, const QByteArray& ReplyFromServer);

private:
    std::shared_ptr<TJsonDocumentHttpPostSender> m_sender;
    QString m_errorMessage;
    qint32 m_errorCode = 0;
};

}
