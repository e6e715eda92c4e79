#pragma once

#include "app/commandlineinterpreter.h"
#include "app/funnelposts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>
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

class TCloudflareCdnTrace;
class TInstallationManager;
class TLauncherConfigurationHandler;
class TLauncherFilesystemHelper;
class TLauncherMainWindow;
class TLauncherSelfUpdater;
class TPackage;
class TRestartConfirmation;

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
    void onSelfUpdateFinishedAndRestartRequired();

    // The launch decision and what follows it.
    void onLauncherReadyForAction();
    void onInstalledPackagesReady();
    // False when nothing was started because the package names no executable or its
    // executable is refused; otherwise the launcher is on its way out (code 0 once the
    // client runs, 1 when it could not be started).
    bool startPackageAndExit(const std::shared_ptr<TPackage>& package);
    void showUserInterface();
    void onDefaultClientChangedFromUI(const std::shared_ptr<TPackage>& package, bool checked);
    void onClientStartOrInstallTriggeredFromUI(const std::shared_ptr<TPackage>& package);
    void onClientVerifyTriggeredFromUI(const std::shared_ptr<TPackage>& package);
    void showWaitSplashScreenAndWaitForClientToStart();

    void showWaitSplashScreen(ESplashScreenImage image);
    void hideWaitSplashScreen();
    void submitSystemSurvey();

    void sendFunnelEvent(QString step, QString firstTimeKey);

    const TCommandLineInterpreter& commandLine() const;
    // Empty until the launch decision.
    TInstallationManager* installationManager() const;
    // Gives up the single instance; called before the restart after a
    // self-update, so that the new process is not refused as a second instance.
    void setSingleInstanceRelease(std::function<void()> release);

private:
    // Runs a slot's work; an exception ends in the disk-access failure with its text,
    // so that none reaches the event loop.
    void runGuarded(const std::function<void()>& work);
    // Replaces the splash shown, if any, by the one given, which shows the image.
    void showSplashScreen(ESplashScreenImage image, std::unique_ptr<QSplashScreen> splash);
    // From the launch decision or a failure box on, no splash is on screen and none is
    // shown again.
    void endSplashScreens();
    void restartUpdatedLauncher();
    // After the new launcher did not confirm its start.
    void restartPreviousLauncher(const QString& program, const QStringList& arguments, const QString& reason);
    // Why the executable must not be started; empty when it may.
    QString refusalOfExecutable(const std::shared_ptr<TPackage>& package, const QString& executable) const;

    // Shows a modal box with one button and no default, and returns when it is closed.
    void showModalMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButton button,
        QWidget* parent = nullptr);

    std::shared_ptr<::shared::TDownloadPool> m_downloadPool;
    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    std::shared_ptr<korva::shared::TTranslationManager> m_translationManager;
    std::shared_ptr<TCloudflareCdnTrace> m_cdnTrace;
    std::unique_ptr<TLauncherConfigurationHandler> m_configurationHandler;
    std::unique_ptr<TLauncherSelfUpdater> m_selfUpdater;
    std::unique_ptr<TRestartConfirmation> m_restartConfirmation;
    std::unique_ptr<TInstallationManager> m_installationManager;
    std::unique_ptr<systemsurvey::TSystemSurveyUploader> m_systemSurveyUploader;
    std::unique_ptr<TLauncherMainWindow> m_mainWindow;
    std::unique_ptr<QSplashScreen> m_splashScreen;
    TCommandLineInterpreter m_commandLine;
    QTimer m_waitTimer;
    QElapsedTimer m_clientStartStopwatch;
    QTimer m_launchCheckTimer;
    QString m_funnelIdentifierKey;
    std::function<void()> m_releaseSingleInstance;
    bool m_splashScreensEnded = false;
    // After a disk-access failure nothing more starts: no client, no restart.
    bool m_diskAccessFailed = false;
    TFunnelPosts m_funnelPosts;
};

}
