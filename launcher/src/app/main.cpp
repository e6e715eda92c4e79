#include "engine/configuration/launchersettings.h"
#include "app/launcherapplication.h"
#include "app/logging.h"
#include "app/singleinstancetest.h"

#include <QDebug>
#include <QThread>

#include <memory>

int main(int argc, char** argv)
{
    using korva::launcher::LAUNCHER_VERSION;

    korva::launcher::TLauncherApplication application(argc, argv);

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
