#pragma once

#include "shared/system/processtimelimit.h"

#include <QDir>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <memory>

namespace korva::launcher {

// A staged launcher shows that it runs before it replaces the running one. Started with
// QUILLON_LAUNCHER_SELF_CHECK naming a file, a launcher starts Qt and its platform,
// writes its version text into that file and ends with 0, touching nothing else. The
// check passes when the staged executable does so within 30 s and writes the version
// of the package being installed: a build that the loader refuses, that crashes, ends
// at once or hangs never reaches the bundle. The check's process ends with the launcher
// that started it.
class TSelfUpdateCheck : public QObject
{
    Q_OBJECT
public:
    static const char* const CHECK_VARIABLE;
    static const QString CHECK_FILE_NAME;
    static constexpr int TIMEOUT_MS = 30000;

    // Whether this start is a check, before anything else is made.
    static bool isAsked();
    // In a check, once Qt and its platform have started: writes the version and returns
    // the exit code.
    static int answer();

    // The staged executable, relative to the staging directory, and the version that its
    // package declares.
    TSelfUpdateCheck(const QDir& stagingDirectory, const QString& executable, const QString& expectedVersion);
    // A check still under way ends without an outcome; its process is killed.
    ~TSelfUpdateCheck() override;
    TSelfUpdateCheck(const TSelfUpdateCheck&) = delete;
    TSelfUpdateCheck& operator=(const TSelfUpdateCheck&) = delete;

    // Starts the check from the event loop; finished follows exactly once.
    void start();

signals:
    // Empty when the check passed, otherwise why it failed.
    void finished(QString failure);

private:
    class TProcess;

    QString checkFilePath() const;
    void launch();
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    QString failureOfWrittenVersion() const;
    void conclude(const QString& failure);
    void endProcess();

    QDir m_stagingDirectory;
    QString m_executable;
    QString m_expectedVersion;
    std::unique_ptr<TProcess> m_process;
    ::shared::TProcessTimeLimit m_timeLimit;
    QTimer m_deadline;
    bool m_concluded = false;
};

}
