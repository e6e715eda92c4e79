/*
 * Makes sure one launcher runs per data directory. testSingleInstance builds the first-instance
 * tester on that directory and returns it, to be held for the process's life, or returns null with
 * an exit code. When the tester cannot be built, a critical box shows first.
 */
#include "app/singleinstancetest.h"

#include "app/messageboxes.h"
#include "engine/configuration/launchersettings.h"

#include <QDebug>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThread>

namespace korva::launcher {

namespace {

const QString LOCK_FAILURE_TITLE = QStringLiteral("Quillon Online cannot start");
const QString LOCK_FAILURE_TEXT = QStringLiteral("Quillon Online cannot tell whether it is already running.\nFile: %1\nReason: %2");
const QString DATA_DIRECTORY_FAILURE_TEXT = QStringLiteral("Quillon Online cannot create its data folder.\nFolder: %1\nReason: %2");

void showLockFailure(const ::shared::TSingleInstanceError& error)
{
    // A missing data directory gets a text that names the folder; every other failure names the
    // lock file.
    const QString& format = error.pathKind() == ::shared::TSingleInstanceError::EPathKind::MissingDirectory
        ? DATA_DIRECTORY_FAILURE_TEXT
        : LOCK_FAILURE_TEXT;
    const QString text = format.arg(error.filePath(), QString::fromStdString(error.what()));
    logMessageBox(LOCK_FAILURE_TITLE, text);
    QMessageBox box(QMessageBox::Critical, LOCK_FAILURE_TITLE, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::NoButton);
    // Modal: it returns only once the box is closed, after which the caller ends with code 1.
    execMessageBox(box, QMessageBox::Ok);
}

}

std::unique_ptr<::shared::FirstInstanceTester> testSingleInstance(int& exitCode)
{
    std::unique_ptr<::shared::FirstInstanceTester> tester;
    try {
        // Keyed on the data directory, which the application's names have just fixed: one
        // launcher per data directory, whatever the temporary directory.
        tester = std::make_unique<::shared::FirstInstanceTester>(::shared::FirstInstanceTester::UNIQUE_KEY,
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    } catch (const ::shared::TSingleInstanceError& error) {
        showLockFailure(error);
        exitCode = 1;
        return nullptr;
    }
    // Another launcher holds the directory. This is no error: there is no box, and the exit code
    // is 0.
    if (!tester->isFirstInstance()) {
        qInfo().noquote() << "Version: " << LAUNCHER_VERSION << "already running" << " Thread: " << QThread::currentThreadId();
        exitCode = 0;
        return nullptr;
    }
    return tester;
}

}
