/*
 * Keeps the crash parameters and a list of timed log messages during normal running, and writes a
 * dump's companion files from the crash path. Each change to the parameters or the log list
 * rebuilds a TPreparedReport, using the toolkit's own JSON escaping, and swaps it in through an
 * atomic pointer. A reader count keeps a replaced form alive while a crash path may still be
 * reading it. DumpCallback, which is handed to the TCrashDumpWriter, reaches the one instance and
 * writes the ".dmp.json" file from the prepared form, then the ".dmp.session" file from the
 * provider. Its answer decides whether the signal's default action follows.
 */
#include "shared/crash/crashhandler.h"

#include "shared/crash/crashdumpwriter.h"
#include "shared/crash/signalsafefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <climits>
#include <string>

#include <fcntl.h>
#include <time.h>

namespace shared {

const QString TCrashHandler::LOG_MESSAGES_KEY = QStringLiteral("LogMessages");
const QString TCrashHandler::MESSAGE_KEY = QStringLiteral("Message");
const QString TCrashHandler::TIMESTAMP_KEY = QStringLiteral("Timestamp");

namespace {

const QString PRODUCT_NAME_KEY = QStringLiteral("ProductName");
const QString VERSION_KEY = QStringLiteral("Version");
const std::string INDENT = "    ";

// This is the default clock, and the crash path calls it too, so it does nothing but
// clock_gettime, which POSIX lists as async-signal-safe.
std::uint64_t realTimeSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::uint64_t(now.tv_sec);
}

// A JSON string literal with its quotes, escaped as the toolkit escapes it, so that
// the parameter file reads as serialize() writes it.
std::string jsonStringLiteral(const QString& text)
{
    // The text is wrapped in a one-element array and serialized compactly, and mid drops the
    // brackets: a"b becomes ["a\"b"] and then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();
}

// One line of the object body: key Version with value literal "1.2" gives four spaces, then
// "Version": "1.2".
std::string member(const QString& key, const std::string& valueLiteral)
{
    return INDENT + jsonStringLiteral(key) + ": " + valueLiteral;
}

// Both the LogMessages parameter and the prepared entries are built from this one shape, so the
// two texts agree; Timestamp is a JSON number here.
QJsonObject logEntryObject(std::uint32_t time, const QString& message)
{
    return QJsonObject {{TCrashHandler::MESSAGE_KEY, message}, {TCrashHandler::TIMESTAMP_KEY, qint64(time)}};
}

}

// The parameter file taken apart where the crash path adds what it alone knows.
struct TCrashHandler::TPreparedReport
{
    struct TLogEntry
    {
        // The entry's time is kept so the crash path can drop entries that have aged since the
        // form was built.
        std::uint32_t time;
        // The entry's compact JSON object, escaped for the text of the log string.
        std::string text;
    };

    // Whole members in key order, split where the log messages and the time stamp go.
    std::vector<std::string> membersBeforeLogMessages;
    std::vector<std::string> membersBeforeTimestamp;
    std::vector<std::string> membersAfterTimestamp;
    // Entries are kept in the order of the log list, oldest first.
    std::vector<TLogEntry> logEntries;
    // The two members up to their values.
    std::string logMessagesStart;
    // The timestamp member ends in an opening quote: like every parameter, the time is written as
    // a string.
    std::string timestampStart;
};

TCrashHandler& TCrashHandler::instance()
{
    // The single instance is built on first call. A writer that calls DumpCallback exists only
    // after initialize has been called on this instance.
    static TCrashHandler handler;
    return handler;
}

TCrashHandler::TCrashHandler()
    : m_secondsSource(&realTimeSeconds)
{
    // An empty form is published at once, so a crash before any parameter is set still gets a file
    // holding only the time stamp.
    prepareReport();
}

TCrashHandler::~TCrashHandler()
{
    // The writer goes first, so its signal actions are put back before the prepared forms it could
    // read are deleted.
    m_exceptionHandler.reset();
    delete m_preparedReport.load();
    for (const TPreparedReport* report : m_retiredReports)
        delete report;
}

void TCrashHandler::initialize(const QString& productName, const QString& version, const QString& dumpDirectory)
{
    // The parameters are set after the writer is installed; each set publishes a new form.
    initializeOperatingSystemDependantCallback(dumpDirectory);
    setParameter(PRODUCT_NAME_KEY, productName);
    setParameter(VERSION_KEY, version);
}

void TCrashHandler::uninstall()
{
    // Destroying the writer puts back the earlier actions and signal stack.
    m_exceptionHandler.reset();
}

void TCrashHandler::setParameter(const QString& key, const QString& value)
{
    m_crashParameters.setParameter(key, value);
    prepareReport();
}

void TCrashHandler::removeParamter(const QString& key)
{
    m_crashParameters.removeParameter(key);
    prepareReport();
}

void TCrashHandler::addLogMessage(const QString& message)
{
    removeOldLogMessages();
    // Old entries are pruned before the new one is added, so the list only holds entries within
    // the lifetime.
    m_logMessages.push_back({currentLogTime(), message});
    // prepareReport skips this key and builds the log member from the list itself.
    updateLogMessageParameter();
    prepareReport();
}

void TCrashHandler::clearLogMessages()
{
    m_logMessages.clear();
    updateLogMessageParameter();
    prepareReport();
}

void TCrashHandler::markCrashesAsUnhandled(bool unhandled)
{
    // This is atomic because DumpCallback reads it on whichever thread crashed.
    m_markCrashesAsUnhandled.store(unhandled);
}

bool TCrashHandler::getMarkCrashesAsUnhandled() const
{
    return m_markCrashesAsUnhandled.load();
}

void TCrashHandler::setCurrentClientPartialSessiondumpProvider(const std::function<QByteArray()>& provider)
{
    m_sessiondumpProvider = provider;
}

bool TCrashHandler::writeMinidump()
{
    // The writer is null before initialize and after uninstall, which gives false.
    return m_exceptionHandler ? m_exceptionHandler->writeDump() : false;
}

void TCrashHandler::initializeOperatingSystemDependantCallback(const QString& dumpDirectory)
{
    // Only one writer may be installed at a time, and the constructor throws std::logic_error
    // otherwise, so the old writer must be destroyed before the new one is built.
    m_exceptionHandler.reset();
    m_exceptionHandler =
        std::make_unique<TCrashDumpWriter>(QFile::encodeName(dumpDirectory).toStdString(), &DumpCallback, nullptr);
}

void TCrashHandler::writeAdditionalCrashReportData(const char* dumpDirectory, const char* dumpIdentifier)
{
    // A null directory or identifier becomes empty text, giving a path such as
    // "/<identifier>.dmp.json".
    const char* directory = dumpDirectory ? dumpDirectory : "";
    const char* identifier = dumpIdentifier ? dumpIdentifier : "";
    // The path is built in a fixed buffer, with no allocation on the crash path. A path that did
    // not fit is skipped rather than written to a cut-off name.
    TFixedText<PATH_MAX> parameterPath;
    parameterPath.append(directory).append("/").append(identifier).append(".dmp.json");
    if (!parameterPath.truncated())
        writeParameterFile(parameterPath.text());
    TFixedText<PATH_MAX> sessionPath;
    sessionPath.append(directory).append("/").append(identifier).append(".dmp.session");
    if (!sessionPath.truncated())
        writeSessionFile(sessionPath.text());
}

void TCrashHandler::removeOldLogMessages()
{
    const std::uint32_t now = currentLogTime();
    // Unsigned: an entry stamped later than now (the clock went back) wraps to a large
    // age and goes as well.
    const auto tooOld = [now](const TLogEntry& entry) {
        // Example: with now at 1000, an entry from 930 (age 70) goes, and one from 940 (age 60)
        // stays, because only an age above the lifetime removes it.
        return std::uint32_t(now - entry.time) > LOG_MESSAGE_LIFETIME_SECONDS;
    };
    const auto removed = std::remove_if(m_logMessages.begin(), m_logMessages.end(), tooOld);
    // When nothing was removed, there is no rebuild.
    if (removed == m_logMessages.end())
        return;
    m_logMessages.erase(removed, m_logMessages.end());
    prepareReport();
}

void TCrashHandler::updateLogMessageParameter()
{
    if (m_logMessages.empty()) {
        // An empty list drops the parameter rather than storing "[]".
        m_crashParameters.removeParameter(LOG_MESSAGES_KEY);
        return;
    }
    QJsonArray entries;
    for (const TLogEntry& entry : m_logMessages)
        entries.append(logEntryObject(entry.time, entry.message));
    const QByteArray text = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    m_crashParameters.setParameter(LOG_MESSAGES_KEY, QString::fromUtf8(text.constData()));
}

void TCrashHandler::setSecondsSource(TSecondsSource source)
{
    // Null is replaced, so currentLogTime never calls a null source.
    m_secondsSource.store(source ? source : &realTimeSeconds);
}

std::uint32_t TCrashHandler::currentLogTime() const
{
    // Times are cut to 32 bits; the age checks subtract unsigned, so they still hold across the
    // wrap.
    return std::uint32_t(m_secondsSource.load()());
}

void TCrashHandler::prepareReport()
{
    auto report = std::make_unique<TPreparedReport>();
    for (const auto& [key, value] : m_crashParameters.parameters()) {
        // The crash path writes these two itself.
        if (key == LOG_MESSAGES_KEY || key == TIMESTAMP_KEY)
            continue;
        // The map iterates keys in ascending order, and the same comparison picks the group.
        // "Build" sorts before "LogMessages"; "ProductName" falls between the two keys; "Version"
        // sorts after "Timestamp".
        std::vector<std::string>& group = key < LOG_MESSAGES_KEY ? report->membersBeforeLogMessages
            : key < TIMESTAMP_KEY                                ? report->membersBeforeTimestamp
                                                                 : report->membersAfterTimestamp;
        group.push_back(member(key, jsonStringLiteral(value)));
    }
    for (const TLogEntry& entry : m_logMessages) {
        const QByteArray object = QJsonDocument(logEntryObject(entry.time, entry.message)).toJson(QJsonDocument::Compact);
        const std::string literal = jsonStringLiteral(QString::fromUtf8(object));
        // Each entry's compact object is escaped as a string and its quotes are stripped, so it
        // can sit inside the LogMessages string value: {"Message":"hi","Timestamp":5} becomes
        // {\"Message\":\"hi\",\"Timestamp\":5}.
        report->logEntries.push_back({entry.time, literal.substr(1, literal.size() - 2)});
    }
    // The text ends with a quote and a bracket, opening both the string and the array inside it;
    // the crash path closes them with ]".
    report->logMessagesStart = INDENT + jsonStringLiteral(LOG_MESSAGES_KEY) + ": \"[";
    report->timestampStart = INDENT + jsonStringLiteral(TIMESTAMP_KEY) + ": \"";

    // previous is null only on the first call.
    const TPreparedReport* previous = m_preparedReport.exchange(report.release());
    // A crash path that began before the exchange may still read the previous form.
    if (m_preparedReportReaders.load() == 0) {
        delete previous;
        for (const TPreparedReport* retired : m_retiredReports)
            delete retired;
        m_retiredReports.clear();
    } else if (previous) {
        m_retiredReports.push_back(previous);
    }
}

void TCrashHandler::writeParameterFile(const char* path)
{
    // The count goes up before the load, mirroring prepareReport's check.
    m_preparedReportReaders.fetch_add(1);
    const TPreparedReport* report = m_preparedReport.load();
    TSignalSafeFile file(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (report && file.isOpen()) {
        // The time is read once, so the age filter and the written time stamp agree.
        const std::uint64_t now = m_secondsSource.load()();
        bool first = true;
        // A separator goes before every member but the first, giving the ",\n" joins of the
        // indented layout.
        const auto startMember = [&file, &first] {
            if (!first)
                file.write(",\n");
            first = false;
        };
        const auto writeMembers = [&file, &startMember](const std::vector<std::string>& members) {
            for (const std::string& text : members) {
                startMember();
                file.write(text.data(), text.size());
            }
        };

        file.write("{\n");
        writeMembers(report->membersBeforeLogMessages);
        bool anyLogEntry = false;
        for (const TPreparedReport::TLogEntry& entry : report->logEntries) {
            // This is the same age rule as removeOldLogMessages, applied again at crash time: with
            // now at 2000, an entry from 1930 is left out.
            if (std::uint32_t(std::uint32_t(now) - entry.time) > LOG_MESSAGE_LIFETIME_SECONDS)
                continue;
            // The first kept entry opens the member and later ones are joined by commas. When no
            // entry is kept, the member is left out, just as an empty list drops the parameter.
            if (!anyLogEntry) {
                startMember();
                file.write(report->logMessagesStart.data(), report->logMessagesStart.size());
            } else {
                file.write(",");
            }
            anyLogEntry = true;
            file.write(entry.text.data(), entry.text.size());
        }
        if (anyLogEntry)
            file.write("]\"");
        writeMembers(report->membersBeforeTimestamp);
        startMember();
        file.write(report->timestampStart.data(), report->timestampStart.size());
        // The time stamp is always written, as decimal seconds inside quotes, for example "12345".
        file.writeUnsignedDecimal(now);
        file.write("\"");
        writeMembers(report->membersAfterTimestamp);
        file.write("\n}\n");
        file.close();
    }
    // The count comes down only after the file is done with the form.
    m_preparedReportReaders.fetch_sub(1);
}

void TCrashHandler::writeSessionFile(const char* path)
{
    // With no provider there is no session file.
    if (!m_sessiondumpProvider)
        return;
    try {
        const QByteArray session = m_sessiondumpProvider();
        // The file is opened only after the provider returns, so a provider that throws leaves no
        // session file.
        TSignalSafeFile file(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        file.write(session.constData(), std::size_t(session.size()));
        file.close();
    } catch (...) {
        // The provider's failure must not escape into the dump writer.
    }
}

bool DumpCallback(const char* dumpDirectory, const char* dumpIdentifier, void*, bool succeeded)
{
    TCrashHandler& handler = TCrashHandler::instance();
    handler.writeAdditionalCrashReportData(dumpDirectory, dumpIdentifier);
    // With the default mark, this returns false and the earlier action follows. Only a whole dump
    // with the mark cleared gives true and the default action.
    return succeeded && !handler.getMarkCrashesAsUnhandled();
}

}
