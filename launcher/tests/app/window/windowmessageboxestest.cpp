// The window's boxes after real runs against the test server: the download failure
// with the CDN trace, the disk and verification failures, and the about box.

#include "app/window/cloudflarecdntrace.h"
#include "app/window/launchermainwindow.h"
#include "app/window/windowfixture.h"
#include "engine/installation/installationmanager.h"
#include "engine/package/package.h"
#include "support/httptestserver.h"
#include "support/messagecapture.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// Upper bound for each QTest::qWaitFor below. The wait returns as soon as its condition holds, so
// this size only matters when a test is about to fail.
constexpr int GENEROUS_WAIT_MS = 120000;
const QString TRACE_PATH = QStringLiteral("/cdn-cgi/trace");
// The body the held trace request returns, one key=value pair per line. The window is expected to
// take fl, ts, colo and ip out of it.
const QByteArray TRACE_BODY = "fl=29f\nh=127.0.0.1\nip=127.0.0.1\nts=1700000000.123\nvisit_scheme=http\ncolo=FRA\nhttp=http/1.1\n";
// What the box shows once the trace body above is read: fl=29f becomes "FL: 29f", then ts, colo
// and ip in that order, while h, visit_scheme and http are left out.
const QString SUMMARY = QStringLiteral("FL: 29f, TS: 1700000000.123, COLO: FRA, IP: 127.0.0.1");

// Builds the full plain text expected in the shared download-failure box. The name is concatenated
// rather than passed through arg(), so a "%1" or "%2" in a package name stays literal in the
// expected text as well.
QString downloadFailedText(const QString& name, const QString& diagnostics)
{
    return QStringLiteral("The installation of ") + name
        + QStringLiteral(" failed.\n\nNot all files necessary could be downloaded. Please try again later.\n\n"
                         "Diagnostic information: ")
        + diagnostics;
}

// Serves a throwaway directory through the local HTTP server and publishes packages into it before
// each test builds its window, so the window starts with every package already loaded.
class WindowMessageBoxesTest : public ::testing::Test
{
protected:
    WindowMessageBoxesTest()
        : served(TTestHome::makeDirectory("served"))
    {
        server.serveDirectory(served);
    }

    // Packages of a few chunks each, published under "package<n>".
    void publishPackages(const QStringList& names)
    {
        std::vector<TTilePackage> tiles;
        for (int index = 0; index < names.size(); ++index) {
            // Each package gets its own served path and content seeded by index + 1, so the first
            // package uses seed 1 and the second seed 2, and no two packages share bytes.
            auto package = std::make_unique<TServedPackage>(server, served, QStringLiteral("package%1").arg(index));
            package->publish({{"data/world.dat", pseudoRandomBytes(200 * 1024, quint64(index + 1))}}, "1.0");
            // The tile takes the display name from the test while the served path stays
            // "package<n>", so names with markup or percent markers never become part of a URL.
            tiles.push_back(package->tilePackage(names[index]));
            // The fixture keeps each served package so breakFirstChunk can look up its chunk paths
            // after publishing.
            packages.push_back(std::move(package));
        }
        environment.load(tiles);
    }

    // Every request of the package's first chunk fails.
    void breakFirstChunk(int index)
    {
        // A 404 on the first chunk path is enough for the run to end with DownloadFailed. The
        // index must refer to a package already published.
        server.setAnswer(packages[size_t(index)]->chunkPaths().first(), THttpAnswer::withStatus(404));
    }

    // Tests pair each call with TRunWatcher::waitForEnds, which takes the running total of ended
    // runs, not the count for this call.
    void install(int index) { environment.manager->installOrUpdatePackage(environment.package(index)); }

    // Null when the window has no QMessageBox child, which is what the disk and verification test
    // expects after its modal boxes.
    QMessageBox* sharedBox() const { return window->findChild<QMessageBox*>(); }

    THttpTestServer server;
    QString served;
    std::vector<std::unique_ptr<TServedPackage>> packages;
    TWindowEnvironment environment;
    std::unique_ptr<TLauncherMainWindow> window;
};

// No trace URL is set, so the trace fails and every failure shows "Failed to obtain information."
// instead of a loading text. Two attempts check that one box is reused and shown again after
// hiding.
TEST_F(WindowMessageBoxesTest, ADownloadFailureWithoutTraceAddressSaysSoAtOnce)
{
    // Network text: markup and markers in a package name are shown as they are.
    const QString name = QStringLiteral("<b>A</b> %2");
    publishPackages({name});
    breakFirstChunk(0);
    window = environment.makeWindow();
    TMessageCapture log;
    TRunWatcher runs(*environment.manager);

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        install(0);
        // The count is cumulative: attempt 0 waits for one ended run, attempt 1 for two.
        ASSERT_TRUE(runs.waitForEnds(attempt + 1));
        EXPECT_EQ(runs.lastReason(), EPackageDownloaderError::DownloadFailed);
        QMessageBox* box = sharedBox();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowTitle(), "Download failed");
        EXPECT_EQ(box->text(), downloadFailedText(name, "Failed to obtain information."));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_EQ(window->findChildren<QMessageBox*>().size(), 1) << "one shared box";
        // Hiding the box lets the next attempt prove that a new failure shows it again.
        box->hide();
    }
    EXPECT_TRUE(environment.trace->isFailed());
    // Each display of the box is logged once, so two attempts give two matching lines.
    EXPECT_EQ(log.matching("message box: Download failed | " + downloadFailedText(name, "Failed to obtain information.")).size(), 2);
    EXPECT_EQ(log.matching("onInstallationOrUpdateFinished package: ").size(), 2);
}

// The trace answer is held, so both failures show the loading text. On release, only the box on
// display, now showing the second package, takes the summary.
TEST_F(WindowMessageBoxesTest, TheTraceArrivesIntoTheLatestFailureOnDisplay)
{
    publishPackages({"First", "Second %1"});
    breakFirstChunk(0);
    breakFirstChunk(1);
    // heldUntilReleased keeps the trace request pending until releaseHeldRequests, which fixes the
    // order of failure and trace.
    server.setAnswer(TRACE_PATH, THttpAnswer::ok(TRACE_BODY).heldUntilReleased());
    environment.setTraceUrl(server.url(TRACE_PATH));
    window = environment.makeWindow();
    TMessageCapture log;
    TRunWatcher runs(*environment.manager);

    install(0);
    ASSERT_TRUE(runs.waitForEnds(1));
    EXPECT_EQ(sharedBox()->text(), downloadFailedText("First", "Loading, please wait..."));
    install(1);
    ASSERT_TRUE(runs.waitForEnds(2));
    EXPECT_EQ(sharedBox()->text(), downloadFailedText("Second %1", "Loading, please wait..."));

    // Exactly one held request shows the trace was asked for once by the time both failures are on
    // display.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, GENEROUS_WAIT_MS));
    server.releaseHeldRequests();
    // The window's refresh removes every receiver of the trace's signal, so the test
    // watches the trace itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return environment.trace->isFinished(); }, GENEROUS_WAIT_MS));
    EXPECT_TRUE(sharedBox()->isVisible());
    EXPECT_EQ(sharedBox()->text(), downloadFailedText("Second %1", SUMMARY)) << "the failure on display keeps its package";
    EXPECT_EQ(log.matching("message box: Download failed | " + downloadFailedText("Second %1", SUMMARY)).size(), 1)
        << "refreshed once";
    EXPECT_EQ(server.requestCount(TRACE_PATH), 1) << "the second failure asks for no second trace";

    // A later failure shows the stored summary at once.
    sharedBox()->hide();
    // The third run ends with the summary already stored, so the box needs no loading text and
    // makes no new request.
    install(0);
    ASSERT_TRUE(runs.waitForEnds(3));
    EXPECT_TRUE(sharedBox()->isVisible());
    EXPECT_EQ(sharedBox()->text(), downloadFailedText("First", SUMMARY));
    EXPECT_EQ(server.requestCount(TRACE_PATH), 1);
}

// done(Ok) closes the box as a user would. After the trace finishes, the refresh must leave it
// hidden and keep the loading text.
TEST_F(WindowMessageBoxesTest, ABoxClosedWhileTheTraceLoadsStaysClosed)
{
    publishPackages({"Quillon"});
    breakFirstChunk(0);
    server.setAnswer(TRACE_PATH, THttpAnswer::ok(TRACE_BODY).heldUntilReleased());
    environment.setTraceUrl(server.url(TRACE_PATH));
    window = environment.makeWindow();
    TRunWatcher runs(*environment.manager);

    install(0);
    ASSERT_TRUE(runs.waitForEnds(1));
    ASSERT_TRUE(sharedBox()->isVisible());
    sharedBox()->done(QMessageBox::Ok);

    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, GENEROUS_WAIT_MS));
    server.releaseHeldRequests();
    // The window's refresh removes every receiver of the trace's signal, so the test
    // watches the trace itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return environment.trace->isFinished(); }, GENEROUS_WAIT_MS));
    // Lets any queued refresh from the finished trace run before the box is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(sharedBox()->isVisible());
    EXPECT_EQ(sharedBox()->text(), downloadFailedText("Quillon", "Loading, please wait..."));
}

// The closer's callback runs while each modal box is open, so buttonBack records the tile at that
// moment: its button visible again and its progress bar hidden.
TEST_F(WindowMessageBoxesTest, DiskAndVerificationFailuresShowAModalBoxOnceTheTileHasItsButton)
{
    const QString name = QStringLiteral("<i>Quillon</i> %1");
    publishPackages({name});
    window = environment.makeWindow();
    const TTileWidgets tile = tileWidgets(tileAt(*window, 0, 0));
    bool buttonBack = false;
    TModalBoxCloser closer([&](QMessageBox& box) {
        buttonBack = tile.button->isVisibleTo(window.get()) && !tile.progressBar->isVisibleTo(window.get());
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        EXPECT_TRUE(box.isModal());
        EXPECT_EQ(box.parentWidget(), window.get());
    });
    TMessageCapture log;
    TRunWatcher runs(*environment.manager);
    const QDir directory = environment.manager->getPackageDirectory(environment.package(0));

    // A save that fails: the file's directory is a file.
    writeFile(directory.filePath("data"), "in the way");
    install(0);
    ASSERT_TRUE(runs.waitForEnds(1));
    EXPECT_EQ(runs.lastReason(), EPackageDownloaderError::SavingFailed);
    ASSERT_EQ(closer.boxes().size(), 1u);
    EXPECT_EQ(closer.boxes()[0].title, "Installation failed");
    EXPECT_EQ(closer.boxes()[0].text,
        "The installation of " + name
            + " failed.\n\nMake sure you have enough free disk space and the application isn't currently running, then try again.");
    EXPECT_TRUE(buttonBack);

    // A verification that finds a flipped byte.
    ASSERT_TRUE(QFile::remove(directory.filePath("data")));
    install(0);
    ASSERT_TRUE(runs.waitForEnds(2));
    // ASSERT rather than EXPECT, since the verification step needs an installed, up-to-date
    // package.
    ASSERT_EQ(runs.lastReason(), EPackageDownloaderError::NoError);
    ASSERT_EQ(environment.package(0)->localPackageStatus(), EPackageStatus::UpToDate);
    EXPECT_EQ(closer.boxes().size(), 1u) << "a run without error shows nothing";
    QByteArray data = readFile(directory.filePath("data/world.dat"));
    // Inverts every bit of byte 1000, so the content differs while the file length stays the same.
    // The 200 KiB file is long enough for this index.
    data[1000] = char(~data[1000]);
    writeFile(directory.filePath("data/world.dat"), data);
    // Reset so the check after verification reflects only the verification box.
    buttonBack = false;
    environment.manager->verifyPackage(environment.package(0));
    ASSERT_TRUE(runs.waitForEnds(3));
    EXPECT_EQ(runs.lastReason(), EPackageDownloaderError::VerificationFailed);
    ASSERT_EQ(closer.boxes().size(), 2u);
    EXPECT_EQ(closer.boxes()[1].title, "Installation failed");
    EXPECT_EQ(closer.boxes()[1].text, "The installation of " + name + " failed.\n\nVerification of game data failed!");
    EXPECT_TRUE(buttonBack);
    EXPECT_EQ(log.matching("message box: Installation failed | The installation of " + name).size(), 2);
    EXPECT_EQ(sharedBox(), nullptr) << "the modal boxes are not the shared one";
}

TEST_F(WindowMessageBoxesTest, TheTestSwitchClosesTheModalBoxesAtOnce)
{
    publishPackages({"Quillon"});
    window = environment.makeWindow();
    const QDir directory = environment.manager->getPackageDirectory(environment.package(0));
    writeFile(directory.filePath("data"), "in the way");
    // The variable is set only around one run and cleared before the ASSERT, so a failed wait
    // doesn't leave it set for later tests.
    qputenv("QUILLON_LAUNCHER_TEST_CLOSE_MESSAGE_BOXES", "1");
    TMessageCapture log;
    TRunWatcher runs(*environment.manager);
    install(0);
    const bool ended = runs.waitForEnds(1);
    qunsetenv("QUILLON_LAUNCHER_TEST_CLOSE_MESSAGE_BOXES");
    ASSERT_TRUE(ended);
    // One logged box shows it was still built and shown before the switch closed it.
    EXPECT_EQ(log.matching("message box: Installation failed").size(), 1);
}

// The about link is found by its tooltip, and the box is opened once with the catalogue loaded and
// once without.
TEST_F(WindowMessageBoxesTest, TheAboutBoxNamesTheCurrentYear)
{
    publishPackages({"Quillon"});
    window = environment.makeWindow();
    QLabel* aboutLink = nullptr;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->toolTip() == "About")
            aboutLink = label;
    }
    ASSERT_NE(aboutLink, nullptr);

    struct Case {
        const char* name;
        bool catalogue;
    };
    // Without the catalogue the title and text are the raw keys, which shows that the whole about
    // text comes from translation.
    for (const Case& test : {Case {"with the catalogue", true}, Case {"without", false}}) {
        SCOPED_TRACE(test.name);
        QTranslator translator;
        if (test.catalogue) {
            ASSERT_TRUE(translator.load(QStringLiteral(LAUNCHER_CATALOGUE)));
            QCoreApplication::installTranslator(&translator);
        }
        TLinkCatcher links;
        TModalBoxCloser closer([&](QMessageBox& box) {
            EXPECT_EQ(box.icon(), QMessageBox::Information);
            EXPECT_EQ(box.textFormat(), Qt::RichText);
            EXPECT_EQ(box.textInteractionFlags(), Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
            EXPECT_TRUE(box.isModal());
        });
        // The emit calls the slot directly, so the modal box has been opened and closed by the
        // closer before the next line runs.
        emit aboutLink->linkActivated("about");
        // Removed before any ASSERT below can leave the loop, so the local translator is never
        // left installed after it is destroyed.
        QCoreApplication::removeTranslator(&translator);

        ASSERT_EQ(closer.boxes().size(), 1u);
        const QString text = closer.boxes()[0].text;
        if (test.catalogue) {
            EXPECT_EQ(closer.boxes()[0].title, "About Quillon Online");
            // The year is read at run time, so the expected range always ends at the current year.
            EXPECT_TRUE(text.contains(QStringLiteral("2002&ndash;%1").arg(QDate::currentDate().year()))) << text.toStdString();
            EXPECT_EQ(text.count("https://www.gnu.org/licenses/lgpl-3.0.html"), 2);
            EXPECT_EQ(text.count("https://code.qt.io/cgit/qt/qtbase.git/"), 2);
        } else {
            EXPECT_EQ(closer.boxes()[0].title, "launcher.about.title");
            EXPECT_EQ(text, "launcher.about.text");
        }
        EXPECT_TRUE(links.urls().isEmpty()) << "the link opens the box, not a browser";
        // Lets pending events run before the check that no message box child remains.
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->findChildren<QMessageBox*>().isEmpty()) << "destroyed when closed";
    }
}

}
