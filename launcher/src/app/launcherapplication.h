#pragma once

#include "app/commandlineinterpreter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <memory>

class QSplashScreen;

namespace shared {
class TDownloadPool;
}

namespace korva::shared {
class TTranslationManager;
}

namespace systemsurvey {
class TSystemSurveyUploader;
}

namespace korva::launcher {

class TLauncherConfigurationHandler;
class TLauncherFilesystemHelper;

enum class ESplashScreenImage {
    LauncherLogo = 0,
    UpdatingLauncher = 1,
    LaunchingClient = 2,
};

// The launcher's application object and controller: owns the long-lived engine and
// interface objects and drives the start-up on the GUI thread.
class TLauncherApplication : public QApplication
{
public:
    static TLauncherApplication* Instance;

    TLauncherApplication(int& argc, char** argv);
    ~TLauncherApplication() override;

    void startLoadingMainLauncherConfiguration();

    void onDelayUntilUIActivityNecessaryReached();
    void onClientLaunchCheck();
    void onMainConfigurationLoaded();
    void onMainConfigurationFailedToLoad();
    void onPackageConfigurationsLoaded();
    void onDiskAccessFailed(QString ErrorMessage);
    void onLauncherReadyForAction();

    void showWaitSplashScreen(ESplashScreenImage image);
    void hideWaitSplashScreen();
    void submitSystemSurvey();

    const TCommandLineInterpreter& commandLine() const;

private:
    // Shows a modal box and returns when it is closed. With the environment variable
    // QUILLON_LAUNCHER_TEST_CLOSE_MESSAGE_BOXES set, the box closes itself as soon as it
    // is shown, so that tests of the whole process can run without a user.
    void showModalMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButton button);

    std::shared_ptr<::shared::TDownloadPool> m_downloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    std::shared_ptr<korva::shared::TTranslationManager> m_translationManager;
    std::unique_ptr<TLauncherConfigurationHandler> m_configurationHandler;
    std::unique_ptr<systemsurvey::TSystemSurveyUploader> m_systemSurveyUploader;
    std::unique_ptr<QSplashScreen> m_splashScreen;
    TCommandLineInterpreter m_commandLine;
    QTimer m_waitTimer;
    QElapsedTimer m_clientStartStopwatch;
    QTimer m_launchCheckTimer;
    QString m_funnelIdentifierKey;
};

}
