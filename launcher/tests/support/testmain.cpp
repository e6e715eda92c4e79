#include "support/testhome.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Every test process gets a home of its own and an offscreen application object
// with the launcher's names, so that the standard locations match the launcher's.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    korva::testing::TTestHome::setUp();
    int result = 0;
    {
        QApplication application(argc, argv);
        QCoreApplication::setApplicationName("Quillon Online");
        QCoreApplication::setOrganizationName("Brennik GmbH");
        QCoreApplication::setOrganizationDomain("brennik.example");
        result = RUN_ALL_TESTS();
    }
    korva::testing::TTestHome::tearDown();
    return result;
}
