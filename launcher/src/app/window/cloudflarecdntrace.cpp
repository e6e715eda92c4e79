/*
 * Fetches a trace text through the shared download pool and parses its key=value lines into four
 * values for a diagnostic line. startReceivingTraceOutput submits the address with a byte bound
 * and a deadline. The pool's success and failed signals, connected in the constructor, are
 * filtered by address; each handler sets the three state flags and emits diagnosticsTraceReceived,
 * with true on failure. A finished trace is not fetched again, but a failed one may be started
 * once more. An invalid address fails at once and emits before the call returns.
 */
#include "app/window/cloudflarecdntrace.h"

#include "engine/configuration/documentbounds.h"
#include "shared/net/downloadpool.h"
#include "shared/net/replylimits.h"

#include <QStringList>

namespace korva::launcher {

TCloudflareCdnTrace::TDiagnosticTraceOutput::TDiagnosticTraceOutput(QString text)
{
    // Keys are compared without regard to case, but they are not trimmed, so " ip=x" matches
    // nothing. A later line with the same key overwrites an earlier one.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList pieces = line.split(QLatin1Char('='), Qt::SkipEmptyParts);
        if (pieces.size() != 2)
            continue;
        const QString& key = pieces[0];
        const QString value = pieces[1].trimmed();
        if (key.compare(QLatin1String("fl"), Qt::CaseInsensitive) == 0)
            m_fl = value;
        else if (key.compare(QLatin1String("ts"), Qt::CaseInsensitive) == 0)
            m_ts = value;
        else if (key.compare(QLatin1String("colo"), Qt::CaseInsensitive) == 0)
            m_colo = value;
        else if (key.compare(QLatin1String("ip"), Qt::CaseInsensitive) == 0)
            m_ip = value;
    }
}

QString TCloudflareCdnTrace::TDiagnosticTraceOutput::fl() const
{
    return m_fl;
}

QString TCloudflareCdnTrace::TDiagnosticTraceOutput::ts() const
{
    return m_ts;
}

QString TCloudflareCdnTrace::TDiagnosticTraceOutput::colo() const
{
    return m_colo;
}

QString TCloudflareCdnTrace::TDiagnosticTraceOutput::ip() const
{
    return m_ip;
}

QString TCloudflareCdnTrace::TDiagnosticTraceOutput::diagnosticSummary() const
{
    // One pass, so that a "%2" inside a value stays as received.
    return QStringLiteral("FL: %1, TS: %2, COLO: %3, IP: %4").arg(m_fl, m_ts, m_colo, m_ip);
}

TCloudflareCdnTrace::TCloudflareCdnTrace(QUrl url, std::shared_ptr<::shared::TDownloadPool> pool)
    : m_url(std::move(url))
    , m_pool(std::move(pool))
{
    connect(m_pool.get(), &::shared::TDownloadPool::success, this, &TCloudflareCdnTrace::onDownloadSuccess);
    connect(m_pool.get(), &::shared::TDownloadPool::failed, this, &TCloudflareCdnTrace::onDownloadFailed);
}

TCloudflareCdnTrace::~TCloudflareCdnTrace() = default;

void TCloudflareCdnTrace::startReceivingTraceOutput()
{
    if (m_finished || m_inProgress)
        return;
    if (m_url.isValid()) {
        // A retry after a failure clears the failed mark while its request runs.
        m_failed = false;
        m_inProgress = true;
        // The trace is a few short lines; a longer or later answer ends as a failed download.
        m_pool->Submit(m_url, ::shared::TReplyLimits(MAXIMUM_CDN_TRACE_BYTES, documentDeadline(CDN_TRACE_DEADLINE)));
        return;
    }
    // The signal is emitted before the function returns, so a listener connected after this call
    // misses it.
    m_failed = true;
    m_inProgress = false;
    emit diagnosticsTraceReceived(true);
}

TCloudflareCdnTrace::TDiagnosticTraceOutput TCloudflareCdnTrace::traceOutput() const
{
    return m_traceOutput;
}

bool TCloudflareCdnTrace::isFinished() const
{
    return m_finished;
}

bool TCloudflareCdnTrace::isFailed() const
{
    return m_failed;
}

bool TCloudflareCdnTrace::isInProgress() const
{
    return m_inProgress;
}

void TCloudflareCdnTrace::onDownloadSuccess(QUrl Url, const QByteArray& Data)
{
    // The pool is shared, so replies for other addresses reach this slot too and are ignored.
    if (Url != m_url)
        return;
    // Only the bytes before the first NUL are decoded: "fl=1\0junk" gives the text "fl=1", and a
    // body with no NUL is used whole.
    const int end = Data.indexOf('\0');
    m_traceOutput = TDiagnosticTraceOutput(QString::fromUtf8(Data.constData(), end < 0 ? Data.size() : end));
    m_finished = true;
    m_failed = false;
    m_inProgress = false;
    emit diagnosticsTraceReceived(false);
}

void TCloudflareCdnTrace::onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString)
{
    if (Url != m_url)
        return;
    // A failure leaves the trace startable again, since startReceivingTraceOutput refuses only
    // while finished or in progress.
    m_finished = false;
    m_failed = true;
    m_inProgress = false;
    emit diagnosticsTraceReceived(true);
}

}
