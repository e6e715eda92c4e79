#pragma once

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QtGlobal>

// The open log file; null until setupLogger has created it. Never closed.
extern QPointer<QFile> logFile;
// Serialises the writes of log lines from the GUI thread and the pool threads.
extern QMutex logFileMotex;

// Creates "<executable>.log" in the application-data directory and installs
// messageHandler; never throws (a failure leaves the launcher without a log file, with a
// warning on the output). A log file of another owner gives way to a new one, which
// says so in a warning.
void setupLogger();
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
const QLoggingCategory& myLogCategory();

// The line that messageHandler writes for one message.
QString formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message);
