/*
 * Uploads a crash report as a multipart form. sendCrashReport builds the form through
 * createMultipartForPostRequest and posts it; the manager's finished signal reaches
 * onCrashReportSendingFinished, which logs failures only. The stored paths supply only the file
 * names in the part headers; the bodies come from the caller.
 */
#include "shared/crash/crashreportsender.h"

#include "shared/crash/crashreportdata.h"
#include "shared/system/testhook.h"

#include <QDebug>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace shared {

namespace {

const QString OCTET_STREAM = QStringLiteral("application/octet-stream");
const QString PLAIN_TEXT = QStringLiteral("text/plain; charset=utf-8");

// Only A-Z, a-z, 0-9 and "-._~" stay as they are.
QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString lastComponent(const QString& path)
{
    // With no slash, lastIndexOf gives -1 and the whole text stays; "/x/y.dmp" gives "y.dmp".
    return path.mid(path.lastIndexOf('/') + 1);
}

QHttpPart filePart(const QString& name, const QString& path, const QByteArray& body)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, OCTET_STREAM);
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(name, encoded(lastComponent(path))));
    part.setBody(body);
    return part;
}

}

TCrashReportSender::TCrashReportSender(const QString& crashDumpPath, const QString& sessiondumpPath,
                                       const std::shared_ptr<TCrashReportData>& crashReportInformation)
    : m_networkAccessManager(this)
    , m_crashDumpPath(crashDumpPath)
    , m_sessiondumpPath(sessiondumpPath)
    , m_crashReportInformation(crashReportInformation)
{
    connect(&m_networkAccessManager, &QNetworkAccessManager::finished, this,
            &TCrashReportSender::onCrashReportSendingFinished);
}

TCrashReportSender::~TCrashReportSender() = default;

const QString& TCrashReportSender::crashDumpPath() const
{
    return m_crashDumpPath;
}

const QString& TCrashReportSender::sessiondumpPath() const
{
    return m_sessiondumpPath;
}

const std::shared_ptr<TCrashReportData>& TCrashReportSender::crashReportInformation() const
{
    return m_crashReportInformation;
}

void TCrashReportSender::sendCrashReport(const QByteArray& crashDump, const QByteArray& sessionDump, const QUrl& url,
                                         bool includeDumps)
{
    QHttpMultiPart* form = createMultipartForPostRequest(crashDump, sessionDump, includeDumps);
    QNetworkRequest request(url);
    TNetworkAccessManager::setReplyLimits(
        request, TReplyLimits(MAXIMUM_ANSWER_BYTES, shortenedByTestHook(DOCUMENT_DEADLINE_TEST_HOOK, ANSWER_DEADLINE)));
    QNetworkReply* reply = m_networkAccessManager.post(request, form);
    // The form is read while the upload runs; it belongs to its own reply, so a
    // second upload beside this one leaves it alone, and it goes with the reply.
    form->setParent(reply);
    // deleteLater defers the deletion, so the manager's finished handler still reads the reply.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QHttpMultiPart* TCrashReportSender::createMultipartForPostRequest(const QByteArray& crashDump,
                                                                  const QByteArray& sessionDump,
                                                                  bool includeDumps) const
{
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // Without dumps, only the parameters are sent; an empty session dump gets no part.
    if (includeDumps) {
        form->append(filePart(QStringLiteral("minidump"), m_crashDumpPath, crashDump));
        if (!sessionDump.isEmpty())
            form->append(filePart(QStringLiteral("sessiondump"), m_sessiondumpPath, sessionDump));
    }
    if (m_crashReportInformation) {
        for (const auto& [key, value] : m_crashReportInformation->parameters()) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentTypeHeader, PLAIN_TEXT);
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(encoded(key)));
            part.setBody(value.toUtf8());
            form->append(part);
        }
    }
    return form;
}

void TCrashReportSender::onCrashReportSendingFinished(const QNetworkReply* pServerReply)
{
    // A successful upload is not logged.
    if (pServerReply->error() != QNetworkReply::NoError)
        qCritical() << "Uploading crash report failed:" << TNetworkAccessManager::errorString(pServerReply);
}

}
