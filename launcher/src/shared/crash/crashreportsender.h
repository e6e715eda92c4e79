#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QHttpMultiPart;
class QNetworkReply;

namespace shared {

class TCrashReportData;

// Uploads one crash report as a multipart form: the dump, the session dump when there
// is one, and one text part per crash parameter. Uploads may run side by side; each
// form lives until its own reply has finished.
class TCrashReportSender : public QObject
{
    Q_OBJECT
public:
    TCrashReportSender(const QString& crashDumpPath, const QString& sessiondumpPath,
                       const std::shared_ptr<TCrashReportData>& crashReportInformation);
    ~TCrashReportSender() override;

    const QString& crashDumpPath() const;
    const QString& sessiondumpPath() const;
    const std::shared_ptr<TCrashReportData>& crashReportInformation() const;

    // The dump bytes come from the caller; only the file names of the paths are sent.
    void sendCrashReport(const QByteArray& crashDump, const QByteArray& sessionDump, const QUrl& url, bool includeDumps);
    // Owned by the caller.
    QHttpMultiPart* createMultipartForPostRequest(const QByteArray& crashDump, const QByteArray& sessionDump,
                                                  bool includeDumps) const;

public slots:
    void onCrashReportSendingFinished(const QNetworkReply* pServerReply);

private:
    QNetworkAccessManager m_networkAccessManager;
    QString m_crashDumpPath;
    QString m_sessiondumpPath;
    std::shared_ptr<TCrashReportData> m_crashReportInformation;
};

}
