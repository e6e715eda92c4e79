#include "shared/net/replylimits.h"
#include "support/environmentvariable.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using korva::testing::TEnvironmentVariable;
using namespace std::chrono_literals;

const char* const RATE_WINDOW_VARIABLE = "QUILLON_LAUNCHER_TEST_TRANSFER_RATE_WINDOW_MS";

// A test hook may make the rule's window shorter, never longer: a window of days
// would switch the rule off.
TEST(TransferRateWindowTest, TheHookOnlyShortensTheWindow)
{
    struct TCase
    {
        std::optional<QByteArray> value;
        std::chrono::milliseconds window;
    };
    const std::vector<TCase> cases {
        {std::nullopt, 30000ms},
        {QByteArray("1000"), 1000ms},
        {QByteArray("29999"), 29999ms},
        {QByteArray("30000"), 30000ms},
        {QByteArray("30001"), 30000ms},
        {QByteArray("2147483647"), 30000ms},
        {QByteArray("0"), 30000ms},
        {QByteArray("-5"), 30000ms},
        {QByteArray("soon"), 30000ms},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.value.value_or("unset").toStdString());
        const TEnvironmentVariable variable(RATE_WINDOW_VARIABLE, test.value);
        EXPECT_EQ(shared::transferRateWindow().count(), test.window.count());
    }
}

}
