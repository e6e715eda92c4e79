/*
 * Tests TPackageConfigurationReader, which joins a package document and an optional asset
 * document, both JSON, into one description. That description covers versions, executable and
 * parameters, client generation and variant, a chunk list whose URLs resolve against the two base
 * URLs, and a sorted file list. A document that breaks any rule about paths, marker names, chunk
 * indices or sizes leaves the reader uninitialised and empty, while the raw texts are still kept.
 * Marker names that files may not take come from the TLauncherSettings passed in, or from the
 * built-in settings when none is given.
 */
#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "support/testhome.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace korva::launcher;

namespace {

const QUrl PACKAGE_BASE("https://cdn.example/game/1.0/");
const QUrl ASSET_BASE("https://cdn.example/assets/7/");

// Built once from the resource copy and shared by every test that takes the default argument.
const TLauncherSettings& builtInSettings()
{
    static const TLauncherSettings settings(QStringLiteral(":/settings/launchersettings.ini"));
    return settings;
}

TPackageConfigurationReader read(const QByteArray& packageJson, const QByteArray& assetJson = QByteArray(),
    const TLauncherSettings& settings = builtInSettings())
{
    return TPackageConfigurationReader(packageJson, assetJson, PACKAGE_BASE, ASSET_BASE, settings);
}

// A package document with two chunks of 100 and 50 bytes and the given executable and files.
QByteArray packageDocument(const QByteArray& executable, const QByteArray& files)
{
    // Chunks of 100 and 50 make the size checks exact: chunks [0,1] must describe a file of 150
    // bytes, and [0,1,0] one of 250.
    return R"({"version":"1","executable":)" + executable + R"(,"chunks":[{"unpackedsize":100},{"unpackedsize":50}],"files":[)"
        + files + "]}";
}

// Paths in the order containedFiles keeps, which is how the sort order is checked.
QStringList paths(const TPackageConfigurationReader& reader)
{
    QStringList result;
    for (const TFileInPackage& file : reader.containedFiles())
        result.append(file.relativeLocalPath());
    return result;
}

TEST(TPackageConfigurationReader, ReadsBothDocumentsIntoOneDescription)
{
    // The number 3 among the parameters comes back as an empty string, and the unknown key ignored
    // does not stop the reading. z/game is 10 + 20 = 30 bytes from chunks 0 and 1, and bin/quillon
    // has a URL of its own instead of chunks.
    const QByteArray package = R"({"version":"1.2","executable":"bin/quillon","generation":"second","variant":"beta",
        "parameters":["--fast",3,"-x"],"ignored":true,
        "chunks":[{"url":"c/p0","unpackedsize":10},{"url":"c/p1","unpackedsize":20},{"url":"c/p2","unpackedsize":30}],
        "files":[{"localfile":"z/game","unpackedsize":30,"chunks":[0,1]},{"localfile":"bin/quillon","unpackedsize":5,"url":"c/q"}]})";
    const QByteArray assets = R"({"version":7,
        "chunks":[{"url":"c/a0","unpackedsize":40},{"url":"c/a1","unpackedsize":2}],
        "files":[{"localfile":"m/assets.pak","unpackedsize":42,"chunks":[3,4]},{"localfile":"c/shared","unpackedsize":10,"chunks":[0]}]})";
    const TPackageConfigurationReader reader = read(package, assets);

    ASSERT_TRUE(reader.initializedSuccessfully());
    EXPECT_EQ(reader.packageVersion(), "1.2");
    EXPECT_EQ(reader.assetVersion(), "7");
    // The combined version is P and the package version, a space, then A and the asset version;
    // the asset version 7 was a JSON number and reads as text.
    EXPECT_EQ(reader.combinedPackageAndAssetVersion(), "P1.2 A7");
    EXPECT_EQ(reader.relativeExecutablePath(), "bin/quillon");
    EXPECT_EQ(reader.executableParameters(), (QStringList {"--fast", "", "-x"}));
    EXPECT_EQ(reader.clientGeneration(), EClientGeneration::Second);
    EXPECT_EQ(reader.clientVariant(), EClientVariant::Beta);

    const TChunkInPackageVector& chunks = reader.containedChunks();
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].fileUrl(), QUrl("https://cdn.example/game/1.0/c/p0"));
    EXPECT_EQ(chunks[3].fileUrl(), QUrl("https://cdn.example/assets/7/c/a0"));

    // Sorted across both documents; an asset file names the asset chunks after the package chunks.
    EXPECT_EQ(paths(reader), (QStringList {"bin/quillon", "c/shared", "m/assets.pak", "z/game"}));
    const auto assetFile = reader.findFileByRelativePath("m/assets.pak");
    ASSERT_NE(assetFile, reader.containedFiles().end());
    EXPECT_EQ(chunks[static_cast<size_t>(assetFile->chunks()[0])].fileUrl(), QUrl("https://cdn.example/assets/7/c/a0"));
    EXPECT_EQ(chunks[static_cast<size_t>(reader.findFileByRelativePath("c/shared")->chunks()[0])].fileUrl(), chunks[0].fileUrl());
    // Lookup by path is exact: Z/game does not find z/game, unlike the folding check of
    // listsFoldedPath.
    EXPECT_EQ(reader.findFileByRelativePath("Z/game"), reader.containedFiles().end());

    // The raw bytes come back unchanged, not re-serialised.
    EXPECT_EQ(reader.rawPackageJsonData(), package);
    EXPECT_EQ(reader.rawAssetJsonData(), assets);
}

// A question mark marks a version that was not read. Text that is not JSON in either document
// fails the whole reader, so a bad asset document also loses the package version, while an asset
// array or a numeric package version only loses that one version.
TEST(TPackageConfigurationReader, VersionsAndInitialisation)
{
    struct Case {
        const char* name;
        QByteArray package;
        QByteArray assets;
        bool initialized;
        const char* combined;
    };
    const std::vector<Case> cases {
        {"package not json", "{\"version\":", "", false, "P? A?"},
        {"empty package text", "", "", false, "P? A?"},
        {"no asset document", R"({"version":"1.2","executable":"g"})", "", true, "P1.2 A?"},
        {"asset not json: nothing of the package is kept", R"({"version":"1.2","executable":"g"})", "[", false, "P? A?"},
        {"asset array", R"({"version":"1.2","executable":"g"})", R"([{"version":3}])", true, "P1.2 A?"},
        {"asset version as number", R"({"version":"1","executable":"g"})", R"({"version":3})", true, "P1 A3"},
        {"asset version as text", R"({"version":"1","executable":"g"})", R"({"version":"3"})", true, "P1 A3"},
        {"package version must be a string", R"({"version":1.2,"executable":"g"})", R"({"version":"b"})", true, "P? Ab"},
        // Read as an empty object, which names no executable.
        {"package array", R"(["version"])", "", true, "P? A?"},
    };
    for (const Case& c : cases) {
        const TPackageConfigurationReader reader = read(c.package, c.assets);
        EXPECT_EQ(reader.initializedSuccessfully(), c.initialized) << c.name;
        EXPECT_EQ(reader.combinedPackageAndAssetVersion(), c.combined) << c.name;
        EXPECT_EQ(reader.rawPackageJsonData(), c.package) << c.name;
        EXPECT_EQ(reader.rawAssetJsonData(), c.assets) << c.name;
    }
    // A default-constructed reader counts as not initialised and reports both versions as unknown.
    const TPackageConfigurationReader empty;
    EXPECT_FALSE(empty.initializedSuccessfully());
    EXPECT_EQ(empty.combinedPackageAndAssetVersion(), "P? A?");
}

// Generation and variant match only their exact lowercase words; a capitalised word or a number
// gives Unknown, and each field falls back on its own.
TEST(TPackageConfigurationReader, GenerationAndVariantAreExactWords)
{
    struct Case {
        const char* generation;
        const char* variant;
        EClientGeneration expectedGeneration;
        EClientVariant expectedVariant;
    };
    const std::vector<Case> cases {
        {"\"first\"", "\"regular\"", EClientGeneration::First, EClientVariant::Regular},
        {"\"second\"", "\"preview\"", EClientGeneration::Second, EClientVariant::Preview},
        {"\"First\"", "\"beta\"", EClientGeneration::Unknown, EClientVariant::Beta},
        {"\"SECOND\"", "\"test\"", EClientGeneration::Unknown, EClientVariant::Test},
        {"2", "\"Beta\"", EClientGeneration::Unknown, EClientVariant::Unknown},
    };
    for (const Case& c : cases) {
        const QByteArray json = QByteArray(R"({"executable":"g","generation":)") + c.generation + R"(,"variant":)" + c.variant + "}";
        const TPackageConfigurationReader reader = read(json);
        EXPECT_EQ(reader.clientGeneration(), c.expectedGeneration) << json.toStdString();
        EXPECT_EQ(reader.clientVariant(), c.expectedVariant) << json.toStdString();
    }
}

// Every path, index and size that reaches the disk comes from the network.
TEST(TPackageConfigurationReader, HostileDocumentsAreNotInitialised)
{
    // Each case breaks one rule in an otherwise valid document. With the chunks of 100 and 50,
    // index 2 is past the list, 151 and 149 miss the sum 150, and 99 misses 100. The asset
    // document's chunk joins after those two, so index 3 is past all three. The size
    // 9223372036854775808 is 2^63, beyond a signed 64-bit value.
    struct Case {
        const char* name;
        QByteArray package;
        QByteArray assets;
    };
    const QByteArray exe = R"("bin/game")";
    // Paths must be relative, non-empty strings of plain segments: no leading slash or :/ prefix,
    // no . or .. segment, no backslash, NUL, empty segment or trailing slash. A path may appear
    // once across both documents, and none may be a marker name at the root. Indices must be whole
    // numbers within the joined list; 4294967297 is 2^32 + 1, whose low 32 bits are the valid
    // index 1.
    const std::vector<Case> cases {
        {"empty path", packageDocument(exe, R"({"localfile":""})"), ""},
        {"missing path", packageDocument(exe, R"({"unpackedsize":1})"), ""},
        {"path not a string", packageDocument(exe, R"({"localfile":5})"), ""},
        {"absolute path", packageDocument(exe, R"({"localfile":"/etc/passwd"})"), ""},
        {"resource path", packageDocument(exe, R"({"localfile":":/settings/x"})"), ""},
        {"parent segment", packageDocument(exe, R"({"localfile":"a/../../x"})"), ""},
        {"parent alone", packageDocument(exe, R"({"localfile":".."})"), ""},
        {"current segment", packageDocument(exe, R"({"localfile":"./a"})"), ""},
        {"inner current segment", packageDocument(exe, R"({"localfile":"a/./b"})"), ""},
        {"backslash", packageDocument(exe, R"({"localfile":"a\\..\\b"})"), ""},
        {"nul", packageDocument(exe, R"({"localfile":"a\u0000b"})"), ""},
        {"double slash", packageDocument(exe, R"({"localfile":"a//b"})"), ""},
        {"trailing slash", packageDocument(exe, R"({"localfile":"a/"})"), ""},
        {"listed twice", packageDocument(exe, R"({"localfile":"a"},{"localfile":"b"},{"localfile":"a"})"), ""},
        {"listed in both documents", packageDocument(exe, R"({"localfile":"a"})"), R"({"files":[{"localfile":"a"}]})"},
        {"full marker", packageDocument(exe, R"({"localfile":"package.json"})"), ""},
        {"partial marker", packageDocument(exe, R"({"localfile":"partial-package.json"})"), ""},
        {"asset marker", packageDocument(exe, R"({"localfile":"assets.json"})"), ""},
        {"default marker", packageDocument(exe, R"({"localfile":"default"})"), ""},
        {"patch marker", packageDocument(exe, R"({"localfile":"FORCE_PATCH"})"), ""},
        {"marker in asset document", packageDocument(exe, ""), R"({"files":[{"localfile":"assets.json"}]})"},
        {"bad path in asset document", packageDocument(exe, ""), R"({"files":[{"localfile":"../../game.app/bin/game"}]})"},
        {"absolute executable", packageDocument(R"("/bin/sh")", ""), ""},
        {"climbing executable", packageDocument(R"("bin/../../sh")", ""), ""},
        {"executable is a marker", packageDocument(R"("FORCE_PATCH")", ""), ""},
        {"negative index", packageDocument(exe, R"({"localfile":"a","unpackedsize":100,"chunks":[-1]})"), ""},
        {"index past the list", packageDocument(exe, R"({"localfile":"a","unpackedsize":100,"chunks":[0,2]})"), ""},
        {"fractional index", packageDocument(exe, R"({"localfile":"a","unpackedsize":50,"chunks":[1.5]})"), ""},
        {"huge index", packageDocument(exe, R"({"localfile":"a","unpackedsize":50,"chunks":[4294967297]})"), ""},
        {"asset index past the joined list", packageDocument(exe, ""),
            R"({"chunks":[{"unpackedsize":5}],"files":[{"localfile":"m","unpackedsize":5,"chunks":[3]}]})"},
        {"sizes short of the file", packageDocument(exe, R"({"localfile":"a","unpackedsize":151,"chunks":[0,1]})"), ""},
        {"sizes beyond the file", packageDocument(exe, R"({"localfile":"a","unpackedsize":149,"chunks":[0,1]})"), ""},
        {"one chunk of another size", packageDocument(exe, R"({"localfile":"a","unpackedsize":99,"chunks":[0]})"), ""},
        {"sizes that overflow", R"({"executable":"g","chunks":[{"unpackedsize":"9223372036854775808"}],
            "files":[{"localfile":"a","unpackedsize":0,"chunks":[0,0]}]})", ""},
        {"a file with bytes but neither chunks nor an address", packageDocument(exe, R"({"localfile":"a","unpackedsize":1})"), ""},
        {"the same in the asset document", packageDocument(exe, ""), R"({"files":[{"localfile":"m","unpackedsize":7,"chunks":[]}]})"},
    };
    // A rejected document leaves nothing behind, not even the executable or the package version,
    // though both raw texts stay available.
    for (const Case& c : cases) {
        const TPackageConfigurationReader reader = read(c.package, c.assets);
        EXPECT_FALSE(reader.initializedSuccessfully()) << c.name;
        EXPECT_TRUE(reader.containedFiles().empty()) << c.name;
        EXPECT_TRUE(reader.containedChunks().empty()) << c.name;
        EXPECT_TRUE(reader.relativeExecutablePath().isEmpty()) << c.name;
        EXPECT_EQ(reader.combinedPackageAndAssetVersion(), "P? A?") << c.name;
        EXPECT_EQ(reader.rawPackageJsonData(), c.package) << c.name;
        EXPECT_EQ(reader.rawAssetJsonData(), c.assets) << c.name;
    }
}

// Accepted are marker names below the root or in other letter case, and dots that form no whole .
// or .. segment. Also accepted are a repeated index as in [0,1,0] for 100 + 50 + 100 = 250 bytes,
// a file with its own URL at any size, an empty file without chunks, and a missing or empty
// executable.
TEST(TPackageConfigurationReader, PlainPathsAndMatchingSizesAreAccepted)
{
    struct Case {
        const char* name;
        QByteArray package;
    };
    const QByteArray exe = R"("bin/game")";
    // An index given as text reads as 0, so chunk 0 of 100 bytes matches the size 100 in the last
    // case.
    const std::vector<Case> cases {
        {"marker names below the root", packageDocument(R"("bin/package.json")",
            R"({"localfile":"data/package.json"},{"localfile":"x/default"},{"localfile":"x/FORCE_PATCH"})")},
        {"marker names in other letter case", packageDocument(exe, R"({"localfile":"Package.json"},{"localfile":"force_patch"})")},
        {"dots inside names", packageDocument(exe, R"({"localfile":"..a"},{"localfile":"a..b/.hidden"},{"localfile":"..."})")},
        {"spaces and unicode", packageDocument(exe, R"({"localfile":"Spiel Daten/Größe.pak"})")},
        {"chunks that add up, one repeated", packageDocument(exe, R"({"localfile":"a","unpackedsize":250,"chunks":[0,1,0]})")},
        {"a file without chunks has any size", packageDocument(exe, R"({"localfile":"a","unpackedsize":99999,"url":"f/a"})")},
        {"an empty file of no chunks", packageDocument(exe, R"({"localfile":"a","chunks":[]})")},
        {"an empty executable: the package starts nothing", packageDocument(R"("")", R"({"localfile":"a","chunks":[]})")},
        {"no executable", R"({"version":"1"})"},
        {"index from a text names the first chunk", packageDocument(exe, R"({"localfile":"a","unpackedsize":100,"chunks":["x"]})")},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(read(c.package).initializedSuccessfully()) << c.name;
}

// A settings file with its own marker names makes those names, plus default and FORCE_PATCH,
// unusable as root files, and frees the built-in names package.json and assets.json.
TEST(TPackageConfigurationReader, MarkerNamesComeFromTheSettings)
{
    const QString directory = korva::testing::TTestHome::makeDirectory("settings");
    const QString path = directory + "/launchersettings.ini";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[FILES]\npackageFile=installed.json\npartialPackageFile=started.json\nassetFile=content.json\n");
    file.close();
    // Read straight from the written file, not through the choice of settings file.
    const TLauncherSettings settings(path);

    struct Case {
        const char* path;
        bool initialized;
    };
    const std::vector<Case> cases {
        {"installed.json", false},
        {"started.json", false},
        {"content.json", false},
        {"default", false},
        {"FORCE_PATCH", false},
        {"package.json", true},
        {"assets.json", true},
    };
    for (const Case& c : cases) {
        const QByteArray json = packageDocument(R"("g")", QByteArray(R"({"localfile":")") + c.path + "\"}");
        EXPECT_EQ(read(json, QByteArray(), settings).initializedSuccessfully(), c.initialized) << c.path;
    }

    // Without settings the names of the built-in settings hold.
    for (const char* marker : {"package.json", "partial-package.json", "assets.json", "default", "FORCE_PATCH"}) {
        const QByteArray json = packageDocument(R"("g")", QByteArray(R"({"localfile":")") + marker + "\"}");
        // The constructor without a settings argument forbids the built-in marker names, and a
        // custom name such as installed.json is then an ordinary file.
        EXPECT_FALSE(TPackageConfigurationReader(json, QByteArray(), PACKAGE_BASE, ASSET_BASE).initializedSuccessfully()) << marker;
    }
    EXPECT_TRUE(TPackageConfigurationReader(packageDocument(R"("g")", R"({"localfile":"installed.json"})"), QByteArray(),
        PACKAGE_BASE, ASSET_BASE)
                    .initializedSuccessfully());
}

}
