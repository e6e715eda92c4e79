#pragma once

#include "shared/system/processtimelimit.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace shared {
class TProcessHandle;
}

namespace korva::launcher {

// After the swap, the restarted launcher shows that it got through its start: the old
// process writes a marker into the launcher's data directory and names it to the new
// process alone (QUILLON_LAUNCHER_RESTART_MARKER), which removes it as soon as it
// reaches its single-instance test, whatever that test says. The old process watches
// for at most 30 s: the marker gone is the confirmation; the new process gone with the
// marker still there, or the time passed (the process is then ended), is none.
class TRestartConfirmation : public QObject
{
    Q_OBJECT
public:
    static const char* const MARKER_VARIABLE;
    static const QString MARKER_NAME;
    static constexpr int TIMEOUT_MS = 30000;

    // The marker in the data directory of this process.
    static QString markerPath();
    // For every start, as it reaches its single-instance test: removes the marker that
    // the variable names when that is this launcher's own marker, and keeps the
    // variable from what this process starts.
    static void confirmIfAsked();
    // Whether confirmIfAsked found this launcher's own marker named: this process is
    // the restart after a self-update of its bundle.
    static bool confirmedOwnRestart();

    TRestartConfirmation();
    ~TRestartConfirmation() override;
    TRestartConfirmation(const TRestartConfirmation&) = delete;
    TRestartConfirmation& operator=(const TRestartConfirmation&) = delete;

    // Starts the program detached in the working directory with the marker; the outcome
    // follows from the event loop, exactly once.
    void start(const QString& program, const QStringList& arguments, const QString& workingDirectory);

signals:
    void confirmed();
    void notConfirmed(QString reason);

private:
    void poll();
    void conclude(bool isConfirmed, const QString& reason = {});

    std::unique_ptr<::shared::TProcessHandle> m_process;
    QTimer m_pollTimer;
    QElapsedTimer m_elapsed;
    ::shared::TProcessTimeLimit m_timeLimit;
    bool m_concluded = false;
};

}
