/*
 * Tests the launcher's main window as TWindowEnvironment builds it from loaded packages and an
 * installation manager: its frame and size, the grid of package tiles, the hint box with its
 * links, and the message shown when no package is loaded. Tiles are reached through tileAt and
 * tileWidgets, and the window's signals are watched through lambdas or TDefaultRecorder. The
 * window keeps at most one default package, seeded from the manager. Only the player's clicks
 * signal a change to it, while setDefault changes it quietly. Runs that the manager reports go to
 * the tile of their package; a package with no tile only logs.
 */
#include "app/launcherapplication.h"
#include "app/window/clientpackagelayoutitem.h"
#include "app/window/launchermainwindow.h"
#include "app/window/windowfixture.h"
#include "engine/configuration/launchersettings.h"
#include "engine/installation/installationmanager.h"
#include "engine/installation/packageinstallation.h"
#include "engine/package/package.h"
#include "support/messagecapture.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// Packages built from a name alone, in list order, which is also the order of the tiles.
std::vector<TTilePackage> namedPackages(const QStringList& names)
{
    std::vector<TTilePackage> packages;
    for (const QString& name : names)
        packages.push_back({name});
    return packages;
}

QVBoxLayout* mainLayout(const TLauncherMainWindow& window)
{
    // The central widget's top-level layout; the tests pick its items by position.
    return qobject_cast<QVBoxLayout*>(window.centralWidget()->layout());
}

// The spacing of a layout item that is a fixed spacer; -1 for any other item.
int spacing(QLayoutItem* item, Qt::Orientation orientation = Qt::Vertical)
{
    // A null item or one that is not a spacer gives -1, a value none of the expected spacings here
    // use.
    QSpacerItem* spacer = item ? item->spacerItem() : nullptr;
    if (!spacer)
        return -1;
    return orientation == Qt::Vertical ? spacer->sizeHint().height() : spacer->sizeHint().width();
}

TEST(LauncherMainWindow, FrameTitleAndSize)
{
    // Each test builds its own environment and loads the packages before it makes the window,
    // which is built from what was loaded.
    TWindowEnvironment environment;
    environment.load(namedPackages({"Quillon"}));
    const auto window = environment.makeWindow();

    EXPECT_EQ(window->windowTitle(), "Quillon Online");
    // Qt adds the system menu hint that goes with the buttons.
    const Qt::WindowFlags hints = window->windowFlags() & ~Qt::WindowType_Mask & ~Qt::WindowSystemMenuHint;
    // With the window type bits removed, only the hints are left, compared as a whole so any extra
    // hint fails.
    EXPECT_EQ(hints,
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint);
    // The width is fixed at 800; the height may vary between 450 and 600.
    EXPECT_EQ(window->minimumWidth(), 800);
    EXPECT_EQ(window->maximumWidth(), 800);
    EXPECT_EQ(window->minimumHeight(), 450);
    EXPECT_EQ(window->maximumHeight(), 600);
    EXPECT_EQ(window->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(window->sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred on the primary screen before it is shown, using integer halves of the spare width
    // and height.
    EXPECT_EQ(window->pos(), QPoint((screen.width() - window->width()) / 2, (screen.height() - window->height()) / 2));
    EXPECT_TRUE(window->styleSheet().contains("url(:/images/launcher/BackgroundImage.jpg) 0 0 450 0"));

    // Shown and given one event pass, so the real window has its size limits applied.
    window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->width(), 800);
    EXPECT_GE(window->height(), 450);
    EXPECT_LE(window->height(), 600);
}

TEST(LauncherMainWindow, TilesFillFourColumnsRowByRow)
{
    struct Case {
        int packages;
        std::vector<std::pair<int, int>> cells;
    };
    // Cells fill four columns row by row: the fifth package goes to row 1, column 0, and row 1,
    // column 1 stays empty.
    const std::vector<Case> cases {
        {1, {{0, 0}}},
        {5, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.packages);
        QStringList names;
        for (int index = 0; index < test.packages; ++index)
            names << QStringLiteral("Package %1").arg(index);
        TWindowEnvironment environment;
        environment.load(namedPackages(names));
        const auto window = environment.makeWindow(true);
        auto* grid = window->centralWidget()->findChild<QGridLayout*>();
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->count(), test.packages);
        for (size_t index = 0; index < test.cells.size(); ++index) {
            const TTileWidgets widgets = tileWidgets(tileAt(*window, test.cells[index].first, test.cells[index].second));
            ASSERT_NE(widgets.nameLabel, nullptr);
            EXPECT_EQ(widgets.nameLabel->text(), names[int(index)]) << "configuration order";
            // Each tile's widgets belong to the main window, so they are placed and shown with it.
            EXPECT_EQ(widgets.imageLabel->window(), window.get()) << "the tile's widgets belong to the window";
        }
        EXPECT_EQ(tileAt(*window, 1, 1), nullptr);

        // The grid takes the middle half of the row.
        auto* row = qobject_cast<QHBoxLayout*>(mainLayout(*window)->itemAt(1)->layout());
        ASSERT_NE(row, nullptr);
        // Stretches of 1, 2 and 1 give the grid 2 of 4 parts, the middle half of the row.
        EXPECT_EQ(row->stretch(0), 1);
        EXPECT_EQ(row->stretch(1), 2);
        EXPECT_EQ(row->stretch(2), 1);
        EXPECT_EQ(row->itemAt(1)->layout(), grid);
        // Placement is only known once the window is shown; a lone tile's image must sit within 2
        // pixels of the window's horizontal middle.
        if (test.packages == 1) {
            window->show();
            QCoreApplication::processEvents();
            const TTileWidgets widgets = tileWidgets(tileAt(*window, 0, 0));
            const int centre = widgets.imageLabel->mapTo(window.get(), widgets.imageLabel->rect().center()).x();
            EXPECT_NEAR(centre, window->width() / 2, 2) << "one tile sits centred";
        }
    }
}

TEST(LauncherMainWindow, WithoutPackagesShowsTheConnectionProblemBeforeTheWindow)
{
    TWindowEnvironment environment;
    environment.load({});
    // Capture starts before makeWindow, since the box and its log line appear while the window is
    // being built.
    TMessageCapture log;
    const auto window = environment.makeWindow();

    EXPECT_EQ(window->centralWidget()->findChild<QGridLayout*>()->count(), 0);
    EXPECT_FALSE(window->isVisible());
    auto* box = window->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "Connection problem");
    EXPECT_EQ(box->text(), "Could not connect to the update service.\n\nPlease try again later.\n");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowModality(), Qt::NonModal) << "the window stays usable";
    EXPECT_EQ(log.matching("message box: Connection problem | Could not connect").size(), 1);
    // With no tiles, the spacer below the tile row is 300 high, against 6 when packages are
    // loaded.
    EXPECT_EQ(spacing(mainLayout(*window)->itemAt(2)), 300);
}

// The window's first activation brings the box up again (a window manager may focus the
// window after the box was activated; the window-manager rows of BoxOnScreenTest show
// that on screen); a later one is the player's, who goes back to the window beside the
// modeless box.
TEST(LauncherMainWindow, OnlyTheWindowsFirstActivationBringsTheConnectionProblemUpAgain)
{
    TWindowEnvironment environment;
    environment.load({});
    const auto window = environment.makeWindow();
    auto* box = window->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    QStringList focus;
    // Records each focus change as a name, in order, so the waits below can inspect the whole
    // sequence.
    const QMetaObject::Connection watch = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [&](QWindow* focused) {
        focus << (!focused ? "none" : focused == window->windowHandle() ? "window" : focused == box->windowHandle() ? "box" : "other");
    });
    // The offscreen platform activates a window that shows, after the calls.
    window->show();
    window->raiseVisibleMessageBox();
    // Waits until the window has had focus at some point and the box had it last.
    EXPECT_TRUE(QTest::qWaitFor([&] { return focus.endsWith("box") && focus.contains("window"); }, 10000))
        << focus.join(", ").toStdString();

    focus.clear();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !focus.isEmpty(); }, 10000));
    // One more event pass lets a late second focus change arrive before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(focus, QStringList {"window"}) << "a later activation stays with the window";
    EXPECT_TRUE(box->isVisible());
    // The lambda holds references to locals, so its connection to the application object has to
    // end before they go.
    QObject::disconnect(watch);
}

TEST(LauncherMainWindow, LayoutStacksTilesHintSpaceAndLinks)
{
    TWindowEnvironment environment;
    environment.load(namedPackages({"Quillon"}));
    const auto window = environment.makeWindow();
    QVBoxLayout* layout = mainLayout(*window);
    // Six items: a spacer, the tile row, a spacer, a fixed 700 by 84 spacer, the hint box, and a
    // last spacer.
    ASSERT_EQ(layout->count(), 6);
    EXPECT_EQ(spacing(layout->itemAt(0)), 11);
    EXPECT_EQ(spacing(layout->itemAt(2)), 6);
    EXPECT_EQ(layout->itemAt(3)->spacerItem()->sizeHint(), QSize(700, 84));
    auto* group = qobject_cast<QGroupBox*>(layout->itemAt(4)->widget());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(layout->itemAt(4)->alignment(), Qt::AlignHCenter);
    EXPECT_EQ(spacing(layout->itemAt(5)), -14);
    EXPECT_EQ(group->minimumWidth(), 780);
    EXPECT_EQ(group->maximumWidth(), 790);
    EXPECT_TRUE(group->styleSheet().contains("url(:/images/launcher/hint-background.png) 5 5 0 5 repeat"));

    auto* inner = qobject_cast<QVBoxLayout*>(group->layout());
    // Seven items, alternating spacers with content; the maker logo, the about row and the social
    // row sit at 1, 3 and 5.
    ASSERT_EQ(inner->count(), 7);
    EXPECT_EQ(spacing(inner->itemAt(0)), 8);
    auto* maker = qobject_cast<QLabel*>(inner->itemAt(1)->widget());
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(inner->itemAt(1)->alignment(), Qt::AlignLeft);
    EXPECT_EQ(spacing(inner->itemAt(2)), -22);
    EXPECT_EQ(spacing(inner->itemAt(4)), -34);
    EXPECT_EQ(spacing(inner->itemAt(6)), 8);

    EXPECT_TRUE(maker->text().contains(":/images/launcher/BrennikLogo.png"));
    // The href must be exactly the tooltip, which is checked by building the attribute from the
    // tooltip.
    EXPECT_TRUE(maker->text().contains(QStringLiteral("href=\"%1\"").arg(maker->toolTip())));
    EXPECT_TRUE(maker->toolTip().startsWith("https://") && maker->toolTip().contains(".example"));
    EXPECT_TRUE(maker->openExternalLinks());

    QLayout* about = inner->itemAt(3)->layout();
    ASSERT_EQ(about->count(), 3);
    auto* aboutLink = qobject_cast<QLabel*>(about->itemAt(1)->widget());
    auto* version = qobject_cast<QLabel*>(about->itemAt(2)->widget());
    EXPECT_TRUE(aboutLink->text().contains(":/images/launcher/icircle.png"));
    EXPECT_TRUE(aboutLink->text().contains("href=\"about\""));
    EXPECT_EQ(aboutLink->toolTip(), "About");
    EXPECT_FALSE(aboutLink->openExternalLinks()) << "the about box opens instead of a browser";
    // Checked both against the constant and against a literal, so changing the version string
    // fails here as well.
    EXPECT_EQ(version->text(), "v" + LAUNCHER_VERSION);
    EXPECT_EQ(version->text(), "v0.0.7");

    QLayout* social = inner->itemAt(5)->layout();
    // Four items; the two links sit at positions 1 and 2.
    ASSERT_EQ(social->count(), 4);
    struct Link {
        const char* image;
        const char* toolTip;
    };
    const std::vector<Link> links {{"Twitter.png", "Follow us on Twitter"}, {"Discord.png", "Follow us on Discord"}};
    for (size_t index = 0; index < links.size(); ++index) {
        auto* label = qobject_cast<QLabel*>(social->itemAt(int(index) + 1)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().contains(QStringLiteral(":/images/launcher/") + links[index].image));
        EXPECT_TRUE(label->text().contains("href=\"https://"));
        EXPECT_EQ(label->toolTip(), links[index].toolTip);
        EXPECT_TRUE(label->openExternalLinks());
    }
}

// The window's defaultChanged signals, in order.
struct TDefaultRecorder {
    explicit TDefaultRecorder(TLauncherMainWindow& window)
    {
        QObject::connect(&window, &TLauncherMainWindow::defaultChanged,
            [this](const std::shared_ptr<TPackage>& package, bool isDefault) { changes.emplace_back(package, isDefault); });
    }
    // Returns the changes so far and clears them, so each check sees only what its own action
    // caused.
    std::vector<std::pair<std::shared_ptr<TPackage>, bool>> takeAll() { return std::exchange(changes, {}); }
    std::vector<std::pair<std::shared_ptr<TPackage>, bool>> changes;
};

TEST(LauncherMainWindow, AtMostOneTileIsTheDefaultAndEachUserActionSignalsOnce)
{
    TWindowEnvironment environment;
    environment.load(namedPackages({"A", "B", "C"}));
    for (const auto& package : environment.packages())
        package->setLocalPackageStatus(EPackageStatus::UpToDate);
    const auto a = environment.package(0);
    const auto b = environment.package(1);
    const auto c = environment.package(2);
    // The manager's default decides which check box is ticked when the window is built.
    environment.manager->setDefaultPackage(a);
    const auto window = environment.makeWindow();
    TDefaultRecorder recorder(*window);
    const auto box = [&](int column) { return tileWidgets(tileAt(*window, 0, column)).checkBox; };
    const auto checked = [&] {
        return std::vector<bool> {box(0)->isChecked(), box(1)->isChecked(), box(2)->isChecked()};
    };
    using TChanges = std::vector<std::pair<std::shared_ptr<TPackage>, bool>>;

    EXPECT_EQ(checked(), (std::vector<bool> {true, false, false})) << "marked from the packages";

    // Checking B unchecks A with no signal for A; a click signals only its own tile.
    box(1)->click();
    EXPECT_EQ(checked(), (std::vector<bool> {false, true, false}));
    EXPECT_EQ(recorder.takeAll(), (TChanges {{b, true}}));

    // Clicking the checked default clears it, leaving no default at all.
    box(1)->click();
    EXPECT_EQ(checked(), (std::vector<bool> {false, false, false}));
    EXPECT_EQ(recorder.takeAll(), (TChanges {{b, false}}));

    box(0)->click();
    EXPECT_EQ(recorder.takeAll(), (TChanges {{a, true}}));

    // setDefault moves the tick without a signal but still updates the window's own record, which
    // the click on C then shows.
    window->setDefault(c, true);
    EXPECT_EQ(checked(), (std::vector<bool> {false, false, true}));
    EXPECT_TRUE(recorder.takeAll().empty()) << "set without a signal";
    box(2)->click();
    EXPECT_EQ(recorder.takeAll(), (TChanges {{c, false}})) << "the window knows C as the default";
}

TEST(LauncherMainWindow, RemembersTheManagersDefaultPackage)
{
    TWindowEnvironment environment;
    environment.load(namedPackages({"A", "B"}));
    for (const auto& package : environment.packages())
        package->setLocalPackageStatus(EPackageStatus::UpToDate);
    environment.manager->setDefaultPackage(environment.package(1));
    const auto window = environment.makeWindow();
    TDefaultRecorder recorder(*window);
    using TChanges = std::vector<std::pair<std::shared_ptr<TPackage>, bool>>;

    // Checking the remembered default again is no change.
    window->onDefaultClientPackageCheckboxChanged(environment.package(1), true);
    EXPECT_TRUE(recorder.takeAll().empty());
    // Unchecking B signals false, so the window took B as its default from the manager.
    tileWidgets(tileAt(*window, 0, 1)).checkBox->click();
    EXPECT_EQ(recorder.takeAll(), (TChanges {{environment.package(1), false}}));
}

TEST(LauncherMainWindow, PassesTheTilesRequestsOn)
{
    TWindowEnvironment environment;
    environment.load(namedPackages({"A", "B"}));
    // Only B is up to date; its verify request is reached through the first action of its button's
    // context menu.
    environment.package(1)->setLocalPackageStatus(EPackageStatus::UpToDate);
    const auto window = environment.makeWindow();
    std::vector<std::shared_ptr<TPackage>> clicked;
    std::vector<std::shared_ptr<TPackage>> verified;
    QObject::connect(window.get(), &TLauncherMainWindow::clientPackageButtonClicked,
        [&](const std::shared_ptr<TPackage>& package) { clicked.push_back(package); });
    QObject::connect(window.get(), &TLauncherMainWindow::clientPackageVerifyButtonClicked,
        [&](const std::shared_ptr<TPackage>& package) { verified.push_back(package); });

    tileWidgets(tileAt(*window, 0, 0)).button->click();
    tileWidgets(tileAt(*window, 0, 1)).button->findChild<QMenu*>()->actions().first()->trigger();
    // Each request names the package of the tile it came from.
    EXPECT_EQ(clicked, std::vector<std::shared_ptr<TPackage>> {environment.package(0)});
    EXPECT_EQ(verified, std::vector<std::shared_ptr<TPackage>> {environment.package(1)});
}

TEST(LauncherMainWindow, RoutesRunsToTheTileOfTheirPackage)
{
    TWindowEnvironment environment;
    environment.load(namedPackages({"A", "B"}));
    const auto window = environment.makeWindow();
    const TTileWidgets a = tileWidgets(tileAt(*window, 0, 0));
    const TTileWidgets b = tileWidgets(tileAt(*window, 0, 1));
    TMessageCapture log;

    // A run for B: while it lasts, only B's tile shows a progress bar.
    TPackageInstallation run(environment.package(1), environment.helper);
    emit environment.manager->installationOrUpdateStarted(run);
    EXPECT_FALSE(a.progressBar->isVisibleTo(window.get()));
    EXPECT_TRUE(b.progressBar->isVisibleTo(window.get()));
    // Finishing hides B's bar and brings its button back. It also logs one line with the package
    // name, an error reason of 0 and the thread.
    emit environment.manager->installationOrUpdateFinished(run);
    EXPECT_FALSE(b.progressBar->isVisibleTo(window.get()));
    EXPECT_TRUE(b.button->isVisibleTo(window.get()));
    const QStringList finished = log.matching("onInstallationOrUpdateFinished package: ");
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.first().contains("\"B\""));
    EXPECT_TRUE(finished.first().contains("error reason:  0"));
    EXPECT_TRUE(finished.first().contains("Thread: "));

    // A package that the window was not given.
    const auto stranger = std::make_shared<TPackage>(77, QJsonObject {{"name", "Stranger"}}, QUrl());
    TPackageInstallation strangeRun(stranger, environment.helper);
    emit environment.manager->installationOrUpdateStarted(strangeRun);
    emit environment.manager->installationOrUpdateFinished(strangeRun);
    EXPECT_FALSE(a.progressBar->isVisibleTo(window.get()));
    EXPECT_FALSE(b.progressBar->isVisibleTo(window.get()));
    // The start and the finish of the unknown run each log once, and neither opens an error box.
    EXPECT_EQ(log.matching("no tile for the run of package").size(), 2);
    EXPECT_EQ(window->findChild<QMessageBox*>(), nullptr);
}

TEST(LauncherMainWindow, WithoutTheLaunchersApplicationObjectSendsNoFunnelEvent)
{
    // The launcher's own process sends "launcher_started" through its application
    // object; its tests show that. Here there is none: nothing is sent, nothing fails.
    ASSERT_EQ(TLauncherApplication::Instance, nullptr);
    TWindowEnvironment environment;
    environment.load(namedPackages({"A"}));
    const auto window = environment.makeWindow();
    // The funnel settings keys stay unwritten when there is no application object.
    EXPECT_FALSE(QSettings().contains("FunnelStartedFirst"));
    EXPECT_FALSE(QSettings().contains("FunnelUuid"));
}

}
