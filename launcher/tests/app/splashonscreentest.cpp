// What a launcher really puts on screen while it decides whether to update itself: the
// launcher runs with the xcb platform on an X server of the test's own, and the test
// watches its top-level windows. Once the launcher has shown its window, no splash may
// be on screen, and none may come after it; a self-update that runs keeps its splash
// until it ends.

#include "app/selfupdatefixture.h"
#include "app/selfupdatesplash.h"
#include "app/window/windowfixture.h"
#include "support/otheruser.h"
#include "support/virtualdisplay.h"

#include <QDateTime>
#include <QImage>
#include <QTest>

#include <cstdint>
#include <optional>

#include <unistd.h>

using namespace korva::publish;
using namespace korva::testing;

namespace {

const QString UPDATING_PICTURE = QStringLiteral(":/images/launcher/LauncherLogo_UpdatingLauncher.png");
// The configuration comes this late and the logo is due this early, so that the logo
// splash is up when the launcher learns of the update.
constexpr int LATE_CONFIGURATION_MS = 1500;
constexpr int LOGO_DUE_MS = 100;

// Whether the window shows the picture above the plate on which the progress is
// written: every opaque pixel of the picture there, exactly.
bool showsPictureAboveThePlate(const QImage& shown, const QImage& picture)
{
    if (shown.size() != picture.size())
        return false;
    for (int y = 0; y < korva::launcher::TSelfUpdateSplash::MESSAGE_AREA.top(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // The screen shows no alpha.
            const QRgb expected = picture.pixel(x, y);
            if (qAlpha(expected) == 0xff && expected != (shown.pixel(x, y) | 0xff000000))
                return false;
        }
    }
    return true;
}

// Whether anything is written on the plate of the picture that the window shows.
bool writesOnThePlate(const QImage& shown, const QImage& picture)
{
    const QRect plate = korva::launcher::TSelfUpdateSplash::MESSAGE_AREA;
    if (shown.size() != picture.size())
        return false;
    for (int y = plate.top(); y <= plate.bottom(); ++y) {
        for (int x = plate.left(); x <= plate.right(); ++x) {
            if ((shown.pixel(x, y) | 0xff000000) != (picture.pixel(x, y) | 0xff000000))
                return true;
        }
    }
    return false;
}

class SplashOnScreenTest : public SelfUpdateTest
{
protected:
    void SetUp() override
    {
        const QString unavailable = display.whyUnavailable();
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
    }

    // The launcher on the display, asked to show its window once it has decided.
    std::unique_ptr<QProcess> startOnTheDisplay()
    {
        QProcessEnvironment extra = joined(client.environment(), display.environment());
        // The test compares the pictures on screen pixel for pixel.
        extra.insert("QT_SCALE_FACTOR", "1");
        return bundle.start({"--show-ui"}, extra);
    }

    // The launcher's window once it is on screen; 0 when the launcher ended first or it
    // never came.
    std::uint32_t waitForTheWindow(const QProcess& launcher)
    {
        QList<std::uint32_t> windows;
        const bool ended = QTest::qWaitFor(
            [&] {
                windows = display.shownWindows(EWindowKind::Normal);
                return !windows.isEmpty() || launcher.state() == QProcess::NotRunning;
            },
            120000);
        return ended && !windows.isEmpty() ? windows.first() : 0;
    }

    // Closes the window as a user does and waits until the launcher has ended and its
    // windows are gone: the history then holds all that it ever showed.
    void closeAndWaitForTheEnd(QProcess& launcher, std::uint32_t window)
    {
        display.askToClose(window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return launcher.state() == QProcess::NotRunning; }, 60000)) << bundle.readLog().toStdString();
        EXPECT_EQ(launcher.exitCode(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return display.allWindowsGone(); }, 60000));
    }

    static QProcessEnvironment joined(QProcessEnvironment first, const QProcessEnvironment& second)
    {
        first.insert(second);
        return first;
    }

    TVirtualDisplay display;
};

// A self-update that ends at once, before anything is fetched.
enum class EEndsAtOnce
{
    RefusedPackage,
    PassedOverVersion,
    LockHeldByAnotherLauncher,
    BundleThatCannotBeWritten,
};

struct TEndsAtOnceCase
{
    const char* name;
    EEndsAtOnce reason;
    // Whether the logo splash is up when the launcher learns of the update.
    bool logoUp;
    // The log line that says why the update ended.
    QString logLine;
};

void PrintTo(const TEndsAtOnceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SplashOnScreenEndsAtOnceTest : public SplashOnScreenTest, public ::testing::WithParamInterface<TEndsAtOnceCase>
{
};

TEST_P(SplashOnScreenEndsAtOnceTest, NoSplashStaysOrComesOnceTheWindowShows)
{
    const TEndsAtOnceCase& c = GetParam();
    // A refused package names another executable than the running one.
    const QString executable = c.reason == EEndsAtOnce::RefusedPackage ? QStringLiteral("quillon-launcher-0.0.8") : EXECUTABLE;
    publishLauncher("0.0.8", {{executable, newBuild}}, executable);
    if (c.logoUp)
        serveConfiguration(THttpAnswer::ok(launcherConfiguration()).delayedBy(LATE_CONFIGURATION_MS), LOGO_DUE_MS);
    else
        serveConfiguration(THttpAnswer::ok(launcherConfiguration()));
    std::optional<THoldingProcess> otherLauncher;
    std::optional<TImmutableDirectory> immutable;
    switch (c.reason) {
    case EEndsAtOnce::RefusedPackage:
        break;
    case EEndsAtOnce::PassedOverVersion:
        writeFile(bundleDirectory() + "/" + FAILED_VERSION_RECORD,
            QJsonDocument(QJsonObject {{"version", "0.0.8"}, {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                              {"reason", "the new launcher failed its check: it ended with exit code 1"}})
                .toJson());
        break;
    case EEndsAtOnce::LockHeldByAnotherLauncher:
        writeFile(bundleDirectory() + "/" + LOCK_FILE, {});
        otherLauncher.emplace(THoldingProcess::flock(bundleDirectory() + "/" + LOCK_FILE, ::geteuid()));
        ASSERT_TRUE(otherLauncher->holds());
        break;
    case EEndsAtOnce::BundleThatCannotBeWritten:
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can make a directory immutable";
        immutable.emplace(bundleDirectory());
        if (!immutable->isSet())
            GTEST_SKIP() << "the file system cannot make a directory immutable";
        break;
    }

    const std::unique_ptr<QProcess> launcher = startOnTheDisplay();
    const std::uint32_t window = waitForTheWindow(*launcher);
    ASSERT_NE(window, 0u) << bundle.readLog().toStdString();
    closeAndWaitForTheEnd(*launcher, window);

    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains(c.logLine)) << log.toStdString();
    EXPECT_EQ(launcherChunkRequests(), 0);
    // The updating splash shows only for an update that runs.
    const QStringList expected = c.logoUp ? QStringList {"splash 1 shown", "splash 1 hidden", "window 2 shown", "window 2 hidden"}
                                          : QStringList {"window 1 shown", "window 1 hidden"};
    EXPECT_EQ(display.history(), expected) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, SplashOnScreenEndsAtOnceTest,
    ::testing::Values(
        TEndsAtOnceCase {"refusedPackage", EEndsAtOnce::RefusedPackage, true, "startSelfUpdate: refusing the launcher package"},
        TEndsAtOnceCase {"refusedPackageBeforeTheLogo", EEndsAtOnce::RefusedPackage, false, "startSelfUpdate: refusing the launcher package"},
        TEndsAtOnceCase {"passedOverVersion", EEndsAtOnce::PassedOverVersion, true, "startSelfUpdate: passing over launcher 0.0.8"},
        TEndsAtOnceCase {"lockHeldByAnotherLauncher", EEndsAtOnce::LockHeldByAnotherLauncher, true,
            "startSelfUpdate: another launcher is updating"},
        TEndsAtOnceCase {"bundleThatCannotBeWritten", EEndsAtOnce::BundleThatCannotBeWritten, true,
            "Updating Quillon Online failed: I/O error on file"}),
    [](const ::testing::TestParamInfo<TEndsAtOnceCase>& info) { return std::string(info.param.name); });

TEST_F(SplashOnScreenTest, AnUpdateThatRunsKeepsItsSplashUntilItEndsAndThenTheWindowShowsAlone)
{
    const TPublishResult published = publishLauncher("0.0.8", {{EXECUTABLE, newBuild}});
    // Its chunks wait for the test and then fail: the update ends as failed, and the
    // launch decision follows.
    for (const TPublishedChunk& chunk : published.chunks)
        server.setAnswer(chunkPath(chunk), THttpAnswer::withStatus(404).heldUntilReleased());
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()).delayedBy(LATE_CONFIGURATION_MS), LOGO_DUE_MS);

    const std::unique_ptr<QProcess> launcher = startOnTheDisplay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() > 0 || launcher->state() == QProcess::NotRunning; }, 120000));
    ASSERT_GT(server.heldCount(), 0) << bundle.readLog().toStdString();
    // The update fetches: its splash is on screen, and nothing else, and says how far
    // the update is.
    const QImage picture = QImage(UPDATING_PICTURE).convertToFormat(QImage::Format_ARGB32);
    QImage shown;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<std::uint32_t> splashes = display.shownWindows(EWindowKind::Splash);
            shown = splashes.size() == 1 ? display.grab(splashes.first()) : QImage();
            return showsPictureAboveThePlate(shown, picture) && writesOnThePlate(shown, picture);
        },
        60000))
        << display.history().join(", ").toStdString();
    EXPECT_TRUE(display.shownWindows(EWindowKind::Normal).isEmpty());
    saveScreenshot(shown, "selfupdate-splash-on-screen");

    for (const TPublishedChunk& chunk : published.chunks)
        server.setAnswer(chunkPath(chunk), THttpAnswer::withStatus(404));
    server.releaseHeldRequests();
    const std::uint32_t window = waitForTheWindow(*launcher);
    ASSERT_NE(window, 0u) << bundle.readLog().toStdString();
    closeAndWaitForTheEnd(*launcher, window);

    const QString log = bundle.readLog();
    EXPECT_TRUE(log.contains("Critical: Updating Quillon Online failed: Error 1")) << log.toStdString();
    // The logo, then the updating splash until the update failed, then the window.
    EXPECT_EQ(display.history(),
        (QStringList {"splash 1 shown", "splash 1 hidden", "splash 2 shown", "splash 2 hidden", "window 3 shown", "window 3 hidden"}))
        << log.toStdString();
}

}
