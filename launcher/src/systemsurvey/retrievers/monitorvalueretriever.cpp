/*
 * Reads monitor sizes and refresh rates from Qt's screen list. Each public method fetches the list
 * anew, so getAllMonitorsInformation sizes its vector from one fetch and fills each slot from a
 * later fetch.
 */
#include "systemsurvey/retrievers/monitorvalueretriever.h"

#include <QGuiApplication>
#include <QList>
#include <QRect>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace systemsurvey {

namespace {

QList<QScreen*> screens()
{
    // QGuiApplication::screens needs a GUI application; with none, or with only a
    // QCoreApplication, the list is empty and no monitors are reported.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    return QGuiApplication::screens();
}

}

int TMonitorValueRetriever::getNumberOfMonitors()
{
    return screens().size();
}

int TMonitorValueRetriever::getPrimaryMonitorID()
{
    const QList<QScreen*> list = screens();
    // indexOf also gives -1 when the primary screen is not in the list.
    return list.isEmpty() ? -1 : list.indexOf(QGuiApplication::primaryScreen());
}

void TMonitorValueRetriever::getMoniorInformation(unsigned long index, TMonitorInformation& record)
{
    const QList<QScreen*> list = screens();
    if (index >= static_cast<unsigned long>(list.size())) {
        record = TMonitorInformation(0, 0, false, 0);
        return;
    }
    const QScreen* screen = list.at(static_cast<int>(index));
    const QRect geometry = screen->geometry();
    // A negative width or height is clamped to 0, which makes the record invalid.
    record = TMonitorInformation(static_cast<unsigned long>(std::max(0, geometry.width())),
        static_cast<unsigned long>(std::max(0, geometry.height())), screen == QGuiApplication::primaryScreen(),
        refreshRateInWholeHertz(screen->refreshRate()));
}

std::vector<TMonitorInformation> TMonitorValueRetriever::getAllMonitorsInformation()
{
    // Slots start as zero records; a screen that disappears between fetches leaves its slot zero,
    // and the creator filters that slot out.
    std::vector<TMonitorInformation> monitors(static_cast<size_t>(getNumberOfMonitors()), TMonitorInformation(0, 0, false, 0));
    for (size_t index = 0; index < monitors.size(); ++index)
        getMoniorInformation(index, monitors[index]);
    return monitors;
}

// Converting NaN, a negative or a too large double to an unsigned integer is undefined.
unsigned long TMonitorValueRetriever::refreshRateInWholeHertz(double rate)
{
    if (!std::isfinite(rate) || rate <= 0 || rate >= static_cast<double>(std::numeric_limits<unsigned long>::max()))
        return 0;
    // The cast truncates: 59.94 Hz gives 59.
    return static_cast<unsigned long>(rate);
}

}
