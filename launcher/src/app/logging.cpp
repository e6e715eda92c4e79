#include "app/logging.h"

#include "shared/system/filesystemhelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

QPointer<QFile> logFile;
QMutex logFileMotex;

const QLoggingCategory& myLogCategory()
{
    static const QLoggingCategory category("MyCategory");
    return category;
}

QString formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QString level;
    switch (type) {
    case QtDebugMsg:
        level = QStringLiteral("Debug: ") + message;
        break;
    case QtInfoMsg:
        level = QStringLiteral("Info: ") + message;
        break;
    case QtWarningMsg:
        level = QStringLiteral("Warning: ") + message;
        break;
    case QtCriticalMsg:
        level = QStringLiteral("Critical: ") + message;
        break;
    case QtFatalMsg:
        level = QStringLiteral("Fatal: ") + message;
        break;
    }
    // The local time as "yyyy-MM-dd hh:mm:ss". Formatted with localtime_r, since the
    // first QDateTime formatting on several threads at once can come out empty.
    // Formatted once a second per thread: many lines share their second.
    const std::time_t now = std::time(nullptr);
    thread_local bool formatted = false;
    thread_local std::time_t formattedSecond = 0;
    thread_local char time[32] = "";
    if (!formatted || now != formattedSecond) {
        std::tm local {};
        time[0] = '\0';
        if (localtime_r(&now, &local))
            std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
        formattedSecond = now;
        formatted = true;
    }
    // Joined rather than through arg(): the same text with fewer passes, on every line.
    QString line;
    line.reserve(static_cast<int>(std::strlen(time)) + level.size() + 64);
    line += QLatin1String(time);
    line += QLatin1String(" (");
    line += QString::fromUtf8(context.file ? context.file : "");
    line += QLatin1Char(':');
    line += QString::number(context.line);
    line += QLatin1String(") ");
    line += level;
    return line;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (logFile.isNull())
        return;
    const QString line = formatLogLine(type, context, message);
    {
        QMutexLocker locker(&logFileMotex);
        // One stream kept across lines, since making one per line costs more than the
        // line; each line is still flushed to the file at once. A failed write must
        // not silence the lines after it.
        static QTextStream stream;
        if (stream.device() != logFile.data())
            stream.setDevice(logFile.data());
        stream.resetStatus();
        stream << line << Qt::endl;
    }
    if (type == QtFatalMsg)
        std::abort();
}

void setupLogger()
{
    try {
        const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (!QDir(directory).exists() && !QDir().mkpath(directory))
            throw std::runtime_error("Failed to create subdirectory.");
        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".log";
        const QString path = QDir::cleanPath(directory + QDir::separator() + name);
        // An earlier build's run as root (sudo -E) may have left the log as a file of
        // root's, which this user could never open again.
        const std::optional<uid_t> owner = ::shared::TFileSystemHelper().replaceFileOfAnotherOwnerWithPath(path, {});
        auto file = std::make_unique<QFile>(path);
        // A handler on a file that is not open would lose every line without a word.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            ::shared::throwRuntimeError(*file, file->errorString());
        logFile = file.release();
        qInstallMessageHandler(messageHandler);
        if (owner)
            qWarning().noquote() << path << "belonged to user" << *owner << "and was replaced by a new file";
    } catch (const std::exception& exception) {
        qWarning() << "couldn't setup logging. exception: " << exception.what();
    } catch (...) {
        qWarning() << "couldn't setup logging";
    }
}
