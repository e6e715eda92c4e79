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
#include "shared/ui/clickablelabel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPen>
#include <QProgressBar>
#include <QStyle>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

constexpr int GENEROUS_WAIT_MS = 120000;
const char* const HOVER_COLOUR = "#8ED838";

QRect areaIn(QWidget* widget, QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// A banner picture wider than its slot: a gradient of the colour with a lighter band.
void writeBannerPicture(const QString& path, const QColor& colour)
{
    QImage image(580, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, colour.lighter(130));
    gradient.setColorAt(1, colour.darker(160));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(colour.lighter(170), 14));
    painter.drawLine(120, 110, 260, -10);
    painter.end();
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(image.save(path));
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

TEST_F(WindowScreenshotTest, UpToDateWithThreeHints)
{
    environment.package(0)->setLocalPackageStatus(EPackageStatus::UpToDate);
    showWindow();
    tile.checkBox->click();
    struct Banner {
        QString category;
        QColor colour;
        QString richText;
    };
    const std::vector<Banner> banners {
        {"cat1", QColor("#b5452a"), "<b>Patch 1.4.2</b> is out"},
        {"cat2", QColor("#2f7d8c"), "The autumn tournament"},
        {"cat3", QColor("#6a4c9c"), "Community <a href=\"https://www.quillon-online.example/night\">night</a>"},
    };
    QJsonArray document;
    QStringList pictures;
    for (const Banner& banner : banners) {
        pictures << served + "/hint-pictures/" + banner.category + ".png";
        writeBannerPicture(pictures.last(), banner.colour);
        document.append(QJsonObject {{"title", banner.category}, {"richText", banner.richText},
            {"imageUrl", server.url("/hint-pictures/" + banner.category + ".png").toString()}, {"category", banner.category},
            {"url", "https://www.quillon-online.example/" + banner.category}});
    }
    ASSERT_TRUE(deliverHints(environment, server, QJsonDocument(document).toJson(), *window));

    const QImage image = grabWindow();
    saveScreenshot(image, "window-up-to-date-with-hints");
    EXPECT_EQ(nearestButtonColour(image, areaIn(tile.button, window.get())), "Green");
    // Each slot, left to right, shows its own picture above the caption strip.
    std::vector<QWidget*> bannerSlots;
    for (ClickableLabel* label : window->findChildren<ClickableLabel*>()) {
        if (std::find(bannerSlots.begin(), bannerSlots.end(), label->parentWidget()) == bannerSlots.end())
            bannerSlots.push_back(label->parentWidget());
    }
    ASSERT_EQ(bannerSlots.size(), banners.size());
    std::sort(bannerSlots.begin(), bannerSlots.end(),
        [&](QWidget* a, QWidget* b) { return a->mapTo(window.get(), QPoint()).x() < b->mapTo(window.get(), QPoint()).x(); });
    for (size_t slot = 0; slot < bannerSlots.size(); ++slot) {
        EXPECT_TRUE(bannerSlots[slot]->isVisible()) << slot;
        const QRect picture(bannerSlots[slot]->mapTo(window.get(), QPoint(40, 5)), QSize(196, 40));
        EXPECT_EQ(nearestImage(image, picture, pictures), pictures[int(slot)]) << slot;
    }

    // Under the mouse the middle banner's frame lights up in a rim around the slot.
    QWidget* frame = bannerSlots[1]->parentWidget();
    const QPoint rim = frame->mapTo(window.get(), QPoint(frame->width() / 2, 1));
    EXPECT_NE(image.pixel(rim), QColor(HOVER_COLOUR).rgb());
    frame->setAttribute(Qt::WA_UnderMouse, true);
    frame->style()->unpolish(frame);
    frame->style()->polish(frame);
    const QImage hovered = grabWindow();
    saveScreenshot(hovered, "window-hint-under-the-mouse");
    EXPECT_EQ(hovered.pixel(rim), QColor(HOVER_COLOUR).rgb());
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
