// Grabs of the window in its main states, saved into the build tree for review. Each
// grab checks one colour: a wrong image path in a style sheet fails silently, so the
// mean colour of the button area must be nearest to the idle image of its state.

#include "app/window/cloudflarecdntrace.h"
#include "app/window/launchermainwindow.h"
#include "app/window/windowfixture.h"
#include "engine/installation/installationmanager.h"
#include "engine/package/package.h"
#include "support/httptestserver.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

constexpr int GENEROUS_WAIT_MS = 120000;

QRect areaIn(QWidget* widget, QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

class WindowScreenshotTest : public ::testing::Test
{
protected:
    WindowScreenshotTest()
        : served(TTestHome::makeDirectory("served"))
        , package(server, served, "quillon")
    {
        server.serveDirectory(served);
        package.publish({{"data/world.dat", pseudoRandomBytes(2 * 1024 * 1024, 7)}}, "1.4.2");
        environment.load({package.tilePackage("Quillon Online")});
    }

    void showWindow()
    {
        window = environment.makeWindow(true);
        window->show();
        QCoreApplication::processEvents();
        tile = tileWidgets(tileAt(*window, 0, 0));
    }

    QImage grabWindow()
    {
        QCoreApplication::processEvents();
        return window->grab().toImage();
    }

    THttpTestServer server;
    QString served;
    TServedPackage package;
    TWindowEnvironment environment;
    std::unique_ptr<TLauncherMainWindow> window;
    TTileWidgets tile;
};

TEST_F(WindowScreenshotTest, Installing)
{
    // One chunk trickles in and the last one waits, so the run stays in its download
    // with most of the bytes counted and a speed to show.
    const QStringList chunks = package.chunkPaths();
    ASSERT_GE(chunks.size(), 8);
    server.setAnswer(chunks[1], THttpAnswer::ok(readFile(served + chunks[1])).trickled(1024, 100));
    server.setAnswer(chunks.last(), THttpAnswer::ok(readFile(served + chunks.last())).heldUntilReleased());
    showWindow();
    environment.manager->installOrUpdatePackage(environment.package(0));

    const QRegularExpression speed(QStringLiteral("^[0-9.]+ (B|KB|MB|GB)/s$"));
    const QRegularExpression counts(QStringLiteral("^[0-9]+\\.[0-9]/[0-9]+\\.[0-9] MB$"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return server.heldCount() == 1 && tile.progressBar->value() > 6000 && speed.match(tile.progressBar->format()).hasMatch()
                && tile.progressBar->format() != "0 B/s" && counts.match(tile.versionLabel->text()).hasMatch();
        },
        GENEROUS_WAIT_MS))
        << tile.progressBar->format().toStdString() << " " << tile.versionLabel->text().toStdString();
    const QImage image = grabWindow();
    saveScreenshot(image, "window-installing");
    // The bar stands in the button's place, mostly filled.
    EXPECT_EQ(nearestImage(image, areaIn(tile.progressBar, window.get()),
                  {":/images/launcher/ProgressBar.png", ":/images/launcher/ProgressBar_BG.png",
                      ":/images/launcher/Button_Orange_idle.png", ":/images/launcher/Button_Blue_idle.png"}),
        ":/images/launcher/ProgressBar.png");
    // The run is still in flight when the test ends: the environment ends it with the
    // manager, as the application does when it quits.
}

TEST_F(WindowScreenshotTest, UpToDate)
{
    environment.package(0)->setLocalPackageStatus(EPackageStatus::UpToDate);
    showWindow();
    tile.checkBox->click();
    const QImage image = grabWindow();
    saveScreenshot(image, "window-up-to-date");
    EXPECT_EQ(nearestButtonColour(image, areaIn(tile.button, window.get())), "Green");
}

TEST_F(WindowScreenshotTest, UpdateRequired)
{
    environment.package(0)->setLocalPackageStatus(EPackageStatus::UpdateRequired);
    showWindow();
    const QImage image = grabWindow();
    saveScreenshot(image, "window-update-required");
    EXPECT_EQ(nearestButtonColour(image, areaIn(tile.button, window.get())), "Orange");
}

TEST_F(WindowScreenshotTest, DownloadFailedWithTheTraceSummary)
{
    server.setAnswer(package.chunkPaths().first(), THttpAnswer::withStatus(404));
    server.setAnswer("/cdn-cgi/trace", THttpAnswer::ok("fl=29f\nh=127.0.0.1\nip=127.0.0.1\nts=1700000000.123\ncolo=FRA\n"));
    environment.setTraceUrl(server.url("/cdn-cgi/trace"));
    showWindow();
    TRunWatcher runs(*environment.manager);
    environment.manager->installOrUpdatePackage(environment.package(0));
    ASSERT_TRUE(runs.waitForEnds(1));
    auto* box = window->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->text().contains("FL: 29f, TS: 1700000000.123, COLO: FRA, IP: 127.0.0.1"); },
        GENEROUS_WAIT_MS));
    QCoreApplication::processEvents();
    const QImage image = box->grab().toImage();
    saveScreenshot(image, "download-failed");
    EXPECT_EQ(image.size(), box->size());
    // Behind the box the tile has its button back, orange for the partial installation.
    EXPECT_EQ(nearestButtonColour(grabWindow(), areaIn(tile.button, window.get())), "Orange");
}

}
