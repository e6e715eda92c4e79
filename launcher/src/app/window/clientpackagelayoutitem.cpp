/*
 * Builds one package's tile in the launcher window: the logo on top and, in a styled frame below
 * it, a progress bar and a button that take turns in one place, then the name and version labels
 * and the default-client check box. The package's status picks the logo, the button's colour, icon
 * and context entries, and whether the check box shows; each status change refreshes them all.
 * During an installation, its scan, write, verification and download reports go through
 * showProgress, which puts a step or speed text in the bar and byte counts in the version label
 * until the finished call restores the version.
 */
#include "app/window/clientpackagelayoutitem.h"

#include "app/window/networklink.h"
#include "app/window/qcontextpushbutton.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/packagefiledownloader.h"
#include "engine/installation/packageinstallation.h"
#include "engine/package/package.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSizePolicy>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace korva::launcher {

namespace {

// Prefix of the built-in logo images; a logo's path is this prefix, a fixed stem, the word from
// logoWord, "_disabled" when the package is not up to date, and ".png".
const QString IMAGES = QStringLiteral(":/images/launcher/");
// The splash logo's size fixes the tile's image area (196 x 152).
const QString IMAGE_AREA_IMAGE = QStringLiteral(":/images/launcher/LauncherLogo_QT.png");
// The progress bar copies the button's size, so the two fill the same place in the frame.
const QSize BUTTON_SIZE(98, 40);
const int IMAGE_TO_FRAME_SPACING = 6;
const int BUTTON_TO_NAME_SPACING = 6;
// The bar's range during a measured run: done/total becomes 0..10000, so 1 of 3 reads 3333, finer
// than whole per cent and far inside int.
const int PROGRESS_SCALE = 10000;

// Shared text look, inserted as %1 into the label, progress bar and check box sheets.
const QString TEXT_STYLE = QStringLiteral(
    "font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 13px; font-weight: bold; color: #DADABC;");

const QString LABEL_STYLE = QStringLiteral("QLabel { %1 }").arg(TEXT_STYLE);

const QString PROGRESS_BAR_STYLE = QStringLiteral(
    "QProgressBar { border: 2px solid transparent; border-image: url(:/images/launcher/ProgressBar_BG.png); %1 text-align: center; }"
    "QProgressBar::chunk { border-image: url(:/images/launcher/ProgressBar.png); }")
                                       .arg(TEXT_STYLE);

const QString CHECK_BOX_STYLE = QStringLiteral(
    "QCheckBox { %1 }"
    "QCheckBox::indicator { width: 12px; height: 12px; }"
    "QCheckBox::indicator:unchecked { image: url(:/images/launcher/checkbox-unchecked.png); }"
    "QCheckBox::indicator:checked { image: url(:/images/launcher/checkbox-checked.png); }")
                                    .arg(TEXT_STYLE);

const QString FRAME_STYLE = QStringLiteral(
    "QGroupBox { border: 16px solid transparent;"
    " border-image: url(:/images/launcher/clientpackage-background.png) 16 16 16 16 repeat repeat;"
    " background-attachment: fixed;"
    " padding-top: -6px; padding-left: -2px; padding-bottom: -8px; padding-right: -2px; }");

// %1 colour, %2 action word.
const QString BUTTON_STYLE = QStringLiteral(
    "QPushButton { border: 4px solid transparent;"
    " border-image: url(:/images/launcher/Button_%1_idle.png) 4 4 4 4 repeat scale;"
    " image: url(:/images/launcher/Icon_%2.png); }"
    "QPushButton:hover { border: 4px solid transparent;"
    " border-image: url(:/images/launcher/Button_%1_hover.png) 4 4 4 4 repeat scale;"
    " image: url(:/images/launcher/Icon_%2.png); }"
    "QPushButton:pressed { border: 4px solid transparent;"
    " border-image: url(:/images/launcher/Button_%1_pressed.png) 4 4 4 4 repeat scale;"
    " image: url(:/images/launcher/Icon_%2.png);"
    " padding-top: 1px; padding-left: 1px; padding-bottom: -1px; padding-right: -1px; }"
    "QToolTip { border: 1px solid black; background: #c0c0c0; padding: 1px;"
    " font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: 11px; font-weight: bold; color: #3F3F3F; }");

const QString DEFAULT_CLIENT_TEXT = QStringLiteral("Default Client");
const QString SCANNING = QStringLiteral("Scanning...");
const QString WRITING = QStringLiteral("Writing...");
const QString VERIFYING = QStringLiteral("Verifying...");
const QString VERIFY = QStringLiteral("Verify");

// What one status shows on the button: the colour in the frame images' names, the action word used
// for the icon's name and the tooltip, and the entries passed to SetActions, whose
// contextTriggered the tile turns into verifyButtonClicked.
struct TButtonLook {
    QString colour;
    QString actionWord;
    QList<QString> contextEntries;
};

// Unknown gets a red button with an empty action word and no context entries. Each status not
// listed, UpToDate among them, gets the green Play look with a Verify entry.
TButtonLook buttonLook(EPackageStatus status)
{
    switch (status) {
    case EPackageStatus::Unknown:
        return {QStringLiteral("Red"), QString(), {}};
    case EPackageStatus::NotInstalled:
        return {QStringLiteral("Blue"), QStringLiteral("Download"), {}};
    case EPackageStatus::PartiallyInstalled:
    case EPackageStatus::UpdateRequired:
        return {QStringLiteral("Orange"), QStringLiteral("Update"), {}};
    default:
        return {QStringLiteral("Green"), QStringLiteral("Play"), {VERIFY}};
    }
}

// With no matching configuration, "QT". A first-generation client gets "Classic" whatever its
// variant; otherwise it gets the variant's word, and "QT" for any variant not listed.
QString logoWord(const TPackageConfigurationReader* configuration)
{
    if (!configuration)
        return QStringLiteral("QT");
    if (configuration->clientGeneration() == EClientGeneration::First)
        return QStringLiteral("Classic");
    switch (configuration->clientVariant()) {
    case EClientVariant::Test:
        return QStringLiteral("Test");
    case EClientVariant::Beta:
        return QStringLiteral("Beta");
    case EClientVariant::Preview:
        return QStringLiteral("Preview");
    default:
        return QStringLiteral("QT");
    }
}

// For example, 1,536,000 bytes reads 1.5.
QString megabytes(TFileSize bytes)
{
    return QString::number(double(bytes) / 1000000.0, 'f', 1);
}

// For example, 2,500,000 of 10,000,000 bytes reads "2.5/10.0 MB".
QString byteCounts(TFileSize done, TFileSize total)
{
    return QStringLiteral("%1/%2 MB").arg(megabytes(done), megabytes(total));
}

// done / total on the bar's scale; total is not 0.
int scaledProgress(TFileSize done, TFileSize total)
{
    // For example, 1 of 3 gives 3333.33, rounded to 3333; a done above total is clamped to 10000.
    const float scaled = float(done) / float(total) * float(PROGRESS_SCALE);
    return int(std::clamp(std::lround(scaled), 0L, long(PROGRESS_SCALE)));
}

}

TClientPackageLayoutItem::TClientPackageLayoutItem(const std::shared_ptr<TPackage>& package, bool showPackageNames)
    : m_package(package)
{
    m_imageLabel = new QLabel;
    // Fixed to the splash logo's size, so every tile's logo area is the same whatever logo it
    // shows.
    m_imageLabel->setFixedSize(QImageReader(IMAGE_AREA_IMAGE).size());
    // A logo link from the network opens only over http or https.
    connect(m_imageLabel, &QLabel::linkActivated, this, [this] { openLinkFromNetwork(m_package->logoLinkTarget()); });
    // The constructor fills each part once from the package's current state; status changes reach
    // the tile only after the connect further down.
    updatePackageImageFromPackageStatus();

    m_button = new QContextPushButton;
    updateButtonFromPackageStatus();
    // Both signals carry the tile's package, so one receiver can serve every tile.
    connect(m_button, &QPushButton::clicked, this, [this] { emit buttonClicked(m_package); });
    connect(m_button, &QContextPushButton::contextTriggered, this, [this] { emit verifyButtonClicked(m_package); });

    m_progressBar = new QProgressBar;
    // Relies on updateButtonFromPackageStatus above having fixed the button to BUTTON_SIZE; if
    // that call moved below this line, the bar would copy a size that was not yet set.
    m_progressBar->setFixedSize(m_button->size());
    // 0..100 holds only until the first run, which sets its own range.
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(true);
    m_progressBar->setAlignment(Qt::AlignCenter);
    m_progressBar->setStyleSheet(PROGRESS_BAR_STYLE);
    // The bar repaints by itself only when a change passes one chunk of its groove or
    // changes its text, and the speed text stays the same for seconds: the chunk would
    // lag the figures in the version label by several per cent.
    connect(m_progressBar, &QProgressBar::valueChanged, m_progressBar, qOverload<>(&QWidget::update));

    // Without names, m_nameLabel stays null, and each use of it checks for that.
    if (showPackageNames) {
        m_nameLabel = new QLabel;
        m_nameLabel->setTextFormat(Qt::PlainText);
        m_nameLabel->setStyleSheet(LABEL_STYLE);
    }
    m_versionLabel = new QLabel;
    m_versionLabel->setTextFormat(Qt::PlainText);
    m_versionLabel->setStyleSheet(LABEL_STYLE);
    updatePackageNameAndVersion();

    m_defaultCheckBox = new QCheckBox(DEFAULT_CLIENT_TEXT);
    QSizePolicy checkBoxPolicy = m_defaultCheckBox->sizePolicy();
    // A hidden check box keeps its space, so a tile keeps its height whether or not its package is
    // up to date.
    checkBoxPolicy.setRetainSizeWhenHidden(true);
    m_defaultCheckBox->setSizePolicy(checkBoxPolicy);
    m_defaultCheckBox->setStyleSheet(CHECK_BOX_STYLE);
    // The partially checked state emits nothing; only full on and off report defaultChanged.
    connect(m_defaultCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        if (state == Qt::Unchecked)
            emit defaultChanged(m_package, false);
        else if (state == Qt::Checked)
            emit defaultChanged(m_package, true);
    });

    // The frame stacks the bar and the button in one place, one of them shown at a time, then
    // spacing, the name, the version and the check box.
    auto* frame = new QGroupBox;
    frame->setAlignment(Qt::AlignHCenter);
    frame->setStyleSheet(FRAME_STYLE);
    auto* frameLayout = new QVBoxLayout;
    frameLayout->setSpacing(0);
    frameLayout->addWidget(m_progressBar, 0, Qt::AlignHCenter);
    frameLayout->addWidget(m_button, 0, Qt::AlignHCenter);
    frameLayout->addSpacing(BUTTON_TO_NAME_SPACING);
    if (m_nameLabel)
        frameLayout->addWidget(m_nameLabel, 0, Qt::AlignHCenter);
    frameLayout->addWidget(m_versionLabel, 0, Qt::AlignHCenter);
    frameLayout->addWidget(m_defaultCheckBox, 0, Qt::AlignHCenter);
    frame->setLayout(frameLayout);

    // The tile is itself the layout: logo on top, the frame below, both centred and held to the
    // top.
    addWidget(m_imageLabel, 0, Qt::AlignHCenter | Qt::AlignTop);
    addSpacing(IMAGE_TO_FRAME_SPACING);
    addWidget(frame, 0, Qt::AlignHCenter | Qt::AlignTop);

    connect(m_package.get(), &TPackage::localPackageStatusChanged, this, &TClientPackageLayoutItem::onLocalPackageStatusChanged);

    // Starts idle: button shown, bar hidden; showProgress takes a hidden bar to mean no run is in
    // progress.
    m_progressBar->hide();
    m_button->show();
    updateDefaultClientCheckboxFromPackageStatus();
}

TClientPackageLayoutItem::~TClientPackageLayoutItem() = default;

// A change made here goes through stateChanged like a click, so it also emits defaultChanged for
// this package.
void TClientPackageLayoutItem::setDefaultClientPackage(bool on)
{
    if (m_defaultCheckBox->isChecked() != on)
        m_defaultCheckBox->setChecked(on);
}

// For example, 2,000,000 B/s is over 1,048,576 and reads "2.0 MB/s"; 1,000 B/s is not over 1,024
// and reads "1000 B/s".
QString TClientPackageLayoutItem::formatDownloadSpeed(quint64 bytesPerSecond) const
{
    // Thresholds in powers of two, shown in powers of ten.
    const double value = double(bytesPerSecond);
    if (bytesPerSecond > 1073741824ULL)
        return QStringLiteral("%1 GB/s").arg(value / 1000000000.0, 0, 'f', 1);
    if (bytesPerSecond > 1048576ULL)
        return QStringLiteral("%1 MB/s").arg(value / 1000000.0, 0, 'f', 1);
    if (bytesPerSecond > 1024ULL)
        return QStringLiteral("%1 KB/s").arg(value / 1000.0, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(bytesPerSecond);
}

// Takes the downloader's current counts when there is one, so a download already under way shows
// its share at once; the button gives way to the bar for the run.
void TClientPackageLayoutItem::onInstallationOrUpdateStarted(const TPackageInstallation& InstallationInProgress)
{
    TPackageFileDownloader* downloader = InstallationInProgress.downloader();
    const TFileSize total = downloader ? downloader->totalSizeToDownloadInBytes() : 0;
    const TFileSize done = downloader ? downloader->downloadSizeInBytes() : 0;
    // Byte counts are 64-bit and never go to the bar: busy until something is
    // counted, then the bar's own scale.
    if (total == 0 || done == 0) {
        m_progressBar->setRange(0, 0);
    } else {
        m_progressBar->setRange(0, PROGRESS_SCALE);
        m_progressBar->setValue(scaledProgress(done, total));
    }
    // No text until the first report brings a step or a speed.
    m_progressBar->setFormat(QString());

    // The scan and the verification report from pool threads.
    connect(&InstallationInProgress, &TPackageInstallation::scanProgress, this,
        [this](TFileSize done, TFileSize total) { stepProgressHandler(done, total, SCANNING); }, Qt::QueuedConnection);
    connect(&InstallationInProgress, &TPackageInstallation::writeProgress, this,
        [this](TFileSize done, TFileSize total) { stepProgressHandler(done, total, WRITING); }, Qt::QueuedConnection);
    connect(&InstallationInProgress, &TPackageInstallation::verificationProgress, this,
        [this](TFileSize done, TFileSize total) { stepProgressHandler(done, total, VERIFYING); }, Qt::QueuedConnection);
    if (downloader) {
        // The speed is read when the report arrives; if the downloader is gone by then, the
        // QPointer reads null and the speed shown is 0.
        const QPointer<TPackageFileDownloader> emitter(downloader);
        connect(downloader, &TPackageFileDownloader::progress, this,
            [this, emitter](TFileSize downloaded, TFileSize toDownload, TFileSize written, TFileSize toWrite) {
                downloadProgressHandler(downloaded, toDownload, written, toWrite, emitter ? emitter->downloadedBytesPerSecond() : 0);
            });
    }

    m_button->hide();
    m_progressBar->show();
}

// Puts the button back and, through updatePackageNameAndVersion, the version back in the label;
// the bar's range and format stay until the next run sets them.
void TClientPackageLayoutItem::onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress)
{
    m_progressBar->hide();
    m_button->show();
    m_progressBar->setValue(0);
    updatePackageImageFromPackageStatus();
    updateButtonFromPackageStatus();
    updatePackageNameAndVersion();
}

void TClientPackageLayoutItem::onLocalPackageStatusChanged()
{
    updatePackageImageFromPackageStatus();
    updateButtonFromPackageStatus();
    updatePackageNameAndVersion();
    updateDefaultClientCheckboxFromPackageStatus();
}

void TClientPackageLayoutItem::updatePackageNameAndVersion()
{
    if (m_nameLabel)
        m_nameLabel->setText(m_package->packageName());
    const TPackageConfigurationReader* configuration = m_package->matchingPackageConfiguration();
    // Without a matching configuration, the version label is empty.
    m_versionLabel->setText(configuration ? configuration->packageVersion() : QString());
}

void TClientPackageLayoutItem::updatePackageImageFromPackageStatus()
{
    // For example, a beta package that needs an update shows the Beta logo with the "_disabled"
    // suffix.
    const QString image = IMAGES + QStringLiteral("QuillonLogo_") + logoWord(m_package->matchingPackageConfiguration())
        + (isUpToDate() ? QString() : QStringLiteral("_disabled")) + QStringLiteral(".png");
    const QUrl& link = m_package->logoLinkTarget();
    // Without a link, the logo is a style-sheet image; with one, it becomes rich text, an anchor
    // around an img tag, whose activation reaches the handler connected in the constructor.
    if (link.isEmpty()) {
        m_imageLabel->setStyleSheet(QStringLiteral("QLabel { image: url(%1); }").arg(image));
    } else {
        // Logos that are not built in show nothing, not the placeholder of a missing
        // picture.
        const QString picture = QFile::exists(image) ? QStringLiteral("<img src=\"%1\">").arg(image) : QString();
        m_imageLabel->setTextFormat(Qt::RichText);
        // The link is HTML-escaped so that a quote in it cannot end the href attribute.
        m_imageLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(link.toString().toHtmlEscaped(), picture));
        // Opened by the tile itself, which checks the scheme.
        m_imageLabel->setOpenExternalLinks(false);
    }
    // convertFromPlainText escapes the name, so it shows as written in the rich-text tooltip.
    m_imageLabel->setToolTip(Qt::convertFromPlainText(m_package->packageName()));
}

void TClientPackageLayoutItem::updateButtonFromPackageStatus()
{
    // Size, tooltip, context entries and style sheet are all set again on each status change; the
    // action word also names the icon image.
    const TButtonLook look = buttonLook(m_package->localPackageStatus());
    m_button->SetActions(look.contextEntries);
    m_button->setToolTip(look.actionWord);
    m_button->setFixedSize(BUTTON_SIZE);
    m_button->setStyleSheet(BUTTON_STYLE.arg(look.colour, look.actionWord));
}

void TClientPackageLayoutItem::updateDefaultClientCheckboxFromPackageStatus()
{
    // Only an up-to-date package offers the box; when hidden, it keeps its space.
    m_defaultCheckBox->setVisible(isUpToDate());
}

void TClientPackageLayoutItem::stepProgressHandler(TFileSize done, TFileSize total, const QString& step)
{
    showProgress(done, total, step);
}

void TClientPackageLayoutItem::downloadProgressHandler(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload,
    TFileSize BytesWritten, TFileSize BytesTotalToWrite, TFileSize downloadedBytesPerSecond)
{
    // Until every byte is downloaded, the bar follows the download and shows its speed; after that
    // it follows the writing. For example, 50 of 100 MB downloaded shows "50.0/100.0 MB" and the
    // speed; at 100 of 100 it shows the written count with "Writing...".
    if (BytesDownloaded < BytesTotalToDownload)
        showProgress(BytesDownloaded, BytesTotalToDownload, formatDownloadSpeed(downloadedBytesPerSecond));
    else
        showProgress(BytesWritten, BytesTotalToWrite, WRITING);
}

void TClientPackageLayoutItem::showProgress(TFileSize done, TFileSize total, const QString& format)
{
    // A report queued from a pool thread may arrive after its run has ended; the
    // version is back in the label by then.
    if (m_progressBar->isHidden())
        return;
    m_progressBar->setFormat(format);
    // While a run lasts, the version label holds byte counts instead of the version.
    m_versionLabel->setText(byteCounts(done, total));
    // Nothing to measure against: the bar keeps its value.
    if (total == 0)
        return;
    // Setting the range here takes a bar out of its busy state once a total is known.
    m_progressBar->setRange(0, PROGRESS_SCALE);
    m_progressBar->setValue(scaledProgress(done, total));
}

bool TClientPackageLayoutItem::isUpToDate() const
{
    return m_package->localPackageStatus() == EPackageStatus::UpToDate;
}

}
