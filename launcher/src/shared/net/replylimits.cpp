#include "shared/net/replylimits.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

namespace shared {

void applyTransferTimeout(QNetworkRequest& request)
{
    request.setTransferTimeout(REQUEST_TRANSFER_TIMEOUT_MS);
}

void limitReplySize(QNetworkReply* reply, qint64 maximumBytes)
{
    if (!reply)
        return;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maximumBytes] {
        if (reply->bytesAvailable() > maximumBytes)
            reply->abort();
    });
}

}
