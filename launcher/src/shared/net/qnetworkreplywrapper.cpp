/*
 * Mirrors one reply: its signals are relayed to the wrapper's own, and every query falls back to
 * an empty or error value when the wrapper was built without a reply.
 */
#include "shared/net/qnetworkreplywrapper.h"

#include "shared/net/networkaccessmanager.h"

namespace shared {

QNetworkReplyWrapper::QNetworkReplyWrapper(QNetworkReply* reply)
    : QObject(reply)
    , m_reply(reply)
{
    if (!m_reply)
        return;
    m_urlOfRequest = m_reply->request().url();
    connect(m_reply, &QNetworkReply::errorOccurred, this, [this](QNetworkReply::NetworkError code) { emit error(code); });
    connect(m_reply, &QNetworkReply::finished, this, &QNetworkReplyWrapper::finished);
    // The total is dropped; receivers get only the count received so far.
    connect(m_reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64) { emit progress(received); });
    connect(m_reply, &QNetworkReply::readyRead, this, &QNetworkReplyWrapper::readyRead);
}

QNetworkReply::NetworkError QNetworkReplyWrapper::error() const
{
    return m_reply ? m_reply->error() : QNetworkReply::UnknownNetworkError;
}

QString QNetworkReplyWrapper::errorString() const
{
    // Uses the manager's text, so a reply cut by its limits reports the limit; without a reply the
    // text is empty.
    return TNetworkAccessManager::errorString(m_reply);
}

QByteArray QNetworkReplyWrapper::readAll()
{
    return m_reply ? m_reply->readAll() : QByteArray();
}

QUrl QNetworkReplyWrapper::urlOfRequest() const
{
    return m_urlOfRequest;
}

void QNetworkReplyWrapper::abort()
{
    if (m_reply)
        m_reply->abort();
}

qint64 QNetworkReplyWrapper::bytesAvailable() const
{
    return m_reply ? m_reply->bytesAvailable() : 0;
}

// Raises finished without any reply finishing.
void QNetworkReplyWrapper::EmitFinished()
{
    emit finished();
}

}
