/*
 * Checks the launcher's command-line interpreter. A parameterised suite gives each argument list
 * to a fresh interpreter, after a program name, and compares all five queries with expected
 * answers. A second test checks what parsing itself returns. The cases pin down the parser's
 * rules: combined short flags, a patch path given as the next argument or after "=", an empty
 * value after "=" setting nothing, the last repetition winning, unknown options not touching the
 * queries, and "--" ending option parsing.
 */
#include "app/commandlineinterpreter.h"

#include <gtest/gtest.h>

using korva::launcher::TCommandLineInterpreter;

namespace {

// One row of the table: name becomes the generated test's name, and the other fields are the
// expected answer of each query.
struct TCommandLineCase
{
    const char* name;
    QStringList arguments;
    bool firstLaunch;
    bool skipSelfUpdate;
    bool showUi;
    bool patch;
    QString patchExecutable;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const TCommandLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLineInterpreterTest : public ::testing::TestWithParam<TCommandLineCase>
{
};

TEST_P(CommandLineInterpreterTest, AnswersEveryQuery)
{
    const TCommandLineCase& c = GetParam();
    TCommandLineInterpreter interpreter;
    // The program name comes first, as in a real argument list.
    interpreter.parseCommandLineArguments(QStringList { "launcher" } + c.arguments);
    EXPECT_EQ(interpreter.isFirstLaunchSet(), c.firstLaunch);
    EXPECT_EQ(interpreter.isSkipSelfUpdateSet(), c.skipSelfUpdate);
    EXPECT_EQ(interpreter.isShowPackageListSet(), c.showUi);
    EXPECT_EQ(interpreter.isPatchPackageSet(), c.patch);
    EXPECT_EQ(interpreter.getPathToExecutableToPatch(), c.patchExecutable);
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLineInterpreterTest,
    ::testing::Values(
        TCommandLineCase { "none", {}, false, false, false, false, "" },
        TCommandLineCase { "long", { "--first-launch", "--skip-selfupdate", "--show-ui", "--patch", "/opt/c" }, true, true, true, true, "/opt/c" },
        TCommandLineCase { "combinedShort", { "-lu" }, true, false, true, false, "" },
        TCommandLineCase { "patchWithoutValue", { "-u", "-p" }, false, false, true, false, "" },
        TCommandLineCase { "patchEmptyAfterEquals", { "--patch=" }, false, false, false, false, "" },
        TCommandLineCase { "patchAfterEquals", { "--patch=/games/q/client" }, false, false, false, true, "/games/q/client" },
        TCommandLineCase { "lastPatchWins", { "-p", "/a", "-p", "/b" }, false, false, false, true, "/b" },
        TCommandLineCase { "unknownOptionIgnored", { "--colour", "-u" }, false, false, true, false, "" },
        TCommandLineCase { "restartArguments", { "-l", "positional", "--skip-selfupdate" }, true, true, false, false, "" },
        TCommandLineCase { "doubleDashEndsOptions", { "--", "-u" }, false, false, false, false, "" }),
    [](const ::testing::TestParamInfo<TCommandLineCase>& info) { return std::string(info.param.name); });

// The queries above carry on past an unknown option or a "-p" without a value. Parsing itself
// returns false for both, and true for a plain "-s".
TEST(CommandLineInterpreter, ParseReportsUnknownOptionsAndMissingValues)
{
    TCommandLineInterpreter good;
    EXPECT_TRUE(good.parseCommandLineArguments({ "launcher", "-s" }));
    TCommandLineInterpreter unknown;
    EXPECT_FALSE(unknown.parseCommandLineArguments({ "launcher", "--colour" }));
    TCommandLineInterpreter missing;
    EXPECT_FALSE(missing.parseCommandLineArguments({ "launcher", "-p" }));
    EXPECT_EQ(TCommandLineInterpreter::SKIP_SELFUPDATE_LONG, "skip-selfupdate");
}

}
