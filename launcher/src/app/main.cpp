#include "engine/configuration/launchersettings.h"
#include "engine/selfupdate/restartconfirmation.h"
#include "engine/selfupdate/selfupdatecheck.h"
#include "app/dataownership.h"
#include "app/launcherapplication.h"
#include "app/logging.h"
#include "app/singleinstancetest.h"

#include <QApplication>
#include <QDebug>
#include <QThread>

#include <memory>

int main(int argc, char** argv)
{
    using korva::launcher::LAUNCHER_VERSION;

    // A launcher that a self-update checks shows that Qt and its platform start, answers
    // and ends, having touched nothing. It makes nothing of the network: the bearer
    // thread that the first network access manager starts can crash a process that ends
    // moments after it.
    if (korva::launcher::TSelfUpdateCheck::isAsked()) {
        QApplication check(argc, argv);
        return korva::launcher::TSelfUpdateCheck::answer();
    }

    korva::launcher::TLauncherApplication application(argc, argv);
    // The machine's root writes nothing into another user's folders, the restart's
    // confirmation neither.
    if (!korva::launcher::testDataDirectoryOwnership())
        return 1;

    // The restart after a self-update got this far, whatever the test below says.
    korva::launcher::TRestartConfirmation::confirmIfAsked();
    int endCode = 0;
    std::unique_ptr<shared::FirstInstanceTester> tester = korva::launcher::testSingleInstance(endCode);
    if (!tester)
        return endCode;

    // The restart after a self-update gives the single instance up before the new process tests it.
    application.setSingleInstanceRelease([&tester] { tester.reset(); });
    setupLogger();
    qInfo().noquote() << "Version: " << LAUNCHER_VERSION << " Thread: " << QThread::currentThreadId();
    application.startLoadingMainLauncherConfiguration();
    const int result = application.exec();
    tester.reset();
    return result;
}
