#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace korva::testing {

// The private home of one test: HOME, the XDG directories, TMPDIR and the native
// settings store all point below one temporary directory, which is removed when the
// test ends. The test main sets one up for the process before the application object
// exists and a fresh one for every test inside it, so that no test sees what another
// left behind, in whatever order they run.
class TTestHome
{
public:
    // A new home, in place of the present one until tearDown.
    static void setUp();
    // Removes the present home and goes back to the one before it, with the working
    // directory and the environment that the process had when this home was set up.
    static void tearDown();

    static QString root();
    static QString home();
    static QString temporaryDirectory();
    // The application-data directory that the launcher uses under this home.
    static QString applicationDataDirectory();
    // The environment of this process, for child processes that must share the home.
    static QProcessEnvironment environment();

    // A fresh, empty directory below the test home.
    static QString makeDirectory(const QString& name);
};

}
