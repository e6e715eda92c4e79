#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace shared {
class TDownloadPool;
}

namespace korva::launcher {

// The trace text of the content delivery network, fetched once on demand through the
// application's shared pool, for the diagnostic line of the download-failure box.
// GUI thread only.
class TCloudflareCdnTrace : public QObject
{
    Q_OBJECT
public:
    // The four values of a trace text (lines of key=value) that the launcher shows.
    class TDiagnosticTraceOutput
    {
    public:
        explicit TDiagnosticTraceOutput(QString text = QString());

        QString fl() const;
        QString ts() const;
        QString colo() const;
        QString ip() const;
        QString diagnosticSummary() const;

    private:
        QString m_fl;
        QString m_ts;
        QString m_colo;
        QString m_ip;
    };

    TCloudflareCdnTrace(QUrl url, std::shared_ptr<::shared::TDownloadPool> pool);
    ~TCloudflareCdnTrace() override;

    // Does nothing while the trace loads or once it has arrived; an invalid or empty
    // address fails before this returns.
    void startReceivingTraceOutput();
    TDiagnosticTraceOutput traceOutput() const;
    bool isFinished() const;
    bool isFailed() const;
    bool isInProgress() const;

signals:
    void diagnosticsTraceReceived(bool Failed) const;

public slots:
    void onDownloadSuccess(QUrl Url, const QByteArray& Data);
    void onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString);

private:
    QUrl m_url;
    std::shared_ptr<::shared::TDownloadPool> m_pool;
    TDiagnosticTraceOutput m_traceOutput;
    bool m_finished = false;
    bool m_failed = false;
    bool m_inProgress = false;
};

}
