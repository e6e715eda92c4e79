#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace korva::testing {

// A copy of the built launcher in a directory of its own ("<root>/bin/<executable>"
// with the message catalogue in "<root>/Resources"), so that a test can put a settings
// file next to it and run it as a real process with the test's home. Making one
// empties the launcher's application-data directory under the test home.
class TLauncherBundle
{
public:
    TLauncherBundle(const QString& root, const QString& executable, const QString& catalogue);
    // Ends every process that still runs from the bundle (also the launcher that a
    // self-update restarted) and removes the single-instance segment that a killed
    // launcher left in the system.
    ~TLauncherBundle();
    TLauncherBundle(const TLauncherBundle&) = delete;
    TLauncherBundle& operator=(const TLauncherBundle&) = delete;

    // Copies the launcher and its catalogue in again, for a bundle whose root something
    // was mounted over since.
    void layOut() const;

    QString root() const;
    QString executablePath() const;
    QString executableDirectory() const;
    // The launcher's log file under the test home.
    QString logFilePath() const;

    // A settings file like the built-in one, pointing at the given configuration address.
    static QByteArray settings(const QUrl& configuration, int downloadErrorTimeout = 20000, int waitNotificationTimeout = 60000);
    void writeSettings(const QByteArray& iniText) const;
    // Programs that the launcher runs behind from now on, such as setpriv or unshare
    // with their options; none when empty.
    void setLauncherPrefix(const QStringList& prefix);

    // Starts the launcher offscreen with the test's environment; message boxes close
    // themselves and are logged. `program` in place of the bundle's executable, for
    // another build that an update put into the bundle.
    std::unique_ptr<QProcess> start(
        const QStringList& arguments = {}, const QProcessEnvironment& extra = {}, const QString& program = {}) const;
    // Runs it to its end; returns the exit code, or -1 when it had to be killed or
    // crashed. Its standard output and error go to output when given.
    int run(const QStringList& arguments = {}, QByteArray* output = nullptr, const QProcessEnvironment& extra = {},
        int timeoutMs = 180000) const;

    // Runs it until it ends or `until` holds; one that still runs then (or at the time
    // limit) is killed. The exit code (-1 for a crash), or nullopt when it was killed.
    std::optional<int> runUntil(const QStringList& arguments, const std::function<bool()>& until,
        const QProcessEnvironment& extra = {}, int timeoutMs = 120000) const;
    // Waits until no launcher on the test home's data directory holds its single-instance
    // lock, for launchers that were started detached (the restart after a self-update).
    static bool waitForNoRunningLauncher(int timeoutMs = 120000);

    QString readLog() const;
    // Waits until the log file holds the text; false when it never came.
    bool waitForLog(const QString& text, int timeoutMs = 120000) const;

private:
    QString m_root;
    QString m_executablePath;
    QString m_sourceExecutable;
    QString m_catalogue;
    QStringList m_prefix;
};

}
