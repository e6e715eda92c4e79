#pragma once

#include "shared/net/replylimits.h"

#include <QNetworkAccessManager>
#include <QString>

class QIODevice;
class QNetworkReply;
class QNetworkRequest;

namespace shared {

// The one kind of network access manager of the launcher: every request that it
// makes asks for the answer as it is ("Accept-Encoding: identity", so that Qt neither
// asks for gzip nor inflates each read whole before any byte count reaches its
// receiver; an answer compressed all the same arrives as the compressed bytes, and
// every bound counts the bytes on the wire), carries the transfer time-out, and keeps
// the rate rule, the bound and the deadline of its answer (TReplyWatcher). The caller
// names the bound and the deadline on the request with setReplyLimits; a request
// without them gets TReplyLimits(): the default bound and the rate rule alone.
class TNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit TNetworkAccessManager(QObject* parent = nullptr);

    static void setReplyLimits(QNetworkRequest& request, const TReplyLimits& limits);
    static TReplyLimits replyLimits(const QNetworkRequest& request);
    // Why the reply failed: the limit that it broke, or else the reply's own text, for a
    // refused TLS connection with what the TLS layer reported.
    static QString errorString(const QNetworkReply* reply);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override;
};

}
