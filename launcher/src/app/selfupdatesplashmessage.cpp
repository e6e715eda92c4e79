/*
 * Turns the self-update's byte counts into a line on the splash. The first setProgress shows it at
 * once and starts a repeating timer; later calls only store the figures, which show writes at each
 * tick.
 */
#include "app/selfupdatesplashmessage.h"

#include "app/selfupdatesplash.h"

namespace korva::launcher {

namespace {

QString megabytes(quint64 bytes)
{
    // For example, 12,345,678 bytes reads 12.3.
    return QString::number(static_cast<double>(bytes) / 1000000.0, 'f', 1);
}

}

TSelfUpdateSplashMessage::TSelfUpdateSplashMessage(TSelfUpdateSplash* splash)
    : QObject(splash)
    , m_splash(splash)
{
    connect(&m_refresh, &QTimer::timeout, this, &TSelfUpdateSplashMessage::show);
}

QString TSelfUpdateSplashMessage::text(quint64 bytesReceived, quint64 bytesTotal)
{
    return qtTrId("launcher.selfupdate.fetched").arg(megabytes(bytesReceived), megabytes(bytesTotal));
}

void TSelfUpdateSplashMessage::setProgress(quint64 BytesReceived, quint64 BytesTotal)
{
    const bool first = !m_known;
    m_received = BytesReceived;
    m_total = BytesTotal;
    m_known = true;
    if (first) {
        show();
        m_refresh.start(REFRESH_INTERVAL_MS);
    }
}

void TSelfUpdateSplashMessage::show()
{
    // Once the splash is destroyed, the QPointer reads null and nothing is written.
    if (m_splash && m_known)
        m_splash->showMessage(text(m_received, m_total));
}

}
