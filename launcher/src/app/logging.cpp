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
        level = QStringLiteral("Debug: %1").arg(message);
        break;
    case QtInfoMsg:
        level = QStringLiteral("Info: %1").arg(message);
        break;
    case QtWarningMsg:
        level = QStringLiteral("Warning: %1").arg(message);
        break;
    case QtCriticalMsg:
        level = QStringLiteral("Critical: %1").arg(message);
        break;
    case QtFatalMsg:
        level = QStringLiteral("Fatal: %1").arg(message);
        break;
    }
    const QString location = QStringLiteral("(%1:%2)").arg(QString::fromUtf8(context.file ? context.file : "")).arg(context.line);
    // The local time as "yyyy-MM-dd hh:mm:ss". Formatted with localtime_r, since the
    // first QDateTime formatting on several threads at once can come out empty.
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char time[32] = "";
    if (localtime_r(&now, &local))
        std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
    return QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(time), location, level);
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (logFile.isNull())
        return;
    const QString line = formatLogLine(type, context, message);
    {
        QMutexLocker locker(&logFileMotex);
        QTextStream stream(logFile.data());
        stream << line << Qt::endl;
        stream.flush();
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
