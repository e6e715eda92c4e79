#include "app/window/launchermainwindow.h"

#include "app/launcherapplication.h"
#include "app/messageboxes.h"
#include "app/window/clientpackagelayoutitem.h"
#include "app/window/cloudflarecdntrace.h"
#include "engine/configuration/launchersettings.h"
#include "engine/installation/installationmanager.h"
#include "engine/installation/packageinstallation.h"
#include "engine/package/package.h"
#include "shared/net/downloadpool.h"

#include <QDate>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

namespace korva::launcher {

namespace {

const QString WINDOW_TITLE = QStringLiteral("Quillon Online");
const int WINDOW_WIDTH = 800;
const int WINDOW_MINIMUM_HEIGHT = 450;
const int WINDOW_MAXIMUM_HEIGHT = 600;
const Qt::WindowFlags WINDOW_FLAGS = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
    | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
// The background (850 x 450) is stretched to the window's width into its bottom 450 pixels.
const QString WINDOW_STYLE = QStringLiteral(
    "QMainWindow { border-image: url(:/images/launcher/BackgroundImage.jpg) 0 0 450 0;"
    " border-top: 0px transparent; border-left: 0px transparent; border-right: 0px transparent;"
    " border-bottom: 450px transparent; }");

const int GRID_COLUMNS = 4;
const int TOP_SPACING = 11;
const int NO_PACKAGE_SPACING = 300;
const int TILES_TO_HINTS_SPACING = 6;
const int BOTTOM_SPACING = -14;
const QSize HINT_SPACER_SIZE(700, 84);
const int HINT_GROUP_MINIMUM_WIDTH = 780;
const int HINT_GROUP_MAXIMUM_WIDTH = 790;
const int HINT_GROUP_TOP_SPACING = 8;
const int LOGO_TO_ABOUT_SPACING = -22;
const int ABOUT_TO_SOCIAL_SPACING = -34;
const int HINT_GROUP_BOTTOM_SPACING = 8;
// %1 is the width of the frame's border slices.
const QString HINT_GROUP_STYLE_TEMPLATE = QStringLiteral(
    "QGroupBox { border: %1px solid transparent;"
    " border-image: url(:/images/launcher/hint-background.png) %1 %1 0 %1 repeat;"
    " background-attachment: fixed;"
    " font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 11px; font-weight: bold; color: #DADABC; }"
    "QGroupBox::title { color: #DADABC; margin-top: 2px; background-color: transparent; }");
const int HINT_GROUP_BORDER = 5;

const QString VERSION_STYLE = QStringLiteral(
    "QLabel { font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 11px; font-weight: bold; color: #DADABC; }");

// Product addresses.
const QString MAKER_ADDRESS = QStringLiteral("https://www.brennik.example/");
const QString TWITTER_ADDRESS = QStringLiteral("https://twitter.brennik.example/");
const QString DISCORD_ADDRESS = QStringLiteral("https://discord.brennik.example/invite");
const QString LICENCE_ADDRESS = QStringLiteral("https://www.gnu.org/licenses/lgpl-3.0.html");
const QString TOOLKIT_SOURCE_ADDRESS = QStringLiteral("https://code.qt.io/cgit/qt/qtbase.git/");
const QString FIRST_YEAR = QStringLiteral("2002");

const QString MAKER_LOGO = QStringLiteral(":/images/launcher/BrennikLogo.png");
const QString TWITTER_IMAGE = QStringLiteral(":/images/launcher/Twitter.png");
const QString DISCORD_IMAGE = QStringLiteral(":/images/launcher/Discord.png");
const QString ABOUT_IMAGE = QStringLiteral(":/images/launcher/icircle.png");
const QString TWITTER_TOOLTIP = QStringLiteral("Follow us on Twitter");
const QString DISCORD_TOOLTIP = QStringLiteral("Follow us on Discord");
const QString ABOUT_LINK = QStringLiteral("about");
const QString ABOUT_TOOLTIP = QStringLiteral("About");

const QString STARTED_STEP = QStringLiteral("launcher_started");
const QString STARTED_FIRST_TIME_KEY = QStringLiteral("FunnelStartedFirst");

const QString CONNECTION_PROBLEM_TITLE = QStringLiteral("Connection problem");
const QString CONNECTION_PROBLEM_TEXT = QStringLiteral("Could not connect to the update service.\n\nPlease try again later.\n");
const QString DOWNLOAD_FAILED_TITLE = QStringLiteral("Download failed");
const QString DOWNLOAD_FAILED_TEXT = QStringLiteral(
    "The installation of %1 failed.\n\nNot all files necessary could be downloaded. Please try again later.\n\n"
    "Diagnostic information: %2");
const QString DIAGNOSTICS_LOADING = QStringLiteral("Loading, please wait...");
const QString DIAGNOSTICS_FAILED = QStringLiteral("Failed to obtain information.");
const QString INSTALLATION_FAILED_TITLE = QStringLiteral("Installation failed");
const QString DISK_SPACE_TEXT = QStringLiteral(
    "The installation of %1 failed.\n\n"
    "Make sure you have enough free disk space and the application isn't currently running, then try again.");
const QString VERIFICATION_TEXT = QStringLiteral("The installation of %1 failed.\n\nVerification of game data failed!");

}

TLauncherMainWindow::TLauncherMainWindow(const std::vector<std::shared_ptr<TPackage>>& packages,
    const TInstallationManager& installationManager, bool showPackageNames, std::shared_ptr<::shared::TDownloadPool> pool,
    std::shared_ptr<TCloudflareCdnTrace> cdnTrace, std::shared_ptr<TLauncherConfigurationReader> configuration)
    : TDraggableMainWindow(nullptr)
    , m_configuration(std::move(configuration))
    , m_pool(std::move(pool))
    , m_cdnTrace(std::move(cdnTrace))
{
    setWindowTitle(WINDOW_TITLE);
    setWindowFlags(WINDOW_FLAGS);

    setFixedWidth(WINDOW_WIDTH);
    setMaximumHeight(WINDOW_MAXIMUM_HEIGHT);
    setMinimumHeight(WINDOW_MINIMUM_HEIGHT);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);

    // The default screen's own origin is not added.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        move((geometry.width() - width()) / 2, (geometry.height() - height()) / 2);
    }

    setStyleSheet(WINDOW_STYLE);

    auto* central = new QWidget;
    setCentralWidget(central);

    auto* tileRow = new QHBoxLayout;
    auto* grid = new QGridLayout;
    tileRow->addStretch(1);
    tileRow->addLayout(grid, 2);
    tileRow->addStretch(1);

    int row = 0;
    int column = 0;
    for (const std::shared_ptr<TPackage>& package : packages) {
        auto* tile = new TClientPackageLayoutItem(package, showPackageNames);
        m_tiles[package->packageIdentifier()] = tile;
        // Before the connection: the initial marks are no user action.
        tile->setDefaultClientPackage(package->isDefaultPackage());
        grid->addItem(tile, row, column, 1, 1);
        connect(tile, &TClientPackageLayoutItem::defaultChanged, this, &TLauncherMainWindow::onDefaultClientPackageCheckboxChanged);
        connect(tile, &TClientPackageLayoutItem::buttonClicked, this, &TLauncherMainWindow::clientPackageButtonClicked);
        connect(tile, &TClientPackageLayoutItem::verifyButtonClicked, this, &TLauncherMainWindow::clientPackageVerifyButtonClicked);
        if (++column == GRID_COLUMNS) {
            column = 0;
            ++row;
        }
    }

    auto* aboutRow = new QHBoxLayout;
    aboutRow->addStretch(0);
    aboutRow->addWidget(createAboutDialogLabel());
    aboutRow->addWidget(createLauncherVersion());

    auto* socialRow = new QHBoxLayout;
    socialRow->addStretch();
    socialRow->addWidget(createLinkedLabel(TWITTER_IMAGE, TWITTER_ADDRESS, TWITTER_TOOLTIP));
    socialRow->addWidget(createLinkedLabel(DISCORD_IMAGE, DISCORD_ADDRESS, DISCORD_TOOLTIP));
    socialRow->addStretch();

    m_hintSpacer = new QSpacerItem(HINT_SPACER_SIZE.width(), HINT_SPACER_SIZE.height(), QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_mainLayout = new QVBoxLayout;
    m_mainLayout->addSpacing(TOP_SPACING);
    m_mainLayout->addLayout(tileRow);
    if (packages.empty()) {
        m_mainLayout->addSpacing(NO_PACKAGE_SPACING);
        showPackageDownloadErrorMessage();
    }
    m_mainLayout->addSpacing(TILES_TO_HINTS_SPACING);
    m_mainLayout->addItem(m_hintSpacer);
    m_mainLayout->addWidget(createHintArea(), 0, Qt::AlignHCenter);
    m_mainLayout->addSpacing(BOTTOM_SPACING);

    // The negative spacings lay the about row at the right end of the logo's line and
    // the social row just under it.
    auto* hintLayout = qobject_cast<QVBoxLayout*>(m_hintGroupBox->layout());
    hintLayout->addSpacing(HINT_GROUP_TOP_SPACING);
    hintLayout->addWidget(createBrennikLabel(), 0, Qt::AlignLeft);
    hintLayout->addSpacing(LOGO_TO_ABOUT_SPACING);
    hintLayout->addLayout(aboutRow);
    hintLayout->addSpacing(ABOUT_TO_SOCIAL_SPACING);
    hintLayout->addLayout(socialRow);
    hintLayout->addSpacing(HINT_GROUP_BOTTOM_SPACING);

    // Setting the layout makes the tiles' widgets children of the window.
    central->setLayout(m_mainLayout);

    connect(&installationManager, &TInstallationManager::installationOrUpdateStarted, this,
        &TLauncherMainWindow::onInstallationOrUpdateStarted);
    connect(&installationManager, &TInstallationManager::installationOrUpdateFinished, this,
        &TLauncherMainWindow::onInstallationOrUpdateFinished);

    const std::shared_ptr<TPackage> defaultPackage = installationManager.getDefaultPackage();
    defaultPackageId = defaultPackage ? defaultPackage->packageIdentifier() : -1;

    // A window without the launcher's application object (a widget test) sends nothing.
    if (TLauncherApplication::Instance)
        TLauncherApplication::Instance->sendFunnelEvent(STARTED_STEP, STARTED_FIRST_TIME_KEY);
}

TLauncherMainWindow::~TLauncherMainWindow() = default;

QLabel* TLauncherMainWindow::createLauncherVersion()
{
    auto* label = new QLabel(QStringLiteral("v") + LAUNCHER_VERSION, this);
    label->setStyleSheet(VERSION_STYLE);
    return label;
}

QLabel* TLauncherMainWindow::createLinkedLabel(QString image, QString link, QString toolTip)
{
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<a href=\"%1\"><img src=\"%2\"></a>").arg(link.toHtmlEscaped(), image.toHtmlEscaped()));
    label->setToolTip(toolTip);
    label->setOpenExternalLinks(true);
    return label;
}

QLabel* TLauncherMainWindow::createBrennikLabel()
{
    return createLinkedLabel(MAKER_LOGO, MAKER_ADDRESS, MAKER_ADDRESS);
}

QLabel* TLauncherMainWindow::createAboutDialogLabel()
{
    QLabel* label = createLinkedLabel(ABOUT_IMAGE, ABOUT_LINK, ABOUT_TOOLTIP);
    // A click opens the about box, not a browser.
    label->setOpenExternalLinks(false);
    connect(label, &QLabel::linkActivated, this, &TLauncherMainWindow::onAboutDialogRequested);
    return label;
}

QGroupBox* TLauncherMainWindow::createHintArea()
{
    m_hintGroupBox = new QGroupBox(this);
    m_hintGroupBox->setTitle(QString());
    m_hintGroupBox->setAlignment(Qt::AlignHCenter);
    m_hintGroupBox->setStyleSheet(HINT_GROUP_STYLE_TEMPLATE.arg(HINT_GROUP_BORDER));
    m_hintGroupBox->setMinimumWidth(HINT_GROUP_MINIMUM_WIDTH);
    m_hintGroupBox->setMaximumWidth(HINT_GROUP_MAXIMUM_WIDTH);
    m_hintGroupBox->setLayout(new QVBoxLayout);
    m_hintGroupBox->show();
    return m_hintGroupBox;
}

void TLauncherMainWindow::onDefaultClientPackageCheckboxChanged(const std::shared_ptr<TPackage>& pPackage, bool IsDefault)
{
    const int identifier = pPackage->packageIdentifier();
    // The previous default tile's own notification, re-entering from checkDefaultTile.
    if (IsDefault == (identifier == defaultPackageId))
        return;
    checkDefaultTile(identifier, IsDefault);
    emit defaultChanged(pPackage, IsDefault);
}

void TLauncherMainWindow::setDefault(const std::shared_ptr<TPackage>& pPackage, bool IsDefault)
{
    checkDefaultTile(pPackage->packageIdentifier(), IsDefault);
}

void TLauncherMainWindow::checkDefaultTile(int identifier, bool IsDefault)
{
    defaultPackageId = IsDefault ? identifier : -1;
    for (const auto& [tileIdentifier, tile] : m_tiles)
        tile->setDefaultClientPackage(tileIdentifier == identifier && IsDefault);
}

TClientPackageLayoutItem* TLauncherMainWindow::tileOf(const TPackageInstallation& run) const
{
    const auto tile = m_tiles.find(run.packageBeingInstalled()->packageIdentifier());
    if (tile != m_tiles.end())
        return tile->second;
    qWarning() << "no tile for the run of package " << run.packageBeingInstalled()->packageName() << " Thread: "
               << QThread::currentThreadId();
    return nullptr;
}

void TLauncherMainWindow::onInstallationOrUpdateStarted(const TPackageInstallation& InstallationInProgress)
{
    if (TClientPackageLayoutItem* tile = tileOf(InstallationInProgress))
        tile->onInstallationOrUpdateStarted(InstallationInProgress);
}

void TLauncherMainWindow::onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress)
{
    const QString& packageName = InstallationInProgress.packageBeingInstalled()->packageName();
    const EPackageDownloaderError reason = InstallationInProgress.installationErrorReason();
    qInfo() << "onInstallationOrUpdateFinished package: " << packageName << " error reason: " << static_cast<int>(reason)
            << " Thread: " << QThread::currentThreadId();
    TClientPackageLayoutItem* tile = tileOf(InstallationInProgress);
    if (!tile)
        return;
    tile->onInstallationOrUpdateFinished(InstallationInProgress);
    switch (reason) {
    case EPackageDownloaderError::DownloadFailed:
        showDownloadErrorMessage(packageName);
        break;
    case EPackageDownloaderError::SavingFailed:
        showInstallationFailedMessage(DISK_SPACE_TEXT.arg(packageName));
        break;
    case EPackageDownloaderError::VerificationFailed:
        showInstallationFailedMessage(VERIFICATION_TEXT.arg(packageName));
        break;
    default:
        break;
    }
}

void TLauncherMainWindow::onAboutDialogRequested(const QString&)
{
    QMessageBox box(this);
    const QString title = qtTrId("launcher.about.title");
    const QString text = qtTrId("launcher.about.text")
                             .arg(FIRST_YEAR, QString::number(QDate::currentDate().year()), LICENCE_ADDRESS, LICENCE_ADDRESS,
                                 TOOLKIT_SOURCE_ADDRESS, TOOLKIT_SOURCE_ADDRESS);
    box.setWindowTitle(title);
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    box.setText(text);
    logMessageBox(title, text);
    execMessageBox(box, QMessageBox::Ok);
}

QMessageBox* TLauncherMainWindow::sharedMessageBox()
{
    if (!m_messageBox) {
        m_messageBox = new QMessageBox(this);
        m_messageBox->setIcon(QMessageBox::Critical);
        // Package names and trace values come from the network.
        m_messageBox->setTextFormat(Qt::PlainText);
        // Each new message replaces the one on display; the window stays usable.
        m_messageBox->setWindowModality(Qt::NonModal);
    }
    return m_messageBox;
}

void TLauncherMainWindow::showSharedMessage(const QString& title, const QString& text)
{
    QMessageBox* box = sharedMessageBox();
    box->setWindowTitle(title);
    box->setText(text);
    box->setIcon(QMessageBox::Critical);
    logMessageBox(title, text);
    box->show();
}

void TLauncherMainWindow::showPackageDownloadErrorMessage()
{
    m_messageBoxShowsDownloadFailure = false;
    showSharedMessage(CONNECTION_PROBLEM_TITLE, CONNECTION_PROBLEM_TEXT);
}

void TLauncherMainWindow::showDownloadErrorMessage(const QString& packageName)
{
    sharedMessageBox();
    QString diagnostics;
    if (!m_cdnTrace->isFinished() && !m_cdnTrace->isFailed()) {
        // An invalid address fails inside this call, before the refresh is connected.
        m_cdnTrace->startReceivingTraceOutput();
        connect(m_cdnTrace.get(), &TCloudflareCdnTrace::diagnosticsTraceReceived, this,
            &TLauncherMainWindow::onDiagnosticsTraceReceived);
        diagnostics = DIAGNOSTICS_LOADING;
    }
    if (m_cdnTrace->isFinished())
        diagnostics = m_cdnTrace->traceOutput().diagnosticSummary();
    else if (m_cdnTrace->isFailed())
        diagnostics = DIAGNOSTICS_FAILED;

    m_downloadFailurePackageName = packageName;
    m_messageBoxShowsDownloadFailure = true;
    // One pass, so that a "%2" inside the package name stays as it is.
    showSharedMessage(DOWNLOAD_FAILED_TITLE, DOWNLOAD_FAILED_TEXT.arg(packageName, diagnostics));
}

void TLauncherMainWindow::onDiagnosticsTraceReceived()
{
    // The latest failure is the one on display; a box closed meanwhile stays closed.
    if (m_messageBox && m_messageBox->isVisible() && m_messageBoxShowsDownloadFailure)
        showDownloadErrorMessage(m_downloadFailurePackageName);
    // Runs once, however many failures connected it while the trace loaded.
    disconnect(m_cdnTrace.get(), &TCloudflareCdnTrace::diagnosticsTraceReceived, nullptr, nullptr);
}

void TLauncherMainWindow::showInstallationFailedMessage(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, INSTALLATION_FAILED_TITLE, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::NoButton);
    logMessageBox(INSTALLATION_FAILED_TITLE, text);
    execMessageBox(box, QMessageBox::Ok);
}

}
