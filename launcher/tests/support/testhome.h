#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace korva::testing {

// The private home of one test process: HOME, the XDG directories and TMPDIR all
// point below one temporary directory, which is removed when the process ends.
// Set up by the test main before the application object exists.
class TTestHome
{
public:
    static void setUp();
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
