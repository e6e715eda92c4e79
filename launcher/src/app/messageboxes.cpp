/*
 * Logs the text of each box the launcher shows and runs boxes modally; for unattended
 * whole-process tests, an environment variable makes every box close itself with a chosen button.
 */
#include "app/messageboxes.h"

#include <QDebug>
#include <QTimer>

namespace korva::launcher {

namespace {

const char* const CLOSE_MESSAGE_BOXES_VARIABLE = "QUILLON_LAUNCHER_TEST_CLOSE_MESSAGE_BOXES";

}

void logMessageBox(const QString& title, const QString& text)
{
    qInfo().noquote() << "message box:" << title << "|" << text;
}

int execMessageBox(QMessageBox& box, QMessageBox::StandardButton closeWith)
{
    // The zero-delay shot fires inside the loop that exec starts, so done(closeWith) ends that
    // loop and exec returns closeWith.
    if (qEnvironmentVariableIsSet(CLOSE_MESSAGE_BOXES_VARIABLE))
        QTimer::singleShot(0, &box, [&box, closeWith] { box.done(closeWith); });
    return box.exec();
}

}
