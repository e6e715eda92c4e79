#include "engine/configuration/launchersettings.h"
#include "engine/selfupdate/restartconfirmation.h"
#include "engine/selfupdate/selfupdatecheck.h"
#include "app/launcherapplication.h"
#include "app/logging.h"
#include "shared/system/firstinstancetester.h"

#include <QDebug>
#include <QStandardPaths>
#include <QThread>

#include <memory>
#include <optional>
#include <stdexcept>

int main(int argc, char** argv)
{
    using korva::launcher::LAUNCHER_VERSION;

    korva::launcher::TLauncherApplication application(argc, argv);
    // A launcher that a self-update checks ends here, having touched nothing.
    if (const std::optional<int> checked = korva::launcher::TSelfUpdateCheck::answerIfAsked())
        return *checked;

    // The restart after a self-update got this far, whatever the test below says.
    korva::launcher::TRestartConfirmation::confirmIfAsked();
    std::unique_ptr<shared::FirstInstanceTester> tester;
    try {
        // Keyed on the data directory, which the application's names have just fixed: one
        // launcher per data directory, whatever the temporary directory.
        tester = std::make_unique<shared::FirstInstanceTester>(shared::FirstInstanceTester::UNIQUE_KEY,
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    } catch (const std::runtime_error& error) {
        qCritical() << "single-instance test failed:" << error.what();
        return 1;
    }
    if (!tester->isFirstInstance()) {
        qInfo().noquote() << "Version: " << LAUNCHER_VERSION << "already running" << " Thread: " << QThread::currentThreadId();
        return 0;
    }

    // The restart after a self-update gives the segment up before the new process tests it.
    application.setSingleInstanceRelease([&tester] { tester.reset(); });
    setupLogger();
    qInfo().noquote() << "Version: " << LAUNCHER_VERSION << " Thread: " << QThread::currentThreadId();
    application.startLoadingMainLauncherConfiguration();
    const int result = application.exec();
    tester.reset();
    return result;
}
