/*
 * Builds the launcher's network access manager: every request gets the identity encoding, a
 * transfer time-out unless it has one, and a watcher that enforces the limits stored on the
 * request as a custom attribute. errorString explains a failure by the watcher's recorded reason
 * before Qt's text.
 */
#include "shared/net/networkaccessmanager.h"

#include "shared/net/replywatcher.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

namespace shared {

namespace {

const QNetworkRequest::Attribute REPLY_LIMITS_ATTRIBUTE = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 26);

}

TNetworkAccessManager::TNetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
}

void TNetworkAccessManager::setReplyLimits(QNetworkRequest& request, const TReplyLimits& limits)
{
    request.setAttribute(REPLY_LIMITS_ATTRIBUTE, QVariant::fromValue(limits));
}

TReplyLimits TNetworkAccessManager::replyLimits(const QNetworkRequest& request)
{
    const QVariant limits = request.attribute(REPLY_LIMITS_ATTRIBUTE);
    // An absent attribute, or one of another type, yields the default limits.
    return limits.userType() == qMetaTypeId<TReplyLimits>() ? limits.value<TReplyLimits>() : TReplyLimits();
}

QString TNetworkAccessManager::errorString(const QNetworkReply* reply)
{
    if (!reply)
        return QString();
    const QString reason = TReplyWatcher::abandonReason(reply);
    // An abandoned reply fails as cancelled, so the watcher's reason is the only text that names
    // the broken limit.
    if (!reason.isEmpty())
        return reason;
    // Qt's own text for a refused certificate is only "SSL handshake failed", which
    // does not tell a lagging clock from an expired certificate.
    const QString refusal = TReplyWatcher::tlsRefusal(reply);
    if (!refusal.isEmpty() && reply->error() != QNetworkReply::NoError)
        return QStringLiteral("%1 (%2)").arg(reply->errorString(), refusal);
    return reply->errorString();
}

QNetworkReply* TNetworkAccessManager::createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData)
{
    QNetworkRequest limited(request);
    limited.setRawHeader("Accept-Encoding", "identity");
    // A time-out that the caller set itself is kept.
    if (limited.transferTimeout() <= 0)
        limited.setTransferTimeout(REQUEST_TRANSFER_TIMEOUT_MS);
    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, limited, outgoingData);
    // The watcher is a child of the reply and goes with it.
    if (reply)
        new TReplyWatcher(reply, replyLimits(limited));
    return reply;
}

}
