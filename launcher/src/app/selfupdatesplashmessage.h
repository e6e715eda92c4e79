#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtGlobal>

namespace korva::launcher {

class TSelfUpdateSplash;

// Shows on the updating splash how far the self-update's fetching is ("12.3 of 48.0 MB",
// beside the picture's "Updating the launcher"), so that a long wait on a thin line does
// not pass for a hang: the last figures, at least once a second. Goes with the splash
// that it writes on.
class TSelfUpdateSplashMessage : public QObject
{
    Q_OBJECT
public:
    static constexpr int REFRESH_INTERVAL_MS = 500;

    explicit TSelfUpdateSplashMessage(TSelfUpdateSplash* splash);

    // Megabytes of 1,000,000 bytes, one decimal.
    static QString text(quint64 bytesReceived, quint64 bytesTotal);

public slots:
    void setProgress(quint64 BytesReceived, quint64 BytesTotal);

private:
    void show();

    QPointer<TSelfUpdateSplash> m_splash;
    QTimer m_refresh;
    quint64 m_received = 0;
    quint64 m_total = 0;
    bool m_known = false;
};

}
