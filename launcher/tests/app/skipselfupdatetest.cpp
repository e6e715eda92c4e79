// A launcher started with --skip-selfupdate (as the restart after a self-update is)
// has no use for its own package document: a server that never finishes it cannot
// hold that start.

#include "app/selfupdatefixture.h"

using namespace korva::testing;

namespace {

using SkipSelfUpdateTest = SelfUpdateTest;

TEST_F(SkipSelfUpdateTest, TheLauncherPackageDocumentIsNeverRequestedAndTheClientStarts)
{
    publishLauncher("0.0.8", {{EXECUTABLE, newBuild}});
    server.setAnswer("/launcher/package.json", THttpAnswer::ok(launcherPackage.packageJson).heldUntilReleased());
    serveConfiguration(THttpAnswer::ok(launcherConfiguration()));

    EXPECT_EQ(runToTheEnd({"--skip-selfupdate"}), 0);
    expectClientStartedAndLaunchersGone();
    EXPECT_EQ(server.requestCount("/launcher/package.json"), 0);
    EXPECT_EQ(server.requestCount("/quillon/package.json"), 1);
    EXPECT_TRUE(bundleExecutable() == oldBuild);
    server.releaseHeldRequests();
}

}
