/*
 * Builds the launcher's main window: a grid of package tiles, and a framed area holding three
 * banner slots, the maker's logo and the about and social links. Shared message boxes report
 * download and installation failures. The installation manager's start and finish signals are
 * routed by package identifier to a tile, and a finish error picks a message. Default marks flow
 * both ways: a tile's check box reaches onDefaultClientPackageCheckboxChanged, which re-marks all
 * tiles and emits defaultChanged, while setDefault only re-marks. Hints arrive later through
 * setHints or setHint. Both fetch pictures in nested event loops, so they guard against the window
 * being destroyed meanwhile.
 */
#include "app/window/launchermainwindow.h"

#include "app/launcherapplication.h"
#include "app/messageboxes.h"
#include "app/window/clientpackagelayoutitem.h"
#include "app/window/cloudflarecdntrace.h"
#include "app/window/hintpicture.h"
#include "app/window/networklink.h"
#include "app/window/networkrichtext.h"
#include "engine/configuration/launchersettings.h"
#include "engine/installation/installationmanager.h"
#include "engine/installation/packageinstallation.h"
#include "engine/package/package.h"
#include "shared/net/downloadpool.h"
#include "shared/system/testhook.h"
#include "shared/ui/clickablelabel.h"
#include "shared/ui/qtextbrowserwithnetwork.h"

#include <QDate>
#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPointer>
#include <QPolygonF>
#include <QRegion>
#include <QScreen>
#include <QSpacerItem>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace korva::launcher {

namespace {

const QString WINDOW_TITLE = QStringLiteral("Quillon Online");
const int WINDOW_WIDTH = 800;
const int WINDOW_MINIMUM_HEIGHT = 450;
const int WINDOW_MAXIMUM_HEIGHT = 600;
// The custom hint keeps only the title, minimise and close buttons, so there is no maximise button
// to fight the fixed width.
const Qt::WindowFlags WINDOW_FLAGS = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
    | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
// The background (850 x 450) is stretched to the window's width into its bottom 450
// pixels. A window that comes out taller (larger font metrics, a second row of tiles)
// shows the colour of the image's top edge above it, not the system's window colour.
const QString WINDOW_STYLE = QStringLiteral(
    "QMainWindow { background-color: #0e0a0f; border-image: url(:/images/launcher/BackgroundImage.jpg) 0 0 450 0;"
    " border-top: 0px transparent; border-left: 0px transparent; border-right: 0px transparent;"
    " border-bottom: 450px transparent; }");

// Tiles fill rows of four, so the fifth package starts row 1 at column 0.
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

// The banner slots, in the order of the window's slot fields.
const std::array<QString, 3> HINT_CATEGORIES {QStringLiteral("cat1"), QStringLiteral("cat2"), QStringLiteral("cat3")};
const int HINT_ROW_RIGHT_MARGIN = 44;
const QSize HINT_BROWSER_SIZE(280, 104);
const QSize HINT_WRAPPER_SIZE(276, 80);
const QSize HINT_HOVER_FRAME_SIZE(286, 84);
const QSize HINT_PICTURE_SIZE(290, 80);
const QRect HINT_CAPTION_GEOMETRY(0, 50, 280, 30);
const int FIRST_SLOT_CAPTION_PADDING = 10;
const int OTHER_SLOT_CAPTION_PADDING = 18;
const QString HINT_CAPTION_OPACITY = QStringLiteral("0.7");
// The single-hint slot.
const QSize SINGLE_HINT_PICTURE_SIZE(280, 104);
const QRect SINGLE_HINT_CAPTION_GEOMETRY(0, 74, 280, 30);
const QString SINGLE_HINT_CAPTION_OPACITY = QStringLiteral("0.5");
const QString SINGLE_HINT_CAPTION = QStringLiteral("News");
const QString DEFAULT_HINT_TITLE = QStringLiteral("Hint");

const QString HINT_LINK_STYLE = QStringLiteral("a { text-decoration: underline; color: #c0c0c0; }");
const QString HINT_BROWSER_STYLE = QStringLiteral(
    "QTextBrowser { font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 11px; font-weight: bold; color: #DADABC;"
    " border: none; }"
    "QScrollBar:vertical { width: 12px; margin: 12px 0px 12px 0px;"
    " background: url(:/images/launcher/scrollbar-texture-vertical.png); }"
    "QScrollBar::handle:vertical { border-image: url(:/images/launcher/scrollbar-handle-vertical.png) 6 6 6 6;"
    " border-width: 6px; min-height: 12px; }"
    "QScrollBar::sub-line:vertical { height: 12px; subcontrol-position: top; subcontrol-origin: margin;"
    " border-image: url(:/images/launcher/scrollbar-buttonup-up.png); }"
    "QScrollBar::sub-line:vertical:pressed { border-image: url(:/images/launcher/scrollbar-buttonup-down.png); }"
    "QScrollBar::add-line:vertical { height: 12px; subcontrol-position: bottom; subcontrol-origin: margin;"
    " border-image: url(:/images/launcher/scrollbar-buttondown-up.png); }"
    "QScrollBar::add-line:vertical:pressed { border-image: url(:/images/launcher/scrollbar-buttondown-down.png); }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
// %1 the left padding, %2 the opacity of the strip.
const QString HINT_CAPTION_STYLE = QStringLiteral(
    "QLabel { font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 11px; font-weight: bold; color: #DADABC;"
    " padding-left: %1px; background-color: rgba(50, 50, 50, %2); }");
const QString HINT_HOVER_STYLE = QStringLiteral(
    "QWidget:hover { background-color: #8ED838; }"
    "QWidget { background-color: transparent; }");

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

// The slot of a category, compared exactly; -1 for none.
int hintSlotOf(const QString& category)
{
    // "cat2" gives 1, while an unknown category or a different case such as "Cat2" gives -1.
    const auto found = std::find(HINT_CATEGORIES.begin(), HINT_CATEGORIES.end(), category);
    return found == HINT_CATEGORIES.end() ? -1 : int(found - HINT_CATEGORIES.begin());
}

// The slot's shape through its corners, clockwise from the top left; the slant is
// half the height.
QPainterPath slotOutline(const QWidget* widget, bool slantedLeft, bool slantedRight)
{
    // For an 80-pixel-high wrapper the slant is 40. A right slant pulls the bottom right corner in
    // from x = width to width - 40, and a left slant moves the top left corner to x = 40.
    const qreal width = widget->width();
    const qreal height = widget->height();
    const qreal slant = height / 2;
    QPainterPath path;
    path.moveTo(slantedLeft ? slant : 0, 0);
    path.lineTo(width, 0);
    path.lineTo(slantedRight ? width - slant : width, height);
    path.lineTo(0, height);
    path.closeSubpath();
    return path;
}

// With a left slant the mask takes the outline's 1-pixel stroke as well.
void setOutlineMask(QWidget* widget, const QPainterPath& outline, bool withStroke)
{
    QPolygonF polygon = outline.toFillPolygon();
    if (withStroke) {
        QPainterPathStroker stroker;
        stroker.setWidth(1);
        stroker.setJoinStyle(Qt::RoundJoin);
        polygon += stroker.createStroke(outline).toFillPolygon();
    }
    widget->setMask(QRegion(polygon.toPolygon(), Qt::OddEvenFill));
}

using THintMask = void (*)(QWidget*);
// Slot 0 slants its right edge, slot 1 both edges and slot 2 its left edge. Neighbouring slanted
// edges run parallel, so the slots fit together along the row.
const std::array<THintMask, 3> HINT_SLOT_MASKS {&TLauncherMainWindow::clipWidgetRight,
    &TLauncherMainWindow::clipWidgetLeftAndRight, &TLauncherMainWindow::clipWidgetLeft};

// Network text as a tooltip: escaped, so that it is no markup.
QString plainToolTip(const QString& text)
{
    // convertFromPlainText escapes entities and wraps the text in paragraph markup, so network
    // text cannot render as markup. An empty text gives no tooltip.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text);
}

void openHintUrl(const ::shared::THint& hint)
{
    openLinkFromNetwork(QUrl(hint.url));
}

void setCaptionText(QLabel* caption, const QString& text)
{
    // mightBeRichText is a heuristic: text that looks like markup goes through
    // resourceFreeRichText, and anything else is shown literally.
    if (Qt::mightBeRichText(text)) {
        caption->setTextFormat(Qt::RichText);
        caption->setText(resourceFreeRichText(text));
    } else {
        caption->setTextFormat(Qt::PlainText);
        caption->setText(text);
    }
}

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

    // The width is fixed at 800, while the height may grow with the content from 450 up to 600.
    setFixedWidth(WINDOW_WIDTH);
    setMaximumHeight(WINDOW_MAXIMUM_HEIGHT);
    setMinimumHeight(WINDOW_MINIMUM_HEIGHT);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);

    // The default screen's own origin is not added.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        // Centres with the size the window has at this point, at least 450 high, before any
        // content sets its final size.
        move((geometry.width() - width()) / 2, (geometry.height() - height()) / 2);
    }

    setStyleSheet(WINDOW_STYLE);

    auto* central = new QWidget;
    setCentralWidget(central);

    auto* tileRow = new QHBoxLayout;
    auto* grid = new QGridLayout;
    // The stretches on both sides keep the grid centred in the row.
    tileRow->addStretch(1);
    tileRow->addLayout(grid, 2);
    tileRow->addStretch(1);

    int row = 0;
    int column = 0;
    for (const std::shared_ptr<TPackage>& package : packages) {
        auto* tile = new TClientPackageLayoutItem(package, showPackageNames);
        // Tiles are keyed by package identifier. A second package with the same identifier
        // replaces the map entry, though both tiles stay in the grid.
        m_tiles[package->packageIdentifier()] = tile;
        // Before the connection: the initial marks are no user action.
        tile->setDefaultClientPackage(package->isDefaultPackage());
        grid->addItem(tile, row, column, 1, 1);
        connect(tile, &TClientPackageLayoutItem::defaultChanged, this, &TLauncherMainWindow::onDefaultClientPackageCheckboxChanged);
        connect(tile, &TClientPackageLayoutItem::buttonClicked, this, &TLauncherMainWindow::clientPackageButtonClicked);
        connect(tile, &TClientPackageLayoutItem::verifyButtonClicked, this, &TLauncherMainWindow::clientPackageVerifyButtonClicked);
        // With 4 columns the packages at index 0 to 3 fill row 0, and the one at index 4 starts
        // row 1.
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

    // 84 pixels is the height of one hover frame. The spacer keeps that height in the layout until
    // setHints shows a full banner row and deletes it.
    m_hintSpacer = new QSpacerItem(HINT_SPACER_SIZE.width(), HINT_SPACER_SIZE.height(), QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_mainLayout = new QVBoxLayout;
    m_mainLayout->addSpacing(TOP_SPACING);
    m_mainLayout->addLayout(tileRow);
    // With no packages, a tall gap stands in for the grid, and the connection problem box opens
    // from within the constructor.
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
    // -1 means no default. It has to stay in step with the tiles' check boxes, and
    // checkDefaultTile updates both together.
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
    // Both values are HTML-escaped, so a quote in them cannot end the attribute. The link opens in
    // the system's browser.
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
    // "about" is not an address. With external links off, linkActivated passes it to
    // onAboutDialogRequested, which ignores the text.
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

    m_hintRowLayout = new QHBoxLayout;
    m_hintRowLayout->setSpacing(0);
    // Each slot gets a browser inside a fixed-size wrapper, and the mask is set on the wrapper.
    // The browser is only the wrapper's child and sits in no layout.
    for (int slot = 0; slot < HINT_SLOTS; ++slot) {
        m_hintBrowsers[slot] = createHint(HINT_CATEGORIES[slot]);
        m_hintWrappers[slot] = createHintWrapper(m_hintBrowsers[slot]);
        HINT_SLOT_MASKS[slot](m_hintWrappers[slot]);
        m_hintRowLayout->addWidget(m_hintWrappers[slot]);
    }
    m_hintRowLayout->setContentsMargins(0, 0, HINT_ROW_RIGHT_MARGIN, 0);
    m_hintRowWidget = new QWidget(this);
    m_hintRowWidget->setLayout(m_hintRowLayout);
    // The row is not yet in the group's layout; setHints inserts it, and shows it only when all
    // three slots are filled.
    m_hintRowWidget->hide();

    m_hintGroupBox->setMinimumWidth(HINT_GROUP_MINIMUM_WIDTH);
    m_hintGroupBox->setMaximumWidth(HINT_GROUP_MAXIMUM_WIDTH);
    // The layout starts empty; the constructor adds the logo, about and social rows after this
    // returns.
    m_hintGroupBox->setLayout(new QVBoxLayout);
    m_hintGroupBox->show();
    return m_hintGroupBox;
}

::shared::QTextBrowserWithNetwork* TLauncherMainWindow::createHint(QString)
{
    // The pictures of a hint's text are hint pictures too: the same bound and deadline.
    const std::chrono::milliseconds deadline
        = ::shared::shortenedByTestHook(HINT_PICTURE_DEADLINE_VARIABLE, std::chrono::milliseconds(HINT_PICTURE_DEADLINE_MS));
    auto* browser = new ::shared::QTextBrowserWithNetwork(m_pool, MAXIMUM_HINT_PICTURE_BYTES, deadline, this);
    browser->setOpenExternalLinks(true);
    browser->setContextMenuPolicy(Qt::NoContextMenu);
    browser->setMinimumSize(HINT_BROWSER_SIZE);
    browser->setMaximumSize(HINT_BROWSER_SIZE);
    browser->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    browser->viewport()->setAutoFillBackground(true);
    browser->document()->setDefaultStyleSheet(HINT_LINK_STYLE);
    browser->setStyleSheet(HINT_BROWSER_STYLE);
    return browser;
}

QWidget* TLauncherMainWindow::createHintWrapper(QWidget* hint)
{
    auto* wrapper = new QWidget(this);
    wrapper->setMinimumSize(HINT_WRAPPER_SIZE);
    wrapper->setMaximumSize(HINT_WRAPPER_SIZE);
    wrapper->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The browser (280 x 104) is larger than its wrapper (276 x 80) and has no layout, so the
    // wrapper's bounds and mask clip it.
    hint->setParent(wrapper);
    return wrapper;
}

void TLauncherMainWindow::clipWidgetRight(QWidget* widget)
{
    setOutlineMask(widget, slotOutline(widget, false, true), false);
}

void TLauncherMainWindow::clipWidgetLeftAndRight(QWidget* widget)
{
    setOutlineMask(widget, slotOutline(widget, true, true), true);
}

void TLauncherMainWindow::clipWidgetLeft(QWidget* widget)
{
    setOutlineMask(widget, slotOutline(widget, true, false), true);
}

void TLauncherMainWindow::setHints(std::vector<::shared::THint> Hints)
{
    // The pictures are fetched in nested event loops, in which anything may happen.
    // Meanwhile the frame with its links stays as it is, and the row stays hidden
    // until its banners are built.
    const QPointer<TLauncherMainWindow> alive(this);
    // An empty list changes nothing except showing the group box.
    if (!Hints.empty()) {
        for (const ::shared::THint& hint : Hints) {
            // Hints of categories cat1, cat1 and cat3 fill slots 0 and 2 and skip the second cat1.
            // Slot 1 stays empty, so the row stays hidden.
            const int slot = hintSlotOf(hint.category);
            // A slot takes the first hint of its category: its wrapper has left the row
            // for the banner's hover frame, so a second banner could not take its place.
            if (slot < 0 || m_hintSlotFilled[slot])
                continue;
            // The slot is marked before the fetch, so a setHints that re-enters from the nested
            // loop skips this slot too.
            m_hintSlotFilled[slot] = true;
            createHintInParent(hint, m_hintWrappers[slot]);
            // The nested loop may have destroyed the window, and no member may be touched after
            // that.
            if (!alive)
                return;
            // The wrapper now sits in a hover frame. The frame gets the same slanted mask, so its
            // hover colour shows only inside the slot's shape.
            HINT_SLOT_MASKS[slot](m_hintWrappers[slot]->parentWidget());
        }
        auto* groupLayout = qobject_cast<QVBoxLayout*>(m_hintGroupBox->layout());
        // The row is inserted at the top only once, however often setHints runs.
        if (groupLayout->indexOf(m_hintRowWidget) < 0)
            groupLayout->insertWidget(0, m_hintRowWidget);
        groupLayout->setContentsMargins(0, 0, 0, 0);
        // The row is shown only when all three slots are full, and the spacer that held its place
        // is then deleted once. Otherwise the row stays hidden and the spacer keeps its height.
        if (std::all_of(m_hintSlotFilled.begin(), m_hintSlotFilled.end(), [](bool filled) { return filled; })) {
            m_hintRowWidget->show();
            if (m_hintSpacer) {
                m_mainLayout->removeItem(m_hintSpacer);
                delete m_hintSpacer;
                m_hintSpacer = nullptr;
            }
        } else {
            m_hintRowWidget->hide();
        }
    }
    m_hintGroupBox->show();
}

void TLauncherMainWindow::createHintInParent(const ::shared::THint& hint, QWidget* wrapper)
{
    const THintBanner banner = createHintBanner(hint, wrapper, HINT_PICTURE_SIZE);
    // A null caption means the wrapper was destroyed during the picture fetch.
    if (!banner.caption)
        return;
    setCaptionText(banner.caption, hint.richText);
    const int padding = wrapper == m_hintWrappers[0] ? FIRST_SLOT_CAPTION_PADDING : OTHER_SLOT_CAPTION_PADDING;
    // The arg calls are chained: 18 fills %1 first, then "0.7" fills the remaining %2, giving
    // "padding-left: 18px" and "rgba(50, 50, 50, 0.7)".
    banner.caption->setStyleSheet(HINT_CAPTION_STYLE.arg(padding).arg(HINT_CAPTION_OPACITY));
    banner.caption->setGeometry(HINT_CAPTION_GEOMETRY);

    auto* hoverFrame = new QWidget(this);
    hoverFrame->setMinimumSize(HINT_HOVER_FRAME_SIZE);
    hoverFrame->setMaximumSize(HINT_HOVER_FRAME_SIZE);
    hoverFrame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hoverFrame->setStyleSheet(HINT_HOVER_STYLE);
    auto* frameLayout = new QHBoxLayout(hoverFrame);
    frameLayout->setSpacing(0);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // replaceWidget returns the layout item that held the wrapper, and that item is deleted here.
    // Adding the wrapper to the frame's layout then makes it the frame's child.
    delete m_hintRowLayout->replaceWidget(wrapper, hoverFrame, Qt::FindChildrenRecursively);
    frameLayout->addWidget(wrapper);
    m_hintRowLayout->setAlignment(Qt::AlignCenter);
}

TLauncherMainWindow::THintBanner TLauncherMainWindow::createHintBanner(
    const ::shared::THint& hint, QWidget* wrapper, const QSize& pictureSize)
{
    // fetchHintPicture runs a nested loop. This guard notices if the wrapper is destroyed
    // meanwhile, and then nothing is built.
    const QPointer<QWidget> slotAlive(wrapper);
    const QPixmap picture = fetchHintPicture(hint.imageUrl, pictureSize);
    if (!slotAlive)
        return {};
    // The slot's placeholder browser gives way to the banner; deleteLater leaves its deletion to
    // the event loop.
    const auto slot = std::find(m_hintWrappers.begin(), m_hintWrappers.end(), wrapper);
    if (slot != m_hintWrappers.end() && m_hintBrowsers[size_t(slot - m_hintWrappers.begin())])
        m_hintBrowsers[size_t(slot - m_hintWrappers.begin())]->deleteLater();

    auto* pictureLabel = new ClickableLabel(this);
    pictureLabel->setParent(wrapper);
    pictureLabel->setMinimumSize(pictureSize);
    // Centred, so that the slot crops a wider picture equally on both sides; without a
    // picture the empty label keeps its minimum size and still takes the clicks.
    const QSize labelSize = picture.size().expandedTo(pictureSize);
    // A 290 x 80 picture in a 276 x 80 wrapper gives x = (276 - 290) / 2 = -7 and y = 0, so 7
    // pixels are cropped from each side.
    pictureLabel->setGeometry(QRect(QPoint((wrapper->width() - labelSize.width()) / 2, (wrapper->height() - labelSize.height()) / 2),
        labelSize));
    if (!picture.isNull())
        pictureLabel->setPixmap(picture.scaled(pictureLabel->size()));
    pictureLabel->setOpenExternalLinks(true);
    pictureLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    pictureLabel->setToolTip(plainToolTip(hint.url));
    pictureLabel->setCursor(Qt::PointingHandCursor);

    auto* caption = new ClickableLabel(wrapper);
    caption->setAlignment(Qt::AlignVCenter);
    caption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    caption->setToolTip(plainToolTip(hint.url));
    caption->setCursor(Qt::PointingHandCursor);
    // Links inside the text are not followed: the whole caption opens the hint's link.
    caption->setTextInteractionFlags(Qt::NoTextInteraction);

    // Both labels open the hint's link on a click. The lambda captures its own copy of the hint,
    // so it does not depend on the caller's list.
    for (ClickableLabel* label : {pictureLabel, caption}) {
        connect(label, &ClickableLabel::clicked, this, [hint] { openHintUrl(hint); });
        label->show();
    }
    // Both pointers are null only when the wrapper was destroyed; otherwise both are set.
    return {pictureLabel, caption};
}

void TLauncherMainWindow::setHint(const ::shared::THint& Hint)
{
    const QPointer<TLauncherMainWindow> alive(this);
    // Only the first call builds a banner, in slot 0 with the taller single-hint picture. Later
    // calls only update the group's visibility, its title and the window size.
    if (!m_hintSlotFilled[0]) {
        m_hintSlotFilled[0] = true;
        const THintBanner banner = createHintBanner(Hint, m_hintWrappers[0], SINGLE_HINT_PICTURE_SIZE);
        // banner.picture is null exactly when the wrapper was destroyed during the fetch.
        if (!alive || !banner.picture)
            return;
        connect(banner.picture, &QLabel::linkActivated, this, [Hint] { openHintUrl(Hint); });
        banner.caption->setTextFormat(Qt::PlainText);
        banner.caption->setText(SINGLE_HINT_CAPTION);
        banner.caption->setStyleSheet(HINT_CAPTION_STYLE.arg(FIRST_SLOT_CAPTION_PADDING).arg(SINGLE_HINT_CAPTION_OPACITY));
        banner.caption->setGeometry(SINGLE_HINT_CAPTION_GEOMETRY);
    }
    // A hint with blank text hides the whole group, including the logo and links laid out inside
    // it. An empty title falls back to the default title.
    m_hintGroupBox->setVisible(!Hint.richText.trimmed().isEmpty());
    m_hintGroupBox->setTitle(Hint.title.isEmpty() ? DEFAULT_HINT_TITLE : Hint.title);
    // adjustSize lets the window take the group's new height, within the 450 to 600 range.
    adjustSize();
}

void TLauncherMainWindow::onDefaultClientPackageCheckboxChanged(const std::shared_ptr<TPackage>& pPackage, bool IsDefault)
{
    const int identifier = pPackage->packageIdentifier();
    // The previous default tile's own notification, re-entering from checkDefaultTile.
    if (IsDefault == (identifier == defaultPackageId))
        return;
    // Checking package 7 while package 3 is the default sets defaultPackageId to 7 and unchecks
    // tile 3. Tile 3 then notifies (3, false), which the guard drops, so only (7, true) is
    // emitted.
    checkDefaultTile(identifier, IsDefault);
    emit defaultChanged(pPackage, IsDefault);
}

void TLauncherMainWindow::setDefault(const std::shared_ptr<TPackage>& pPackage, bool IsDefault)
{
    // Marks tiles without emitting defaultChanged. Each tile notification that this causes is
    // dropped by the guard in onDefaultClientPackageCheckboxChanged.
    checkDefaultTile(pPackage->packageIdentifier(), IsDefault);
}

void TLauncherMainWindow::checkDefaultTile(int identifier, bool IsDefault)
{
    // Unchecking any package clears the default to -1 and unchecks every tile, even if that
    // package was not the default.
    defaultPackageId = IsDefault ? identifier : -1;
    for (const auto& [tileIdentifier, tile] : m_tiles)
        tile->setDefaultClientPackage(tileIdentifier == identifier && IsDefault);
}

TClientPackageLayoutItem* TLauncherMainWindow::tileOf(const TPackageInstallation& run) const
{
    // For an unknown identifier it warns and returns null, and the callers then ignore the run.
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
    // The tile is updated first. A run without a tile shows no message, and errors other than
    // these three show none either.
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
    // All six placeholders are filled in one pass, so a "%" sequence inside one value is not
    // replaced again.
    const QString text = qtTrId("launcher.about.text")
                             .arg(FIRST_YEAR, QString::number(QDate::currentDate().year()), LICENCE_ADDRESS, LICENCE_ADDRESS,
                                 TOOLKIT_SOURCE_ADDRESS, TOOLKIT_SOURCE_ADDRESS);
    box.setWindowTitle(title);
    box.setIcon(QMessageBox::Information);
    // Rich text with links that can be used by mouse, unlike the shared box, which is plain text.
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    box.setText(text);
    logMessageBox(title, text);
    execMessageBox(box, QMessageBox::Ok);
}

QMessageBox* TLauncherMainWindow::sharedMessageBox()
{
    // Created lazily on first use as a child of the window, then reused by every later shared
    // message.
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
    // show, not exec: the call returns at once, and a later message rewrites this same box.
    box->show();
}

void TLauncherMainWindow::raiseVisibleMessageBox()
{
    // Some window managers focus a new window only once they have placed it, after the
    // requests of this call: once more then.
    m_raiseMessageBoxOnActivation = raiseMessageBox();
}

bool TLauncherMainWindow::raiseMessageBox()
{
    if (!m_messageBox || !m_messageBox->isVisible())
        return false;
    m_messageBox->raise();
    m_messageBox->activateWindow();
    return true;
}

void TLauncherMainWindow::changeEvent(QEvent* event)
{
    TDraggableMainWindow::changeEvent(event);
    // Only the first activation, so that the window stays usable beside the box.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && std::exchange(m_raiseMessageBoxOnActivation, false))
        raiseMessageBox();
}

void TLauncherMainWindow::showPackageDownloadErrorMessage()
{
    // This box is not a download failure, so a trace that arrives later must not overwrite it.
    m_messageBoxShowsDownloadFailure = false;
    showSharedMessage(CONNECTION_PROBLEM_TITLE, CONNECTION_PROBLEM_TEXT);
}

void TLauncherMainWindow::showDownloadErrorMessage(const QString& packageName)
{
    sharedMessageBox();
    QString diagnostics;
    // Starts the fetch only when the trace has neither arrived nor failed. While it is still
    // loading, start does nothing, another connection is added and the text stays at the loading
    // message.
    if (!m_cdnTrace->isFinished() && !m_cdnTrace->isFailed()) {
        // An invalid address fails inside this call, before the refresh is connected.
        m_cdnTrace->startReceivingTraceOutput();
        connect(m_cdnTrace.get(), &TCloudflareCdnTrace::diagnosticsTraceReceived, this,
            &TLauncherMainWindow::onDiagnosticsTraceReceived);
        diagnostics = DIAGNOSTICS_LOADING;
    }
    // Checked after the start, so a synchronous failure from an invalid address already shows the
    // failure text rather than the loading text.
    if (m_cdnTrace->isFinished())
        diagnostics = m_cdnTrace->traceOutput().diagnosticSummary();
    else if (m_cdnTrace->isFailed())
        diagnostics = DIAGNOSTICS_FAILED;

    // Kept for the refresh in onDiagnosticsTraceReceived, which rebuilds the text for the latest
    // package.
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
    // A box of its own, local to this call, separate from the shared box.
    QMessageBox box(QMessageBox::Critical, INSTALLATION_FAILED_TITLE, text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::NoButton);
    logMessageBox(INSTALLATION_FAILED_TITLE, text);
    execMessageBox(box, QMessageBox::Ok);
}

}
