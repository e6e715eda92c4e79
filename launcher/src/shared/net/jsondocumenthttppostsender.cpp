#include "shared/net/jsondocumenthttppostsender.h"

#include "shared/net/replylimits.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace shared {

TJsonDocumentHttpPostSender::TJsonDocumentHttpPostSender(QObject* parent)
    : QObject(parent)
    , m_networkAccessManager(std::make_shared<QNetworkAccessManager>())
{
    connect(m_networkAccessManager.get(), &QNetworkAccessManager::finished, this, &TJsonDocumentHttpPostSender::onFinished);
}

// The manager goes with the sender and takes its unfinished replies with it; none of
// them may report into the half-destroyed sender.
TJsonDocumentHttpPostSender::~TJsonDocumentHttpPostSender()
{
    disconnect(m_networkAccessManager.get(), nullptr, this, nullptr);
}

void TJsonDocumentHttpPostSender::post(const QUrl& url, const QJsonDocument& document)
{
    QNetworkRequest request = makeNetworkRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"metadata\""));
    postWrapper(request, document.toJson(QJsonDocument::Compact));
}

QNetworkReply* TJsonDocumentHttpPostSender::postWrapper(const QNetworkRequest& request, const QByteArray& data)
{
    QNetworkReply* reply = m_networkAccessManager->post(request, data);
    limitReplySize(reply, MAXIMUM_ANSWER_SIZE);
    watchTransferRate(reply);
    return reply;
}

void TJsonDocumentHttpPostSender::onFinished(QNetworkReply* Reply)
{
    emit finished(Reply->error(), Reply->errorString(), Reply->readAll());
    Reply->deleteLater();
}

}
