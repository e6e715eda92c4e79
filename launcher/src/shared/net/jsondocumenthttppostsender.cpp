/*
 * Posts JSON documents through a manager that the sender owns, each with a 1 MiB answer bound and
 * the sender's deadline, and reports every finished reply of that manager as one finished signal
 * that carries the error code, its text and the body.
 */
#include "shared/net/jsondocumenthttppostsender.h"

#include "shared/net/networkaccessmanager.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrl>

namespace shared {

TJsonDocumentHttpPostSender::TJsonDocumentHttpPostSender(QObject* parent, std::chrono::milliseconds answerDeadline)
    : QObject(parent)
    , m_networkAccessManager(std::make_shared<TNetworkAccessManager>())
    , m_answerDeadline(answerDeadline)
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
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"metadata\""));
    // The reply is not kept; its outcome comes only through finished.
    postWrapper(request, document.toJson(QJsonDocument::Compact));
}

QNetworkReply* TJsonDocumentHttpPostSender::postWrapper(const QNetworkRequest& request, const QByteArray& data)
{
    QNetworkRequest limited(request);
    // The limits are made here, so the deadline counts from this call; a deadline of zero or less
    // means no deadline, only the bound and the rate rule.
    TNetworkAccessManager::setReplyLimits(limited, TReplyLimits(MAXIMUM_ANSWER_SIZE, m_answerDeadline));
    return m_networkAccessManager->post(limited, data);
}

void TJsonDocumentHttpPostSender::onFinished(QNetworkReply* Reply)
{
    // errorString names the broken limit when the watcher abandoned the reply, where Qt alone
    // would only report a cancellation.
    emit finished(Reply->error(), TNetworkAccessManager::errorString(Reply), Reply->readAll());
    // Deleted later because the reply is still emitting the signal that called this slot.
    Reply->deleteLater();
}

}
