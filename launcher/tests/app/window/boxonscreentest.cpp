// The box that a start with no tile shows while the window is built, under real window
// managers: the launcher runs with the xcb platform on an X server of the test's own,
// and the test reads what the window manager says of the launcher's windows. The window
// is mapped and focused after the box, so a window manager that stacks and focuses the
// newest window buries the box unless the launcher raises and activates it.

#include "app/window/windowfixture.h"
#include "support/httptestserver.h"
#include "support/launcherbundle.h"
#include "publish/publisher.h"
#include "publish/launcherconfigurationdocument.h"
#include "support/testhome.h"
#include "support/virtualdisplay.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>

using namespace korva::publish;
using namespace korva::testing;

namespace {

struct TWindowManagerCase
{
    const char* program;
    // metacity and xfwm4 want a session bus.
    bool inSessionBus;
};

void PrintTo(const TWindowManagerCase& c, std::ostream* os)
{
    *os << c.program;
}

class BoxOnScreenTest : public ::testing::TestWithParam<TWindowManagerCase>
{
protected:
    BoxOnScreenTest()
        : bundle(TTestHome::makeDirectory("bundle"), LAUNCHER_EXECUTABLE, LAUNCHER_CATALOGUE)
    {
        // A configuration whose only package has no build for this machine: no tile,
        // and the connection problem shows while the window is built.
        TLauncherConfigurationDocument configuration;
        TLauncherConfigurationDocument::TPackageEntry package;
        package.name = "Quillon";
        package.directoryName = "quillon";
        package.builds.push_back({"windows", "x86_64", "quillon/package.json", {}});
        configuration.packages.push_back(package);
        server.setAnswer("/launcher.json", THttpAnswer::ok(configuration.toJson()));
        bundle.writeSettings(TLauncherBundle::settings(server.url("/launcher.json")));
    }

    void SetUp() override
    {
        const QString unavailable = display.whyUnavailable();
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
    }

    THttpTestServer server;
    TLauncherBundle bundle;
    TVirtualDisplay display;
};

// What the window manager says of the launcher's two windows.
struct TStacking
{
    std::uint32_t window = 0;
    std::uint32_t box = 0;
    std::uint32_t active = 0;
    bool boxAbove = false;

    QString describe() const
    {
        const auto name = [this](std::uint32_t id) {
            if (id == 0)
                return QStringLiteral("none");
            if (id == window)
                return QStringLiteral("the window");
            return id == box ? QStringLiteral("the box") : QStringLiteral("another window");
        };
        return QStringLiteral("on top: %1, active: %2").arg(boxAbove ? "the box" : "the window", name(active));
    }
};

TStacking stackingOn(TVirtualDisplay& display)
{
    TStacking stacking;
    const QList<std::uint32_t> clients = display.clientStacking();
    stacking.active = display.activeWindow();
    for (const std::uint32_t client : clients) {
        switch (display.kindOf(client)) {
        case EWindowKind::Normal:
            stacking.window = client;
            break;
        case EWindowKind::Dialog:
            stacking.box = client;
            break;
        default:
            break;
        }
    }
    stacking.boxAbove = stacking.window && stacking.box && clients.indexOf(stacking.box) > clients.indexOf(stacking.window);
    return stacking;
}

TEST_P(BoxOnScreenTest, TheConnectionProblemStandsAboveTheWindowWithTheFocus)
{
    const TWindowManagerCase& c = GetParam();
    if (QStandardPaths::findExecutable(c.program).isEmpty())
        GTEST_SKIP() << c.program << " is not installed (scripts/install-deps.sh --tests installs it)";
    const QString failed = display.startWindowManager(c.program, {}, c.inSessionBus);
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();

    const std::unique_ptr<QProcess> launcher = bundle.start({"--show-ui"}, display.environment());
    TStacking stacking;
    const bool bothManaged = QTest::qWaitFor(
        [&] {
            stacking = stackingOn(display);
            return (stacking.window && stacking.box) || launcher->state() == QProcess::NotRunning;
        },
        120000);
    ASSERT_TRUE(bothManaged && stacking.window && stacking.box) << bundle.readLog().toStdString();
    // The window manager finishes what it does with a new window in its own time, and
    // the launcher answers the window's activation; what holds once the window manager
    // has also handled a later request of the test's is what stays.
    const auto aboveWithTheFocus = [&] {
        return QTest::qWaitFor(
            [&] {
                stacking = stackingOn(display);
                return stacking.boxAbove && stacking.active == stacking.box;
            },
            30000);
    };
    const bool cameAbove = aboveWithTheFocus();
    ASSERT_TRUE(display.syncWithWindowManager()) << c.program << " did not answer";
    EXPECT_TRUE(cameAbove && aboveWithTheFocus()) << stacking.describe().toStdString();
    saveScreenshot(display.grabScreen(), QStringLiteral("box-above-window-%1").arg(c.program));
    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("message box: Connection problem")) << log.toStdString();

    launcher->kill();
    launcher->waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, BoxOnScreenTest,
    ::testing::Values(TWindowManagerCase {"openbox", false}, TWindowManagerCase {"metacity", true}, TWindowManagerCase {"xfwm4", true}),
    [](const ::testing::TestParamInfo<TWindowManagerCase>& info) { return std::string(info.param.program); });

}
