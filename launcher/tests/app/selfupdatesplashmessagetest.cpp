/*
 * Checks, with the launcher's message catalogue installed, that TSelfUpdateSplashMessage::text
 * words received and total byte counts as megabytes, from zero up to the largest quint64. It then
 * checks that a message object made on a TSelfUpdateSplash shows nothing before setProgress, shows
 * the first figures at once and shows later ones within a second.
 */
#include "app/selfupdatesplash.h"
#include "app/selfupdatesplashmessage.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <vector>

using korva::launcher::TSelfUpdateSplash;
using korva::launcher::TSelfUpdateSplashMessage;

namespace {

// The text comes from the message catalogue, in megabytes of 1,000,000 bytes with one
// decimal, and the splash shows the last figures within a second.
TEST(SelfUpdateSplashMessageTest, ShowsHowFarTheFetchingIsOnTheSplashItIsGiven)
{
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral(LAUNCHER_CATALOGUE)));
    QCoreApplication::installTranslator(&catalogue);
    struct TCase
    {
        quint64 received;
        quint64 total;
        QString text;
    };
    // Worked: 12,345,678 bytes show as 12.3 and 49,960,000 show as 50.0, so the figures round to
    // the nearest tenth rather than down.
    const std::vector<TCase> cases {
        {0, 0, "0.0 of 0.0 MB"},
        {12'345'678, 48'000'000, "12.3 of 48.0 MB"},
        {49'960'000, 50'000'000, "50.0 of 50.0 MB"},
        {1'048'576, 1'500'000'000, "1.0 of 1500.0 MB"},
        {18'446'744'073'709'551'615u, 18'446'744'073'709'551'615u, "18446744073709.6 of 18446744073709.6 MB"},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(TSelfUpdateSplashMessage::text(test.received, test.total), test.text);

    TSelfUpdateSplash splash {QPixmap(QStringLiteral(":/images/launcher/LauncherLogo_UpdatingLauncher.png"))};
    auto* message = new TSelfUpdateSplashMessage(&splash);
    EXPECT_EQ(splash.message(), QString()) << "nothing before the first figures";
    message->setProgress(12'345'678, 48'000'000);
    EXPECT_EQ(splash.message(), "12.3 of 48.0 MB") << "the first figures at once";
    message->setProgress(30'000'000, 48'000'000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return splash.message() == "30.0 of 48.0 MB"; }, 1000));
    // Removed before the catalogue goes out of scope, so no later test translates through it.
    QCoreApplication::removeTranslator(&catalogue);
}

}
