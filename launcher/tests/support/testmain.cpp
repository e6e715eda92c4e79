#include "support/testhome.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Every test in a home of its own: tests run in one process, shuffled and repeated, as
// much as one per process under CTest.
class TTestHomePerTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { korva::testing::TTestHome::setUp(); }
    void OnTestEnd(const ::testing::TestInfo&) override { korva::testing::TTestHome::tearDown(); }
};

}

// Every test process gets a home of its own and an offscreen application object
// with the launcher's names, so that the standard locations match the launcher's.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TTestHomePerTest);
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
