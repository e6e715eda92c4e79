#pragma once

#include "shared/net/networkaccessmanager.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QHttpMultiPart;
class QNetworkReply;

namespace shared {

class TCrashReportData;

// Uploads one crash report as a multipart form: the dump, the session dump when there
// is one, and one text part per crash parameter. Uploads may run side by side; each
// form lives until its own reply has finished, and goes with it.
class TCrashReportSender : public QObject
{
    Q_OBJECT
public:
    // Nothing reads the server's answer; anything beyond a small one is cut off.
    static constexpr qint64 MAXIMUM_ANSWER_BYTES = 64 * 1024;
    // The whole answer must come within this time from the upload's start, or the
    // upload fails (shortened for tests by the document deadline hook).
    static constexpr std::chrono::milliseconds ANSWER_DEADLINE { 60000 };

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
    // A child of the sender, so that the replies under way can be seen from it.
    TNetworkAccessManager m_networkAccessManager;
    QString m_crashDumpPath;
    QString m_sessiondumpPath;
    std::shared_ptr<TCrashReportData> m_crashReportInformation;
};

}
