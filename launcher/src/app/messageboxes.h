#pragma once

#include <QMessageBox>
#include <QString>

namespace korva::launcher {

// Every box the launcher shows is logged, so that the log tells what the user saw.
void logMessageBox(const QString& title, const QString& text);

// Runs a modal box and returns its result when it is closed. With the environment
// variable QUILLON_LAUNCHER_TEST_CLOSE_MESSAGE_BOXES set, the box closes itself with
// the given button as soon as it is shown, so that tests of the whole process can
// run without a user.
int execMessageBox(QMessageBox& box, QMessageBox::StandardButton closeWith);

}
