/*
 * Builds the engine objects that a main-window test needs, and the helpers that tests use to drive
 * the window. TWindowEnvironment writes a settings file into a fresh directory and makes a
 * filesystem helper and a download pool over it. Its load turns TTilePackage values into a
 * launcher configuration document, attaches each package configuration to that package's only
 * build, and then makes an installation manager; makeWindow needs load to have run first.
 * TServedPackage publishes files onto the test server and yields the matching TTilePackage. The
 * other helpers watch runs, close modal boxes, catch opened links, find tile widgets, deliver
 * hints through a real configuration handler and compare mean colours.
 */
#include "app/window/windowfixture.h"

#include "app/window/cloudflarecdntrace.h"
#include "app/window/launchermainwindow.h"
#include "engine/configuration/launcherconfigurationhandler.h"
#include "engine/configuration/launcherconfigurationreader.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "engine/installation/installationmanager.h"
#include "engine/installation/packageinstallation.h"
#include "engine/package/package.h"
#include "engine/package/packagebuild.h"
#include "shared/net/downloadpool.h"
#include "shared/net/networkaccessmanager.h"
#include "shared/net/qnetworkaccessmanagerwrapper.h"
#include "support/httptestserver.h"
#include "publish/publisher.h"
#include "publish/launcherconfigurationdocument.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace korva::launcher;

namespace korva::testing {

namespace {

// Bounds every qWaitFor in this file and also goes into the hints settings; at two minutes, a slow
// machine does not fail a test whose event would still come.
constexpr int GENEROUS_WAIT_MS = 120000;

// %1 keeps the packages of each environment apart.
const char* const DEFAULT_SETTINGS = "[DIRECTORIES]\npackages=Packages-%1\n"
                                    "[FILES]\npackageFile=package.json\npartialPackageFile=partial-package.json\nassetFile=assets.json\n"
                                    "[OPTIONS]\nmaxConcurrentDownloads=3\nskipVerification=true\nfastScan=false\n";

// Only version and executable are always written; generation and variant are inserted only when
// set, so an empty field is absent from the JSON rather than present as an empty string.
QByteArray minimalPackageJson(const TTilePackage& package)
{
    QJsonObject object {{"version", package.version}, {"executable", "bin/client"}};
    if (!package.generation.isEmpty())
        object.insert("generation", package.generation);
    if (!package.variant.isEmpty())
        object.insert("variant", package.variant);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Alpha-weighted mean colour of the area.
std::array<double, 3> meanColour(const QImage& image, const QRect& area)
{
    // Converting once gives one known pixel layout, whatever format the grab or the reference file
    // was in.
    const QImage converted = image.convertToFormat(QImage::Format_ARGB32);
    std::array<double, 3> sum {0, 0, 0};
    double weight = 0;
    // Parts of the area outside the image are dropped; an area wholly outside leaves both the sums
    // and the weight at zero.
    const QRect clipped = area.intersected(converted.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QRgb pixel = converted.pixel(x, y);
            // Each channel is weighted by opacity, so transparent pixels add nothing: a red 255
            // pixel at alpha 51 adds 51 to red and 0.2 to the weight.
            const double alpha = qAlpha(pixel) / 255.0;
            sum[0] += qRed(pixel) * alpha;
            sum[1] += qGreen(pixel) * alpha;
            sum[2] += qBlue(pixel) * alpha;
            weight += alpha;
        }
    }
    // With no visible pixel, as for an empty or fully transparent area, the result stays (0, 0, 0)
    // and no division by zero happens.
    if (weight > 0) {
        for (double& channel : sum)
            channel /= weight;
    }
    return sum;
}

}

TWindowEnvironment::TWindowEnvironment(const QByteArray& settings)
{
    // The counter is shared by every environment in the process, so each one gets its own window-N
    // directory and, under the default settings, its own Packages-N directory.
    static int environments = 0;
    root = TTestHome::makeDirectory(QStringLiteral("window-%1").arg(++environments));
    const QString executableDirectory = root + "/bin";
    QDir().mkpath(executableDirectory);
    // A given settings text is written unchanged; only an empty one falls back to the default,
    // whose %1 takes this environment's number.
    writeFile(executableDirectory + "/launchersettings.ini",
        settings.isEmpty() ? QString::fromLatin1(DEFAULT_SETTINGS).arg(environments).toUtf8() : settings);
    helper = std::make_shared<TLauncherFilesystemHelper>(executableDirectory);
    // This one pool goes to the trace, to every window from makeWindow and to the handler in
    // deliverHints.
    pool = std::make_shared<::shared::TDownloadPool>(6,
        std::make_shared<::shared::QNetworkAccessManagerWrapper>(std::make_shared<shared::TNetworkAccessManager>()), nullptr, true);
    // The trace starts with an empty address until a test sets one.
    setTraceUrl(QUrl());
}

TWindowEnvironment::~TWindowEnvironment()
{
    // Going through releaseManager also flushes the deferred deletes left by the runs.
    releaseManager();
}

void TWindowEnvironment::releaseManager()
{
    manager.reset();
    // The runs hand their downloaders to deleteLater; they go now, while the
    // application is whole, and not among the events it discards at its end.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The previous manager and its pending deletes go before the configuration it was built over is
// replaced.
void TWindowEnvironment::load(const std::vector<TTilePackage>& packages)
{
    releaseManager();
    publish::TLauncherConfigurationDocument document;
    // Each entry gets the directory name package plus its index and one linux x86_64 build at its
    // package address, so the third entry is package2.
    for (size_t index = 0; index < packages.size(); ++index) {
        publish::TLauncherConfigurationDocument::TPackageEntry entry;
        entry.name = packages[index].name;
        entry.directoryName = QStringLiteral("package%1").arg(index);
        entry.logoLinkTarget = packages[index].logoLinkTarget;
        entry.builds.push_back({"linux", "x86_64", packages[index].packageUrl.toString(), QString()});
        document.packages.push_back(entry);
    }
    // A real reader parses the document, with the fixed address as the place it came from.
    configuration = std::make_shared<TLauncherConfigurationReader>(
        document.toJson(), QUrl("https://config.quillon.example/launcher/xanmetadata.json"));
    for (size_t index = 0; index < packages.size(); ++index) {
        const TTilePackage& package = packages[index];
        // A served package brings its published JSON; otherwise the minimal JSON from the name's
        // version and optional fields is used.
        const QByteArray json = package.packageJson.isEmpty() ? minimalPackageJson(package) : package.packageJson;
        // The reader's packages are taken in document order, each with its single build at index
        // 0; the base address drops the file name, so a package at /pkg/package.json resolves
        // chunks against /pkg/.
        configuration->packages()[index]->builds()[0]->setPackageConfiguration(std::make_unique<TPackageConfigurationReader>(
            json, QByteArray(), package.packageUrl.adjusted(QUrl::RemoveFilename), QUrl(), *helper->launcherSettings()));
    }
    // The manager is made last, once every build carries its package configuration.
    manager = std::make_unique<TInstallationManager>(configuration, helper);
}

std::vector<std::shared_ptr<TPackage>> TWindowEnvironment::packages() const
{
    // Returns an empty list before any load; after it, only the packages for the local
    // architecture and operating system, which is the list a window gets.
    return configuration ? configuration->packagesFilteredByLocalArchitectureAndOS() : std::vector<std::shared_ptr<TPackage>>();
}

std::shared_ptr<TPackage> TWindowEnvironment::package(int index) const
{
    // Unlike packages(), this indexes the unfiltered list in load order; at() throws
    // std::out_of_range for a bad index.
    return configuration->packages().at(size_t(index));
}

void TWindowEnvironment::setTraceUrl(const QUrl& url)
{
    trace = std::make_shared<TCloudflareCdnTrace>(url, pool);
}

std::unique_ptr<TLauncherMainWindow> TWindowEnvironment::makeWindow(bool showPackageNames) const
{
    // Dereferences manager, so load must have run before a window is made.
    return std::make_unique<TLauncherMainWindow>(packages(), *manager, showPackageNames, pool, trace, configuration);
}

TServedPackage::TServedPackage(THttpTestServer& server, const QString& servedDirectory, const QString& directory)
    : m_server(server)
    , m_directory(servedDirectory)
    , m_subdirectory(directory)
{
}

void TServedPackage::publish(const QMap<QString, QByteArray>& files, const QString& version)
{
    // The source directory is named after the package directory and the version, so publishing 2.0
    // after 1.0 writes new files rather than over the old ones.
    const QString source = TTestHome::makeDirectory(QStringLiteral("source-%1-%2").arg(m_subdirectory, version));
    m_files = files;
    // The publication names bin/client as its executable, so a placeholder script is added when
    // the caller gave none, and files() then includes it.
    if (!m_files.contains("bin/client"))
        m_files.insert("bin/client", "#!/bin/sh\n");
    for (auto file = m_files.begin(); file != m_files.end(); ++file)
        writeFile(source + "/" + file.key(), file.value());
    publish::TPublishOptions options;
    options.averageChunkSize = 64 * 1024;
    options.storage = publish::EChunkStorage::Raw;
    publish::TPublication publication;
    publication.source = source;
    publication.version = version;
    publication.executable = "bin/client";
    // The output lands in servedDirectory/directory, which packageUrl maps to the server path
    // /directory/package.json.
    const publish::TPublishResult result = publish::TPublisher(options).publish(publication, m_directory + "/" + m_subdirectory);
    m_packageJson = result.packageJson;
    // Paths from an earlier publication are dropped, so chunkPaths describes only the last one.
    m_chunkPaths.clear();
    const QDir served(m_directory);
    for (const publish::TPublishedChunk& chunk : result.chunks)
        m_chunkPaths.append("/" + served.relativeFilePath(chunk.filePath));
}

TTilePackage TServedPackage::tilePackage(const QString& name) const
{
    // The version stays at its default; load still uses the published JSON with its real version,
    // because packageJson is not empty.
    TTilePackage package;
    package.name = name;
    package.packageJson = m_packageJson;
    package.packageUrl = packageUrl();
    return package;
}

QUrl TServedPackage::packageUrl() const
{
    return m_server.url("/" + m_subdirectory + "/package.json");
}

QStringList TServedPackage::chunkPaths() const
{
    return m_chunkPaths;
}

TRunWatcher::TRunWatcher(const TInstallationManager& manager)
{
    // No context object is given, so the connection lives until the destructor disconnects it; the
    // lambda captures this, so it must not outlive the watcher.
    m_connection = QObject::connect(&manager, &TInstallationManager::installationOrUpdateFinished,
        [this](const TPackageInstallation& run) {
            ++m_ended;
            // Only the latest reason is kept, so an earlier failure is overwritten by a later
            // success.
            m_lastReason = run.installationErrorReason();
        });
}

TRunWatcher::~TRunWatcher()
{
    QObject::disconnect(m_connection);
}

bool TRunWatcher::waitForEnds(int count)
{
    // Counts are kept from construction, so after one run has already ended, waitForEnds(2) waits
    // for one more; the event loop runs while waiting, which delivers the signal.
    return QTest::qWaitFor([this, count] { return m_ended >= count; }, GENEROUS_WAIT_MS);
}

TModalBoxCloser::TModalBoxCloser(std::function<void(QMessageBox&)> whileOpen)
    : m_whileOpen(std::move(whileOpen))
{
    // A box shown with exec() runs its own event loop, which still fires this 20 ms timer, so the
    // box is found and closed from inside it.
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Other modal widgets, and a box not yet shown, are left for a later tick.
        if (!box || !box->isVisible())
            return;
        m_boxes.push_back({box->windowTitle(), box->text()});
        // The callback runs before done(), so it can still read the box's buttons and text.
        if (m_whileOpen)
            m_whileOpen(*box);
        // Ends the box with the Ok result, whatever buttons it offers.
        box->done(QMessageBox::Ok);
    });
    m_timer.start(20);
}

TModalBoxCloser::~TModalBoxCloser() = default;

TLinkCatcher::TLinkCatcher()
{
    // The slot is looked up by its name as a string, so open must stay a slot with that name; the
    // destructor undoes the same four schemes.
    for (const char* scheme : {"http", "https", "file", "quillon"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

TLinkCatcher::~TLinkCatcher()
{
    for (const char* scheme : {"http", "https", "file", "quillon"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void TLinkCatcher::open(const QUrl& url)
{
    m_urls.append(url);
}

TTileWidgets tileWidgets(QLayout* tile)
{
    TTileWidgets widgets;
    if (!tile)
        return widgets;
    // Item 0 is taken as the image label; the cast gives null if it holds another kind of widget.
    widgets.imageLabel = qobject_cast<QLabel*>(tile->itemAt(0)->widget());
    // Item 2 is taken as the frame with the controls; without a group box there, only the image
    // label is filled in.
    auto* frame = qobject_cast<QGroupBox*>(tile->itemAt(2)->widget());
    if (!frame)
        return widgets;
    widgets.progressBar = frame->findChild<QProgressBar*>();
    // Only direct children are searched for the button, unlike the progress bar and the check box,
    // which may sit deeper.
    widgets.button = frame->findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    widgets.checkBox = frame->findChild<QCheckBox*>();
    const QList<QLabel*> labels = frame->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // With a single direct label, that label is the version and nameLabel stays null; with two or
    // more, the first is the name and the last is the version.
    if (!labels.isEmpty())
        widgets.versionLabel = labels.last();
    if (labels.size() > 1)
        widgets.nameLabel = labels.first();
    return widgets;
}

QLayout* tileAt(const TLauncherMainWindow& window, int row, int column)
{
    // The first grid layout found below the central widget is taken as the tile grid.
    auto* grid = window.centralWidget()->findChild<QGridLayout*>();
    if (!grid)
        return nullptr;
    QLayoutItem* item = grid->itemAtPosition(row, column);
    // A cell that holds a widget or a spacer rather than a layout also gives null.
    return item ? item->layout() : nullptr;
}

QByteArray pngPicture(const QSize& size, const QColor& colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encode is reported as a test failure, but the bytes, possibly empty, are still
    // returned.
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

bool deliverHints(const TWindowEnvironment& environment, THttpTestServer& server, const QByteArray& hintsDocument,
    TLauncherMainWindow& window)
{
    const QUrl hintsUrl = server.url("/hints/hints.json");
    const QUrl configurationUrl = server.url("/hints/launcher.json");
    // Both documents are served under /hints/ on the test server; the configuration names the
    // hints by their full address.
    server.setAnswer(hintsUrl.path(), THttpAnswer::ok(hintsDocument));
    publish::TLauncherConfigurationDocument configuration;
    configuration.hints = hintsUrl.toString();
    server.setAnswer(configurationUrl.path(), THttpAnswer::ok(configuration.toJson()));
    // A separate executable directory with its own settings keeps the environment's helper and
    // packages untouched, and the download error timeout is set from GENEROUS_WAIT_MS.
    const QString executableDirectory = environment.root + "/hints-bin";
    writeFile(executableDirectory + "/launchersettings.ini",
        QStringLiteral("[URLS]\nlauncherConfiguration=%1\n[DIRECTORIES]\npackages=HintPackages\n[TIMING]\ndownloadErrorTimeout=%2\n")
            .arg(configurationUrl.toString())
            .arg(GENEROUS_WAIT_MS)
            .toUtf8());

    TLauncherConfigurationHandler handler(environment.pool, std::make_shared<TLauncherFilesystemHelper>(executableDirectory));
    QSignalSpy loaded(&handler, &TLauncherConfigurationHandler::mainConfigurationLoaded);
    handler.loadMainConfiguration();
    // Hints can be asked for only after the main configuration that names them has loaded; returns
    // false when it does not load in time.
    if (!QTest::qWaitFor([&] { return loaded.count() == 1; }, GENEROUS_WAIT_MS))
        return false;
    // The application's order: ask, then connect; the answer comes through the event loop.
    handler.loadHintAreaData();
    bool delivered = false;
    // Qt calls slots in the order they were connected, so by the time delivered is true, setHints
    // has returned.
    QObject::connect(&handler, &TLauncherConfigurationHandler::hintsAreaDataReceived, &window, &TLauncherMainWindow::setHints);
    QObject::connect(&handler, &TLauncherConfigurationHandler::hintsAreaDataReceived, [&delivered] { delivered = true; });
    return QTest::qWaitFor([&] { return delivered; }, GENEROUS_WAIT_MS);
}

QString saveScreenshot(const QImage& image, const QString& name)
{
    // The directory comes from the build as a string literal and is made if missing.
    const QString directory = QStringLiteral(LAUNCHER_SCREENSHOT_DIR);
    QDir().mkpath(directory);
    const QString path = directory + "/" + name + ".png";
    // A failed save is reported, but the path is returned either way.
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

QString nearestImage(const QImage& image, const QRect& area, const QStringList& imagePaths)
{
    const std::array<double, 3> measured = meanColour(image, area);
    // With an empty list, nothing beats the initial best and an empty string is returned.
    QString nearest;
    double best = std::numeric_limits<double>::max();
    for (const QString& path : imagePaths) {
        const QImage reference(path);
        // A reference that does not load is reported; its mean colour then comes out black, and it
        // still takes part in the comparison.
        EXPECT_FALSE(reference.isNull()) << path.toStdString();
        const std::array<double, 3> colour = meanColour(reference, reference.rect());
        double distance = 0;
        // Squared RGB distance: measured (200, 40, 40) against (180, 30, 30) gives 400 + 100 + 100
        // = 600; the square root is not needed for ranking.
        for (size_t channel = 0; channel < 3; ++channel)
            distance += std::pow(measured[channel] - colour[channel], 2);
        // The strict comparison keeps the earlier path when two distances tie.
        if (distance < best) {
            best = distance;
            nearest = path;
        }
    }
    return nearest;
}

QString nearestButtonColour(const QImage& image, const QRect& area)
{
    const QStringList colours {"Red", "Blue", "Orange", "Green"};
    QStringList paths;
    for (const QString& colour : colours)
        paths << QStringLiteral(":/images/launcher/Button_%1_idle.png").arg(colour);
    // The nearest path is mapped back to its colour name through its index in paths.
    return colours.value(paths.indexOf(nearestImage(image, area, paths)));
}

}
