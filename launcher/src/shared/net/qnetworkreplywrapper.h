#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

namespace shared {

// One reply behind virtual operations, so that the download pool can be driven
// without a real network. The wrapper is a child of its reply and dies with it.
class QNetworkReplyWrapper : public QObject
{
    Q_OBJECT
public:
    explicit QNetworkReplyWrapper(QNetworkReply* reply);

    virtual QNetworkReply::NetworkError error() const;
    // The limit of the network access manager that the answer broke, or else the
    // reply's own text.
    virtual QString errorString() const;
    virtual QByteArray readAll();
    // The URL as it was requested; a followed redirect does not change it.
    virtual QUrl urlOfRequest() const;
    // Ends the request at once; the reply then finishes with OperationCanceledError.
    virtual void abort();
    // The bytes of the body received and not read yet.
    virtual qint64 bytesAvailable() const;

    void EmitFinished();

signals:
    void error(QNetworkReply::NetworkError code);
    void finished();
    void progress(qlonglong BytesReceivedFromRequest);
    // Every time body bytes arrive; the reply's progress signal comes at most every
    // few hundred milliseconds.
    void readyRead();

private:
    QNetworkReply* m_reply;
    QUrl m_urlOfRequest;
};

}
