#include "app/launcherapplication.h"

#include "app/dataownership.h"
#include "app/messageboxes.h"
#include "app/selfupdatesplash.h"
#include "app/selfupdatesplashmessage.h"
#include "app/window/cloudflarecdntrace.h"
#include "app/window/launchermainwindow.h"
#include "engine/configuration/documentbounds.h"
#include "engine/configuration/launcherconfigurationhandler.h"
#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/funnelsink.h"
#include "engine/installation/installationmanager.h"
#include "engine/package/package.h"
#include "engine/selfupdate/launcherselfupdater.h"
#include "engine/selfupdate/restartconfirmation.h"
#include "engine/selfupdate/selfupdatelock.h"
#include "shared/net/downloadpool.h"
#include "shared/net/jsondocumenthttppostsender.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "shared/system/translationmanager.h"
#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"
#include "systemsurvey/upload/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/upload/systemsurveycreator.h"
#include "systemsurvey/upload/systemsurveytojsonconverter.h"
#include "systemsurvey/upload/systemsurveyuploader.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QSettings>
#include <QSplashScreen>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace korva::launcher {

TLauncherApplication* TLauncherApplication::Instance = nullptr;

namespace {

// Keeps the old process alive for a while after it started the new one, a minute at
// most, so that a test can check that the restart is not refused as a second instance.
const char* const HOLD_AFTER_RESTART_VARIABLE = "QUILLON_LAUNCHER_TEST_HOLD_AFTER_RESTART_MS";
constexpr int HOLD_AFTER_RESTART_LIMIT_MS = 60000;

const QString PACKAGE_IS_UP_TO_DATE = QStringLiteral("--package-is-up-to-date");

void discardMessage(QtMsgType, const QMessageLogContext&, const QString&)
{
}

QString splashImagePath(ESplashScreenImage image)
{
    switch (image) {
    case ESplashScreenImage::UpdatingLauncher:
        return QStringLiteral(":/images/launcher/LauncherLogo_UpdatingLauncher.png");
    case ESplashScreenImage::LaunchingClient:
        return QStringLiteral(":/images/launcher/QuillonLogo_LaunchingClient.png");
    default:
        return QStringLiteral(":/images/launcher/LauncherLogo_QT.png");
    }
}

}

TLauncherApplication::TLauncherApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , m_downloadPool(std::make_shared<::shared::TDownloadPool>(6,
          std::make_shared<::shared::QNetworkAccessManagerWrapper>(std::make_shared<::shared::TNetworkAccessManager>()), nullptr, true))
    , m_filesystemHelper(std::make_shared<TLauncherFilesystemHelper>())
    , m_translationManager(std::make_shared<korva::shared::TTranslationManager>())
    , m_cdnTrace(std::make_shared<TCloudflareCdnTrace>(m_filesystemHelper->launcherSettings()->cdnDiagnosticsTraceUrl(), m_downloadPool))
    , m_configurationHandler(std::make_unique<TLauncherConfigurationHandler>(m_downloadPool, m_filesystemHelper))
    , m_selfUpdater(std::make_unique<TLauncherSelfUpdater>(m_filesystemHelper))
    , m_funnelIdentifierKey(QStringLiteral("FunnelUuid"))
    , m_funnelPosts(this)
{
    Instance = this;
    // No document of the shared pool is larger; each consumer bounds its own more tightly.
    m_downloadPool->SetMaximumReplySize(MAXIMUM_PACKAGE_CONFIGURATION_BYTES);
    TFunnelSink::install([this](const QString& step, const QString& firstTimeKey) { sendFunnelEvent(step, firstTimeKey); });
    m_translationManager->loadEnglishTranslation();

    setApplicationName(QStringLiteral("Quillon Online"));
    setApplicationDisplayName(applicationName());
    setOrganizationName(QStringLiteral("Brennik GmbH"));
    setOrganizationDomain(QStringLiteral("brennik.example"));

    m_waitTimer.setSingleShot(true);
    m_waitTimer.setInterval(static_cast<int>(m_filesystemHelper->launcherSettings()->waitNotificationTimeout()));
    connect(&m_waitTimer, &QTimer::timeout, this, [this] { onDelayUntilUIActivityNecessaryReached(); });

    m_launchCheckTimer.setSingleShot(false);
    m_launchCheckTimer.setInterval(200);
    connect(&m_launchCheckTimer, &QTimer::timeout, this, [this] { onClientLaunchCheck(); });

    TLauncherConfigurationHandler* handler = m_configurationHandler.get();
    connect(handler, &TLauncherConfigurationHandler::mainConfigurationLoaded, this, [this] {
        runGuarded([this] { onMainConfigurationLoaded(); });
    });
    connect(handler, &TLauncherConfigurationHandler::mainConfigurationDownloadFailed, this, [this] { onMainConfigurationFailedToLoad(); });
    connect(handler, &TLauncherConfigurationHandler::diskAccessFailed, this, [this](QString message) { onDiskAccessFailed(message); });
    connect(handler, &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished, this, [this] { onPackageConfigurationsLoaded(); });

    TLauncherSelfUpdater* selfUpdater = m_selfUpdater.get();
    connect(selfUpdater, &TLauncherSelfUpdater::updateDownloadFinishedAndRestartRequired, this,
        [this] { onSelfUpdateFinishedAndRestartRequired(); });
    connect(selfUpdater, &TLauncherSelfUpdater::updateFailed, this, [this] { onLauncherReadyForAction(); });
    connect(selfUpdater, &TLauncherSelfUpdater::diskAccessFailed, this, [this](QString message) { onDiskAccessFailed(message); });

    m_commandLine.parseCommandLineArguments(QCoreApplication::arguments());
    // A start without self-update has no use for the launcher's own package document.
    m_configurationHandler->setLauncherPackageWanted(!m_commandLine.isSkipSelfUpdateSet());
}

TLauncherApplication::~TLauncherApplication()
{
    // No run may report to a half-destroyed application.
    TFunnelSink::install(nullptr);
    // The process is ending, and a launcher started after it (the restart after a
    // self-update, or a new start once the single instance is given up) empties
    // and owns the log file: nothing more goes into it.
    qInstallMessageHandler(discardMessage);
    // The window, the manager and the runs still in flight go while the event machinery
    // is whole: a run hands its downloader to deleteLater, and the downloader waits for
    // its file tasks. Left to QApplication's own end, those posted deletions would be
    // discarded under the lock that posting takes. The engine goes before the wait for
    // the funnel posts, so that nothing else happens during it.
    m_splashScreen.reset();
    m_mainWindow.reset();
    m_systemSurveyUploader.reset();
    m_installationManager.reset();
    m_restartConfirmation.reset();
    m_selfUpdater.reset();
    m_configurationHandler.reset();
    sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The events sent just before a client start would otherwise be cut off.
    m_funnelPosts.waitForPostsUnderWay();
}

const TCommandLineInterpreter& TLauncherApplication::commandLine() const
{
    return m_commandLine;
}

TInstallationManager* TLauncherApplication::installationManager() const
{
    return m_installationManager.get();
}

void TLauncherApplication::setSingleInstanceRelease(std::function<void()> release)
{
    m_releaseSingleInstance = std::move(release);
}

void TLauncherApplication::runGuarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        onDiskAccessFailed(QString::fromLatin1(error.what()));
    }
}

void TLauncherApplication::startLoadingMainLauncherConfiguration()
{
    qInfo() << "load configuration" << " Thread: " << QThread::currentThreadId();
    m_configurationHandler->loadMainConfiguration();
    m_waitTimer.start();
}

void TLauncherApplication::onDelayUntilUIActivityNecessaryReached()
{
    showWaitSplashScreen(ESplashScreenImage::LauncherLogo);
}

void TLauncherApplication::onClientLaunchCheck()
{
    m_launchCheckTimer.stop();
    exit(0);
}

void TLauncherApplication::onMainConfigurationLoaded()
{
    submitSystemSurvey();
    m_configurationHandler->loadPackageConfigurationsOfSameArchitectureAndOS();
    m_filesystemHelper->createSymbolicLinkToLauncherExecutable();
}

void TLauncherApplication::onPackageConfigurationsLoaded()
{
    runGuarded([this] {
        // What the machine's root left in a bundle of another user would stay in its owner's way.
        if (!testBundleOwnership(m_filesystemHelper->getApplicationBaseDirectory().absolutePath())) {
            onLauncherReadyForAction();
            return;
        }
        const TPackageConfigurationReader* published = m_configurationHandler->getLauncherConfiguration();
        if (!m_commandLine.isSkipSelfUpdateSet() && !m_selfUpdater->isLauncherToDate(published)) {
            auto splash = std::make_unique<TSelfUpdateSplash>(QPixmap(splashImagePath(ESplashScreenImage::UpdatingLauncher)));
            auto* message = new TSelfUpdateSplashMessage(splash.get());
            connect(m_selfUpdater.get(), &TLauncherSelfUpdater::downloadProgress, message, &TSelfUpdateSplashMessage::setProgress);
            // An update that ended at once has its updateFailed queued: the decision that
            // follows must find no updating splash, nor have one shown after it.
            if (m_selfUpdater->startSelfUpdate(m_configurationHandler->getMainConfiguration()->launcherPackage()))
                showSplashScreen(ESplashScreenImage::UpdatingLauncher, std::move(splash));
            return;
        }
        // Only a launcher that read the published version and found its own has no use
        // for what an earlier attempt staged.
        const bool launcherIsPublishedVersion = !m_commandLine.isSkipSelfUpdateSet() && published;
        if (!TRestartConfirmation::confirmedOwnRestart()) {
            m_selfUpdater->cleanupOldLauncherVersion(launcherIsPublishedVersion);
            onLauncherReadyForAction();
            return;
        }
        // The process that restarted this one holds the bundle lock until it ends, right
        // after the confirmation; its ".old" executable goes once it has let go.
        TSelfUpdateLock::waitUntilFree(m_filesystemHelper->getApplicationBaseDirectory(), TSelfUpdateLock::RESTART_WAIT_MS, this,
            [this, launcherIsPublishedVersion] {
                runGuarded([&] {
                    m_selfUpdater->cleanupOldLauncherVersion(launcherIsPublishedVersion);
                    onLauncherReadyForAction();
                });
            });
    });
}

void TLauncherApplication::onSelfUpdateFinishedAndRestartRequired()
{
    // From the event loop: the update's own slots, still on the stack, end first, and
    // this process writes nothing more into the log that the new one starts.
    QMetaObject::invokeMethod(this, [this] { runGuarded([this] { restartUpdatedLauncher(); }); }, Qt::QueuedConnection);
}

void TLauncherApplication::restartUpdatedLauncher()
{
    if (m_diskAccessFailed)
        return;
    QStringList arguments = QCoreApplication::arguments().mid(1);
    arguments.append(QStringLiteral("--%1").arg(TCommandLineInterpreter::SKIP_SELFUPDATE_LONG));
    // The path this process was started from, which now holds the new build.
    const QString program = QCoreApplication::applicationFilePath();
    qInfo().noquote() << "onSelfUpdateFinishedAndRestartRequired" << program << arguments.join(' ')
                      << " Thread: " << QThread::currentThreadId();
    if (m_releaseSingleInstance)
        m_releaseSingleInstance();
    // From here on the new launcher may own the log file: this process writes into it
    // again only when the new one did not get that far.
    m_restartConfirmation = std::make_unique<TRestartConfirmation>();
    connect(m_restartConfirmation.get(), &TRestartConfirmation::confirmed, this, [this] { exit(0); });
    connect(m_restartConfirmation.get(), &TRestartConfirmation::notConfirmed, this, [this, program, arguments](QString reason) {
        runGuarded([&] { restartPreviousLauncher(program, arguments, reason); });
    });
    m_restartConfirmation->start(program, arguments, QDir::currentPath());
    const int hold = std::min(qEnvironmentVariableIntValue(HOLD_AFTER_RESTART_VARIABLE), HOLD_AFTER_RESTART_LIMIT_MS);
    if (hold > 0)
        QThread::msleep(static_cast<unsigned long>(hold));
}

void TLauncherApplication::restartPreviousLauncher(const QString& program, const QStringList& arguments, const QString& reason)
{
    // The user's path must start a launcher: the previous one goes back, and
    // --skip-selfupdate keeps it from trying the same update at once.
    if (!m_selfUpdater->restorePreviousLauncher(reason))
        return;
    const bool started = QProcess::startDetached(program, arguments, QDir::currentPath());
    if (!started)
        qWarning().noquote() << "the restored launcher could not be started:" << program;
    exit(started ? 0 : 1);
}

void TLauncherApplication::onMainConfigurationFailedToLoad()
{
    endSplashScreens();
    showModalMessageBox(QMessageBox::Information, QStringLiteral("Quillon Online cannot be started"),
        QStringLiteral("Quillon Online is currently down for maintenance. Please try again later."), QMessageBox::Close);
    exit(1);
}

void TLauncherApplication::onDiskAccessFailed(QString ErrorMessage)
{
    m_diskAccessFailed = true;
    m_launchCheckTimer.stop();
    endSplashScreens();
    showModalMessageBox(QMessageBox::Critical, QStringLiteral("Quillon Online cannot start"),
        QStringLiteral("A critical error occurred while accessing a file:\n") + ErrorMessage + QStringLiteral("\nPlease reinstall Launcher."),
        QMessageBox::Ok);
    exit(1);
}

void TLauncherApplication::onLauncherReadyForAction()
{
    qInfo() << "onLauncherReadyForAction" << " Thread: " << QThread::currentThreadId();
    runGuarded([this] {
        if (m_diskAccessFailed)
            return;
        const std::shared_ptr<TLauncherConfigurationReader>& configuration = m_configurationHandler->getMainConfiguration();
        m_installationManager = std::make_unique<TInstallationManager>(configuration, m_filesystemHelper);
        std::vector<std::shared_ptr<TPackage>> patchList = m_installationManager->consumePatchRequestMarkers();
        connect(m_installationManager.get(), &TInstallationManager::allStartedUpdatesFinished, this,
            [this] { onInstalledPackagesReady(); });
        connect(m_installationManager.get(), &TInstallationManager::diskAccessFailed, this,
            [this](QString message) { onDiskAccessFailed(message); });
        endSplashScreens();

        if (m_commandLine.isFirstLaunchSet()) {
            // The patch requests are consumed all the same.
            showUserInterface();
            m_installationManager->installPackagesMarkedForAutoInstallation();
            return;
        }
        if (m_commandLine.isPatchPackageSet() || !patchList.empty()) {
            const std::shared_ptr<TPackage> requested = m_commandLine.isPatchPackageSet()
                ? m_installationManager->getPackageForExecutablePath(m_commandLine.getPathToExecutableToPatch())
                : nullptr;
            showUserInterface();
            if (requested)
                patchList.push_back(requested);
            if (patchList.empty()) {
                showModalMessageBox(QMessageBox::Information, QStringLiteral("Client patching failed"),
                    QStringLiteral("Could not determine patch information. Your client might no longer be supported."),
                    QMessageBox::Ok, m_mainWindow.get());
                return;
            }
            // A package named twice is updated once: its run is in progress the second time.
            for (const std::shared_ptr<TPackage>& package : patchList)
                m_installationManager->installOrUpdatePackage(package);
            return;
        }
        if (m_commandLine.isShowPackageListSet()) {
            showUserInterface();
            return;
        }
        const std::shared_ptr<TPackage> defaultPackage = m_installationManager->getDefaultPackage();
        if (defaultPackage && defaultPackage->localPackageStatus() == EPackageStatus::UpToDate) {
            if (startPackageAndExit(defaultPackage))
                return;
            // Never a process without a window that holds the single instance for good.
            qWarning().noquote() << "the default client" << defaultPackage->packageName() << "was not started; showing the packages";
        }
        showUserInterface();
    });
}

void TLauncherApplication::onInstalledPackagesReady()
{
    qInfo() << "onInstalledPackagesReady" << " Thread: " << QThread::currentThreadId();
    runGuarded([this] {
        if (m_diskAccessFailed || !m_installationManager)
            return;
        const std::shared_ptr<TLauncherConfigurationReader>& configuration = m_configurationHandler->getMainConfiguration();
        if (configuration && configuration->preventDefaultAutostart())
            return;
        if (m_commandLine.isFirstLaunchSet()) {
            const std::shared_ptr<TPackage> defaultPackage = m_installationManager->getDefaultPackage();
            if (defaultPackage && defaultPackage->localPackageStatus() == EPackageStatus::UpToDate) {
                if (!startPackageAndExit(defaultPackage))
                    qWarning().noquote() << "the default client" << defaultPackage->packageName() << "was not started";
                return;
            }
        }
        if (m_commandLine.isPatchPackageSet()) {
            // Also after a failed update: the caller asked for this client.
            const std::shared_ptr<TPackage> requested
                = m_installationManager->getPackageForExecutablePath(m_commandLine.getPathToExecutableToPatch());
            if (requested && !startPackageAndExit(requested))
                qWarning().noquote() << "the patched client" << requested->packageName() << "was not started";
        }
    });
}

QString TLauncherApplication::refusalOfExecutable(const std::shared_ptr<TPackage>& package, const QString& executable) const
{
    const TPackageConfigurationReader* configuration = package->matchingPackageConfiguration();
    if (!configuration)
        return QStringLiteral("the package has no configuration");
    const auto listed = configuration->findFileByRelativePath(configuration->relativeExecutablePath());
    if (listed == configuration->containedFiles().end() || !listed->isExecutable())
        return QStringLiteral("the package does not list it as an executable file");
    const QFileInfo file(executable);
    if (file.isSymLink())
        return QStringLiteral("it is a symbolic link");
    if (!file.isFile())
        return QStringLiteral("it is not a regular file");
    const QString packageDirectory = QFileInfo(m_installationManager->getPackageDirectory(package).absolutePath()).canonicalFilePath();
    const QString canonical = file.canonicalFilePath();
    if (packageDirectory.isEmpty() || !canonical.startsWith(packageDirectory + QLatin1Char('/')))
        return QStringLiteral("it lies outside the package directory");
    return QString();
}

bool TLauncherApplication::startPackageAndExit(const std::shared_ptr<TPackage>& package)
{
    qInfo().noquote() << "startPackageAndExit" << package->packageName() << " Thread: " << QThread::currentThreadId();
    if (m_diskAccessFailed || !m_installationManager)
        return false;
    const QString executable = m_installationManager->getPackageExecutable(package);
    QStringList parameters = m_installationManager->getPackageExecutableParameters(package);
    if (package->isPatchedDuringThisLauncherExecution())
        parameters.append(PACKAGE_IS_UP_TO_DATE);
    if (executable.isEmpty()) {
        qWarning().noquote() << "startPackageAndExit:" << package->packageName() << "names no executable";
        return false;
    }
    const QString refusal = refusalOfExecutable(package, executable);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "startPackageAndExit: not starting" << executable << "-" << refusal;
        return false;
    }

    // Whether this user can run it, whatever its mode shows: a games partition shows
    // modes of its own, and a noexec mount runs nothing. Either fails as a start would,
    // with the reason.
    if (::access(QFile::encodeName(executable).constData(), X_OK) != 0) {
        const int error = errno;
        qWarning().noquote() << "startPackageAndExit: the client cannot be run:" << executable << "-"
                             << QString::fromLocal8Bit(std::strerror(error));
        exit(1);
        return true;
    }
    // The parameters go to the client as they are, one argument each, never through a shell.
    const QString workingDirectory = QFileInfo(executable).absoluteDir().absolutePath();
    if (!QProcess::startDetached(executable, parameters, workingDirectory)) {
        qWarning().noquote() << "startPackageAndExit: the client could not be started:" << executable;
        exit(1);
        return true;
    }
    showWaitSplashScreenAndWaitForClientToStart();
    return true;
}

void TLauncherApplication::showWaitSplashScreenAndWaitForClientToStart()
{
    m_clientStartStopwatch.start();
    m_launchCheckTimer.start();
    // Closing the last window ends the event loop with 0 on its next turn.
    if (m_mainWindow)
        m_mainWindow->close();
}

void TLauncherApplication::showUserInterface()
{
    if (!m_mainWindow) {
        const std::shared_ptr<TLauncherConfigurationReader>& configuration = m_configurationHandler->getMainConfiguration();
        const std::vector<std::shared_ptr<TPackage>> packages
            = configuration ? configuration->packagesFilteredByLocalArchitectureAndOS() : std::vector<std::shared_ptr<TPackage>>();
        // Building the window sends its funnel event.
        m_mainWindow = std::make_unique<TLauncherMainWindow>(
            packages, *m_installationManager, configuration && configuration->showPackageNames(), m_downloadPool, m_cdnTrace, configuration);
        TLauncherMainWindow* window = m_mainWindow.get();
        m_configurationHandler->loadHintAreaData();
        connect(m_configurationHandler.get(), &TLauncherConfigurationHandler::hintsAreaDataReceived, window, &TLauncherMainWindow::setHints);
        connect(window, &TLauncherMainWindow::defaultChanged, this,
            [this](const std::shared_ptr<TPackage>& package, bool checked) { onDefaultClientChangedFromUI(package, checked); });
        connect(window, &TLauncherMainWindow::clientPackageButtonClicked, this,
            [this](const std::shared_ptr<TPackage>& package) { onClientStartOrInstallTriggeredFromUI(package); });
        connect(window, &TLauncherMainWindow::clientPackageVerifyButtonClicked, this,
            [this](const std::shared_ptr<TPackage>& package) { onClientVerifyTriggeredFromUI(package); });
    }
    m_mainWindow->show();
    m_mainWindow->raiseVisibleMessageBox();
    qInfo() << "showUserInterface" << " Thread: " << QThread::currentThreadId();
}

void TLauncherApplication::onDefaultClientChangedFromUI(const std::shared_ptr<TPackage>& package, bool checked)
{
    runGuarded([&] {
        if (m_installationManager)
            m_installationManager->setDefaultPackage(checked ? package : nullptr);
    });
}

void TLauncherApplication::onClientStartOrInstallTriggeredFromUI(const std::shared_ptr<TPackage>& package)
{
    qInfo().noquote() << "onClientStartOrInstallTriggeredFromUI " << package->packageName() << " Thread: " << QThread::currentThreadId();
    runGuarded([&] {
        if (!m_installationManager)
            return;
        switch (package->localPackageStatus()) {
        case EPackageStatus::UpToDate:
            if (!startPackageAndExit(package))
                qWarning().noquote() << "the client" << package->packageName() << "was not started";
            break;
        case EPackageStatus::NotInstalled:
        case EPackageStatus::PartiallyInstalled:
        case EPackageStatus::UpdateRequired:
            m_installationManager->installOrUpdatePackage(package);
            break;
        case EPackageStatus::Unknown:
            break;
        }
    });
}

void TLauncherApplication::onClientVerifyTriggeredFromUI(const std::shared_ptr<TPackage>& package)
{
    qInfo().noquote() << "onClientVerifyTriggeredFromUI " << package->packageName() << " Thread: " << QThread::currentThreadId();
    runGuarded([&] {
        if (m_installationManager && package->localPackageStatus() == EPackageStatus::UpToDate)
            m_installationManager->verifyPackage(package);
    });
}

void TLauncherApplication::sendFunnelEvent(QString step, QString firstTimeKey)
{
    QSettings settings;
    QString identifier = settings.value(m_funnelIdentifierKey).toString();
    if (!settings.contains(m_funnelIdentifierKey) || identifier.isEmpty()) {
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings.setValue(m_funnelIdentifierKey, identifier);
    }
    const bool first = settings.value(firstTimeKey, true).toBool();
    // Stored before the post: a lost first event is not sent as a first event again.
    if (first)
        settings.setValue(firstTimeKey, false);
    settings.sync();

    const QByteArray body = QJsonDocument(QJsonObject {{"step", step}, {"first", first}, {"id", identifier}}).toJson();
    const std::shared_ptr<TLauncherConfigurationReader>& configuration = m_configurationHandler->getMainConfiguration();
    const QUrl address = configuration ? configuration->funnelUrl() : QUrl();
    qInfo().noquote() << "sendFunnelEvent" << step << (first ? "first" : "again") << address.toString();
    // Nothing waits for the answer, except the end of the process.
    m_funnelPosts.post(address, body);
}

void TLauncherApplication::showWaitSplashScreen(ESplashScreenImage image)
{
    showSplashScreen(image, std::make_unique<QSplashScreen>(QPixmap(splashImagePath(image))));
}

void TLauncherApplication::showSplashScreen(ESplashScreenImage image, std::unique_ptr<QSplashScreen> splash)
{
    if (m_splashScreensEnded)
        return;
    qInfo().noquote() << "showWaitSplashScreen" << splashImagePath(image) << " Thread: " << QThread::currentThreadId();
    // Stopped first: a logo due while the events below are processed would replace this splash.
    m_waitTimer.stop();
    if (m_splashScreen) {
        m_splashScreen->close();
        processEvents();
        // The events may have brought the decision or a failure.
        if (m_splashScreensEnded)
            return;
    }
    m_splashScreen = std::move(splash);
    // Replacing the logo by the updating image closes the only window there is, which
    // must not end the launcher in the middle of its start.
    m_splashScreen->setAttribute(Qt::WA_QuitOnClose, false);
    m_splashScreen->show();
    processEvents();
}

void TLauncherApplication::hideWaitSplashScreen()
{
    m_waitTimer.stop();
    if (m_splashScreen)
        m_splashScreen->hide();
}

void TLauncherApplication::endSplashScreens()
{
    m_splashScreensEnded = true;
    hideWaitSplashScreen();
}

void TLauncherApplication::submitSystemSurvey()
{
    const std::shared_ptr<TLauncherConfigurationReader>& configuration = m_configurationHandler->getMainConfiguration();
    if (!configuration || !systemsurvey::TSystemSurveyUploader::isSurveyAddress(configuration->hardwareSurveyUrl()))
        return;
    const QUrl url = configuration->hardwareSurveyUrl();
    auto retriever = std::make_shared<systemsurvey::TSystemSurveyValueRetriever>();
    auto creator = std::make_shared<systemsurvey::TSystemSurveyCreator>(retriever);
    auto converter = std::make_shared<systemsurvey::TSystemSurveyToJsonConverter>();
    auto documentCreator = std::make_shared<systemsurvey::TSystemSurveyAsJsonDocumentCreator>(creator, converter);
    auto sender = std::make_shared<::shared::TJsonDocumentHttpPostSender>(nullptr, documentDeadline(SURVEY_ANSWER_DEADLINE));
    // Replacing an earlier uploader abandons its post if that is still under way.
    m_systemSurveyUploader = std::make_unique<systemsurvey::TSystemSurveyUploader>(url, documentCreator, sender, nullptr);
    m_systemSurveyUploader->requestsSystemSurveyAndUploadToServer();
}

void TLauncherApplication::showModalMessageBox(
    QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButton button, QWidget* parent)
{
    logMessageBox(title, text);
    QMessageBox box(icon, title, text, button, parent);
    box.setDefaultButton(QMessageBox::NoButton);
    // What follows a box is decided here, never by its closing being that of the last window.
    box.setAttribute(Qt::WA_QuitOnClose, false);
    execMessageBox(box, button);
}

}
