#pragma once

#include "shared/crash/crashreportdata.h"

#include <QByteArray>
#include <QString>

#include <boost/noncopyable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace shared {

class TCrashDumpWriter;

// Makes a crashing process leave, beside its dump "<identifier>.dmp", the crash
// parameters "<identifier>.dmp.json" (product name, version, time of the crash, the
// log messages of the last minute and the application's own parameters) and, when a
// provider is set, the session dump "<identifier>.dmp.session". It can also write a
// dump on demand. One instance per process.
//
// The companion files are written inside the crashing process, so the crash path does
// async-signal-safe work only: every change of the parameters or the log list builds a
// prepared form of the parameter file outside that path and publishes it at once, and
// the crash path only picks the recent log entries, adds the time and writes the
// bytes. The session provider is application code; it runs last, once the dump and the
// parameter file are on disk.
class TCrashHandler : private boost::noncopyable
{
public:
    // Whole seconds since the Unix epoch; must be async-signal-safe.
    using TSecondsSource = std::uint64_t (*)();

    static const QString LOG_MESSAGES_KEY;
    static const QString MESSAGE_KEY;
    static const QString TIMESTAMP_KEY;
    // Log entries at most this many seconds old go with a dump.
    static constexpr std::uint32_t LOG_MESSAGE_LIFETIME_SECONDS = 60;

    static TCrashHandler& instance();
    virtual ~TCrashHandler();

    // Installs the dump writer for the directory (again, for a new directory, when
    // called again) and sets "ProductName" and "Version".
    void initialize(const QString& productName, const QString& version, const QString& dumpDirectory);
    // Removes the dump writer: crashes are no longer caught and writeMinidump returns
    // false until the next initialize. Parameters, log list, flag and provider remain.
    void uninstall();
    void setParameter(const QString& key, const QString& value);
    void removeParamter(const QString& key);
    void addLogMessage(const QString& message);
    void clearLogMessages();
    // True by default: crashes are passed on to the action that was there before.
    void markCrashesAsUnhandled(bool unhandled);
    bool getMarkCrashesAsUnhandled() const;
    // An empty function removes the provider.
    void setCurrentClientPartialSessiondumpProvider(const std::function<QByteArray()>& provider);
    // Writes a dump of the calling thread and its companion files now; false before
    // initialize, or when the dump could not be written.
    bool writeMinidump();

    void initializeOperatingSystemDependantCallback(const QString& dumpDirectory);
    // The companion files of one dump. Async-signal-safe up to the session provider.
    // Each is created new and readable by the user only, as the dump is: a file or a
    // link already at its name stays as it is. A file that cannot be written is
    // skipped.
    void writeAdditionalCrashReportData(const char* dumpDirectory, const char* dumpIdentifier);
    void removeOldLogMessages();
    void updateLogMessageParameter();

    // The clock of the log entries and of the dump's time stamp; null restores the
    // real-time clock.
    void setSecondsSource(TSecondsSource source);

private:
    struct TLogEntry
    {
        std::uint32_t time;
        QString message;
    };
    struct TPreparedReport;

    TCrashHandler();
    std::uint32_t currentLogTime() const;
    // Builds the prepared form from the parameters and the log list and publishes it.
    void prepareReport();
    void writeParameterFile(const char* path);
    void writeSessionFile(const char* path);

    std::unique_ptr<TCrashDumpWriter> m_exceptionHandler;
    TCrashReportData m_crashParameters;
    std::vector<TLogEntry> m_logMessages;
    std::atomic<bool> m_markCrashesAsUnhandled { true };
    std::function<QByteArray()> m_sessiondumpProvider;

    std::atomic<TSecondsSource> m_secondsSource;
    std::atomic<const TPreparedReport*> m_preparedReport { nullptr };
    // Crash paths reading a prepared form at this moment; a replaced form is freed
    // only when none is.
    std::atomic<int> m_preparedReportReaders { 0 };
    std::vector<const TPreparedReport*> m_retiredReports;
};

// The dump writer's callback: writes the companion files and answers whether the
// crash counts as handled (a dump that was written, with crashes not marked as
// unhandled).
bool DumpCallback(const char* dumpDirectory, const char* dumpIdentifier, void* context, bool succeeded);

}
