/*
 * Checks TCrashReportData from outside: JSON bytes are read into a map of text parameters, written
 * back as indented JSON in key order, and a sidecar file name is derived from a dump path. Each
 * read case is also serialized and read again, so the reader and the writer must agree.
 */
#include "shared/crash/crashreportdata.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using shared::TCrashReportData;

using TParameters = std::map<QString, QString>;

TEST(CrashReportDataTest, ReadingTakesEveryMemberAsText)
{
    struct TReadCase
    {
        std::string name;
        QByteArray json;
        TParameters parameters;
    };
    // Members that are not strings stay as keys with empty text instead of being dropped. A
    // top-level array, cut-off JSON and empty input all give no parameters. The expected maps are
    // std::map, ordered by QString's operator<, so "ä" sorts after "b".
    const std::vector<TReadCase> cases = {
        {"strings", R"({"b":"2","a":"1","ä":"ü"})", {{"a", "1"}, {"b", "2"}, {"ä", "ü"}}},
        {"other kinds become empty text",
         R"({"number":5,"object":{"x":"y"},"array":["z"],"flag":true,"none":null,"text":"t"})",
         {{"array", ""}, {"flag", ""}, {"none", ""}, {"number", ""}, {"object", ""}, {"text", "t"}}},
        {"an array at the top", R"(["a","b"])", {}},
        {"garbage", "{\"a\":", {}},
        {"nothing", "", {}},
    };
    for (const TReadCase& read : cases) {
        SCOPED_TRACE(read.name);
        const TCrashReportData data(read.json);
        EXPECT_EQ(data.parameters(), read.parameters);
        // Written again and read back, the parameters stay what they were.
        EXPECT_EQ(TCrashReportData(data.serialize()).parameters(), read.parameters);
    }
}

TEST(CrashReportDataTest, WritesAnIndentedObjectOfStringsInKeyOrder)
{
    TCrashReportData data;
    data.setParameter("Version", "1.2");
    data.setParameter("App", "first");
    // A second set of the same key replaces the first value, and the expected output shows the
    // quote escaped as \" and the line break as \n.
    data.setParameter("App", "quote \" and line\nbreak");
    data.setParameter("Gone", "x");
    data.removeParameter("Gone");
    // Removing a key that was never set leaves the data unchanged and throws nothing.
    data.removeParameter("Never there");
    EXPECT_EQ(data.serialize(), QByteArray("{\n"
                                           "    \"App\": \"quote \\\" and line\\nbreak\",\n"
                                           "    \"Version\": \"1.2\"\n"
                                           "}\n"));
    // With no parameters the writer still gives braces, each followed by a line break.
    EXPECT_EQ(TCrashReportData().serialize(), QByteArray("{\n}\n"));
}

TEST(CrashReportDataTest, FilenameMatchingTheDump)
{
    // Only the last path component is kept and ".json" is added to it, so
    // "/var/dumps/1234-abcd.dmp" gives "1234-abcd.dmp.json".
    EXPECT_EQ(TCrashReportData::generateFilenameMatchingCrashDumpFilename("/var/dumps/1234-abcd.dmp"),
              QString("1234-abcd.dmp.json"));
    EXPECT_EQ(TCrashReportData::generateFilenameMatchingCrashDumpFilename("id.dmp"), QString("id.dmp.json"));
}
