/*
 * Forwards uploads to a shared sender and turns each raw answer into a verdict: a network failure,
 * an answer that is not JSON, a refusal with the server's nonzero "errorCode", or success. The
 * verdict goes out as finished, and the code and message stay readable through the getters until
 * the next answer replaces them.
 */
#include "shared/net/jsondocumentuploaderbase.h"

#include "shared/net/jsondocumenthttppostsender.h"

#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

namespace shared {

TJsonDocumentUploaderBase::TJsonDocumentUploaderBase(std::shared_ptr<TJsonDocumentHttpPostSender> sender, QObject* parent)
    : QObject(parent)
    , m_sender(std::move(sender))
{
    if (m_sender)
        connect(m_sender.get(), &TJsonDocumentHttpPostSender::finished, this, &TJsonDocumentUploaderBase::onFinished);
}

// The sender may go with the uploader, and no reply of it may report into the
// half-destroyed uploader.
TJsonDocumentUploaderBase::~TJsonDocumentUploaderBase()
{
    if (m_sender)
        disconnect(m_sender.get(), nullptr, this, nullptr);
}

void TJsonDocumentUploaderBase::post(const QUrl& url, const QJsonDocument& document)
{
    if (m_sender)
        m_sender->post(url, document);
}

QString TJsonDocumentUploaderBase::getErrorMessage() const
{
    return m_errorMessage;
}

int TJsonDocumentUploaderBase::getErrorCode() const
{
    return m_errorCode;
}

void TJsonDocumentUploaderBase::onFinished(QNetworkReply::NetworkError NetworkErrorCode, const QString& NetworkErrorString, const QByteArray& ReplyFromServer)
{
    // Each answer starts from a clean state, so a success after a refusal reads code 0 and an
    // empty message.
    m_errorMessage.clear();
    m_errorCode = 0;
    QJsonDocument answer;
    bool successful = false;
    if (NetworkErrorCode != QNetworkReply::NoError) {
        m_errorMessage = NetworkErrorString;
    } else {
        QJsonParseError parseError;
        answer = QJsonDocument::fromJson(ReplyFromServer, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            m_errorMessage = parseError.errorString();
            m_errorCode = INVALID_ANSWER_ERROR_CODE;
            // An answer that does not parse is emitted as an empty document.
            answer = QJsonDocument();
        } else {
            // A document that is not an object has no keys, and so no refusal.
            const QJsonObject object = answer.object();
            // An absent or non-numeric "errorCode" reads as 0; for {"errorCode": 7,
            // "errorMessage": "full"} the code is 7, the message "full", and the parsed document
            // is still emitted.
            const int code = object.value(QLatin1String("errorCode")).toInt(0);
            if (code == 0) {
                successful = true;
            } else {
                m_errorMessage = object.value(QLatin1String("errorMessage")).toString();
                m_errorCode = code;
            }
        }
    }
    emit finished(successful, answer);
}

}
