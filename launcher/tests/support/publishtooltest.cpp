// The publish command as a user runs it: from a working directory, with paths
// relative to it.

#include "engine/configuration/launchersettings.h"
#include "engine/configuration/packageconfigurationreader.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "support/testfiles.h"

#include <gtest/gtest.h>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// Bound on each run of the tool; a run still going after two minutes counts as a failure instead
// of hanging the whole test binary.
constexpr int GENEROUS_WAIT_MS = 120000;

// What a test checks of one run: the exit code, which is -1 when the tool crashed or was killed,
// and everything it wrote to standard error.
struct TPublishRun
{
    int exitCode = -1;
    QString errorOutput;
};

// Runs the tool with the test home's environment from workingDirectory, so relative arguments such
// as "src" and "out" resolve as a user's would. On timeout it records a nonfatal failure, kills
// and reaps the process and returns a default run with exit code -1 and no output.
TPublishRun publish(const QString& workingDirectory, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessEnvironment(TTestHome::environment());
    process.start(QStringLiteral(QUILLON_PUBLISH), arguments);
    if (!process.waitForFinished(GENEROUS_WAIT_MS)) {
        ADD_FAILURE() << "quillon-publish did not end";
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A crash maps to -1, so it can never match an expected exit code of 0 or 1; standard error is
    // decoded with the local 8-bit codec.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(PublishTool, PathsAreRelativeToTheSourceAndTheExecutableIsOneOfItsFiles)
{
    const QString work = TTestHome::makeDirectory("publish-tool");
    writeFile(work + "/src/bin/run", "#!/bin/sh\n");
    // Only bin/run gets the owner's execute bit, so the default case expects the tool to pick it;
    // data/a.bin stays a plain file.
    QFile::setPermissions(work + "/src/bin/run", QFile::permissions(work + "/src/bin/run") | QFileDevice::ExeOwner);
    writeFile(work + "/src/data/a.bin", "a");
    const QStringList common {"--source", "src", "--output", "out", "--name", "Quillon", "--directory", "quillon", "--version", "1"};

    struct Case {
        const char* name;
        QStringList extra;
        int exitCode;
        QString executable;
    };
    // The second case shows that a named executable need not have the execute bit. The last case
    // passes a path relative to the working directory, and it must fail because --executable is
    // read relative to the source.
    const std::vector<Case> cases {
        {"the first executable file", {}, 0, "bin/run"},
        {"a named executable", {"--executable", "data/a.bin"}, 0, "data/a.bin"},
        {"an executable that names no file", {"--executable", "bin/absent"}, 1, ""},
        {"an executable given with the source's prefix", {"--executable", "src/bin/run"}, 1, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Clearing the output before each case keeps one case's package from satisfying or
        // spoiling the next.
        QDir(work + "/out").removeRecursively();
        const TPublishRun run = publish(work, common + test.extra);
        ASSERT_EQ(run.exitCode, test.exitCode) << run.errorOutput.toStdString();
        if (test.exitCode != 0) {
            EXPECT_FALSE(QFile::exists(work + "/out/quillon/package.json")) << "nothing is published";
            continue;
        }
        const TPackageConfigurationReader reader(readFile(work + "/out/quillon/package.json"), {}, QUrl(), QUrl());
        ASSERT_TRUE(reader.initializedSuccessfully());
        QStringList paths;
        for (const TFileInPackage& file : reader.containedFiles())
            paths << file.relativeLocalPath();
        // The comparison also fixes the order: bin/run before data/a.bin.
        EXPECT_EQ(paths, (QStringList {"bin/run", "data/a.bin"}));
        EXPECT_EQ(reader.relativeExecutablePath(), test.executable);
    }
}

// A mistyped source is named as such, not taken for a directory without a client.
TEST(PublishTool, ASourceThatIsNoDirectoryIsNamedAndNothingIsPublished)
{
    const QString work = TTestHome::makeDirectory("publish-tool-source");
    writeFile(work + "/src/bin/run", "#!/bin/sh\n");
    QFile::setPermissions(work + "/src/bin/run", QFile::permissions(work + "/src/bin/run") | QFileDevice::ExeOwner);
    // notes.txt is a regular file beside src, for the case where --source names a file.
    writeFile(work + "/notes.txt", "not a directory");
    const QStringList common {"--output", "out", "--name", "Quillon", "--directory", "quillon", "--version", "1"};

    struct Case {
        const char* name;
        QStringList sources;
        QString message;
    };
    // Each message is compared as the whole of standard error, prefix and final newline included.
    // The third case has a valid source, so only the asset source is at fault.
    const std::vector<Case> cases {
        {"a source that does not exist", {"--source", "scr"}, "quillon-publish: the source directory scr does not exist\n"},
        {"a source that is a file", {"--source", "notes.txt"}, "quillon-publish: the source notes.txt is not a directory\n"},
        {"an asset source that does not exist", {"--source", "src", "--asset-source", "assets"},
            "quillon-publish: the asset source directory assets does not exist\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(work + "/out").removeRecursively();
        const TPublishRun run = publish(work, common + test.sources);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.errorOutput, test.message);
        // Not even the output directory may exist once a source is rejected.
        EXPECT_FALSE(QFileInfo::exists(work + "/out")) << "nothing is published";
    }
}

// Names that a case-folding data folder takes for one are published, with a warning that
// names both; a source without such names publishes without a word.
TEST(PublishTool, WarnsOfPathsThatDifferOnlyInCaseOrNormalisation)
{
    const QString work = TTestHome::makeDirectory("publish-tool-twins");
    // The same visible name written once with a precomposed é and once as e followed by a
    // combining accent; the bytes differ but they are equal after Unicode normalisation.
    const QString composed = QString::fromUtf8("data/caf\u00e9.txt");
    const QString decomposed = QString::fromUtf8("data/cafe\u0301.txt");
    writeFile(work + "/src/bin/run", "#!/bin/sh\n");
    QFile::setPermissions(work + "/src/bin/run", QFile::permissions(work + "/src/bin/run") | QFileDevice::ExeOwner);
    const QStringList common {"--source", "src", "--output", "out", "--name", "Quillon", "--directory", "quillon",
        "--version", "1", "--executable", "bin/run"};

    // A baseline run must leave standard error empty, so the warnings seen later come from the
    // twin names alone.
    const TPublishRun clean = publish(work, common);
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.errorOutput, QString());

    // Two pairs: names equal but for case, and names equal but for normalisation; each file holds
    // its own path, so the contents differ too.
    for (const QString& path : {QString("Data/Readme.txt"), QString("Data/README.txt"), composed, decomposed})
        writeFile(work + "/src/" + path, path.toUtf8());
    QDir(work + "/out").removeRecursively();
    const TPublishRun twins = publish(work, common);
    EXPECT_EQ(twins.exitCode, 0) << twins.errorOutput.toStdString();
    const QStringList lines = twins.errorOutput.split('\n', Qt::SkipEmptyParts);
    // One warning line per pair, so two pairs give exactly two lines.
    ASSERT_EQ(lines.size(), 2) << twins.errorOutput.toStdString();
    for (const QStringList& pair : {QStringList {"Data/Readme.txt", "Data/README.txt"}, QStringList {composed, decomposed}}) {
        // A name counts as mentioned only with a space on each side, so it is not matched inside a
        // longer path; each pair must share exactly one line.
        EXPECT_EQ(lines.filter(" " + pair[0] + " ").filter(" " + pair[1] + " ").size(), 1) << twins.errorOutput.toStdString();
    }
    EXPECT_TRUE(lines[0].startsWith("quillon-publish: warning: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("differ only in case or normalisation; a data folder that takes them for one file "
                                  "cannot install the package"))
        << lines[0].toStdString();
    const TPackageConfigurationReader reader(readFile(work + "/out/quillon/package.json"), {}, QUrl(), QUrl());
    ASSERT_TRUE(reader.initializedSuccessfully());
    // The warnings do not stop publishing: bin/run plus the four twin files give five entries.
    EXPECT_EQ(reader.containedFiles().size(), 5u);
}

// A maker's data is mostly pictures and sound: by default only the chunks that a frame
// makes smaller are framed. Over chunks stored otherwise the tool refuses to publish.
TEST(PublishTool, FramesChunksOnlyWhereTheFrameIsSmallerByDefault)
{
    const QString work = TTestHome::makeDirectory("publish-tool-storage");
    writeFile(work + "/src/bin/run", "#!/bin/sh\n");
    QFile::setPermissions(work + "/src/bin/run", QFile::permissions(work + "/src/bin/run") | QFileDevice::ExeOwner);
    // 4000 repeats of a 27-byte phrase, 108000 bytes, shrink well when framed; the 200000
    // pseudo-random bytes of theme.ogg do not.
    writeFile(work + "/src/data/notes.txt", QByteArray("Welcome to Quillon Online. ").repeated(4000));
    writeFile(work + "/src/data/theme.ogg", pseudoRandomBytes(200000, 9));
    const QStringList common {"--source", "src", "--output", "out", "--name", "Quillon", "--directory", "quillon", "--version", "1",
        "--average", "65536"};

    struct Case {
        const char* name;
        QStringList extra;
        QStringList framed;
    };
    // By default only the chunks of notes.txt carry unpackAfterDownload; with --raw no chunk does.
    const std::vector<Case> cases {
        {"the default", {}, {"data/notes.txt"}},
        {"raw", {"--raw"}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QDir(work + "/out").removeRecursively();
        const TPublishRun run = publish(work, common + test.extra);
        ASSERT_EQ(run.exitCode, 0) << run.errorOutput.toStdString();
        const TPackageConfigurationReader reader(readFile(work + "/out/quillon/package.json"), {}, QUrl(), QUrl());
        ASSERT_TRUE(reader.initializedSuccessfully());
        for (const TFileInPackage& file : reader.containedFiles()) {
            SCOPED_TRACE(file.relativeLocalPath().toStdString());
            // A file with no chunks would pass the loop below unchecked.
            ASSERT_FALSE(file.chunks().empty());
            for (int index : file.chunks()) {
                // chunks() holds indexes into the reader's chunk list; at() throws on an index out
                // of range instead of reading past it.
                const TChunkInPackage& chunk = reader.containedChunks().at(std::size_t(index));
                EXPECT_EQ(chunk.unpackAfterDownload(), test.framed.contains(file.relativeLocalPath()));
            }
        }
    }

    // The raw case ran last and its package is still in out; publishing with the default storage
    // over it must end with exit code 1.
    const TPublishRun again = publish(work, common);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.errorOutput.contains("already holds other bytes")) << again.errorOutput.toStdString();
}

}
