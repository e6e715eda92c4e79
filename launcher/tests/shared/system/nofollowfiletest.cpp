#include "shared/system/nofollowfile.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace korva::testing;

namespace {

// The new file that would have replaced the target goes with a failed replacement.
TEST(NoFollowFile, AReplacementThatFailsLeavesNothingBehindAndNamesTheFile)
{
    const QString directory = TTestHome::makeDirectory("replaced");
    const struct
    {
        const char* name;
        QString path;
        const char* reason;
    } cases[] {
        {"a directory in the way", directory + "/record", "Is a directory"},
        {"a directory that is a file", directory + "/file/record", "Not a directory"},
    };
    QDir().mkpath(directory + "/record");
    writeFile(directory + "/file", "a file\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            shared::replaceFile(c.path, "text\n");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "I/O error on file '" + c.path.toStdString() + "': " + c.reason);
        }
        EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList {"file", "record"}));
        EXPECT_TRUE(QFileInfo(directory + "/record").isDir());
    }
}

}
