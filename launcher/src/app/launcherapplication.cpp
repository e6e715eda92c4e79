#include "app/launcherapplication.h"

#include "engine/configuration/launcherconfigurationhandler.h"
#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "shared/net/downloadpool.h"
#include "shared/net/jsondocumenthttppostsender.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "shared/system/translationmanager.h"
#include "systemsurvey/retrievers/systemsurveyvalueretriever.h"
#include "systemsurvey/upload/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/upload/systemsurveycreator.h"
#include "systemsurvey/upload/systemsurveytojsonconverter.h"
#include "systemsurvey/upload/systemsurveyuploader.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>

#include <stdexcept>

namespace korva::launcher {

TLauncherApplication* TLauncherApplication::Instance = nullptr;

namespace {

const char* const CLOSE_MESSAGE_BOXES_VARIABLE = "QUILLON_LAUNCHER_TEST_CLOSE_MESSAGE_BOXES";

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
          std::make_shared<::shared::QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()), nullptr, true))
    , m_filesystemHelper(std::make_shared<TLauncherFilesystemHelper>())
    , m_translationManager(std::make_shared<korva::shared::TTranslationManager>())
    , m_configurationHandler(std::make_unique<TLauncherConfigurationHandler>(m_downloadPool, m_filesystemHelper))
    , m_funnelIdentifierKey(QStringLiteral("FunnelUuid"))
{
    Instance = this;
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
    connect(handler, &TLauncherConfigurationHandler::mainConfigurationLoaded, this, [this] { onMainConfigurationLoaded(); });
    connect(handler, &TLauncherConfigurationHandler::mainConfigurationDownloadFailed, this, [this] { onMainConfigurationFailedToLoad(); });
    connect(handler, &TLauncherConfigurationHandler::diskAccessFailed, this, [this](QString message) { onDiskAccessFailed(message); });
    connect(handler, &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished, this, [this] { onPackageConfigurationsLoaded(); });

    m_commandLine.parseCommandLineArguments(QCoreApplication::arguments());
}

TLauncherApplication::~TLauncherApplication() = default;

const TCommandLineInterpreter& TLauncherApplication::commandLine() const
{
    return m_commandLine;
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
    try {
        onLauncherReadyForAction();
    } catch (const std::runtime_error& error) {
        onDiskAccessFailed(QString::fromLatin1(error.what()));
    }
}

void TLauncherApplication::onMainConfigurationFailedToLoad()
{
    hideWaitSplashScreen();
    showModalMessageBox(QMessageBox::Information, QStringLiteral("Quillon Online cannot be started"),
        QStringLiteral("Quillon Online is currently down for maintenance. Please try again later."), QMessageBox::Close);
    exit(1);
}

void TLauncherApplication::onDiskAccessFailed(QString ErrorMessage)
{
    hideWaitSplashScreen();
    showModalMessageBox(QMessageBox::Critical, QStringLiteral("Quillon Online cannot start"),
        QStringLiteral("A critical error occurred while accessing a file:\n") + ErrorMessage + QStringLiteral("\nPlease reinstall Launcher."),
        QMessageBox::Ok);
    exit(1);
}

void TLauncherApplication::onLauncherReadyForAction()
{
    qInfo() << "onLauncherReadyForAction" << " Thread: " << QThread::currentThreadId();
    hideWaitSplashScreen();
}

void TLauncherApplication::showWaitSplashScreen(ESplashScreenImage image)
{
    qInfo().noquote() << "showWaitSplashScreen" << splashImagePath(image) << " Thread: " << QThread::currentThreadId();
    if (m_splashScreen) {
        m_splashScreen->close();
        processEvents();
    }
    m_splashScreen = std::make_unique<QSplashScreen>(QPixmap(splashImagePath(image)));
    m_splashScreen->show();
    processEvents();
    m_waitTimer.stop();
}

void TLauncherApplication::hideWaitSplashScreen()
{
    m_waitTimer.stop();
    if (m_splashScreen)
        m_splashScreen->hide();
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
    auto sender = std::make_shared<::shared::TJsonDocumentHttpPostSender>(nullptr);
    // Replacing an earlier uploader abandons its post if that is still under way.
    m_systemSurveyUploader = std::make_unique<systemsurvey::TSystemSurveyUploader>(url, documentCreator, sender, nullptr);
    m_systemSurveyUploader->requestsSystemSurveyAndUploadToServer();
}

void TLauncherApplication::showModalMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButton button)
{
    qInfo().noquote() << "message box:" << title << "|" << text;
    QMessageBox box(icon, title, text, button);
    box.setDefaultButton(QMessageBox::NoButton);
    if (qEnvironmentVariableIsSet(CLOSE_MESSAGE_BOXES_VARIABLE))
        QTimer::singleShot(0, &box, [&box, button] { box.done(button); });
    box.exec();
}

}
