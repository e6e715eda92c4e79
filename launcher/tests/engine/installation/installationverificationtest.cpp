/*
 * Checks the progress that an installation verification run reports as (hashed, total) pairs. For
 * each case it writes files into a test directory, runs a verification over a configured file list
 * and records every report. It then checks four things: the total always equals the sum of the
 * configured sizes, the hashed count never decreases, the last hashed count equals the bytes
 * actually read, and there is about one report per buffer block. Reports are collected under a
 * mutex, so a receiver called from any thread is recorded without races.
 */
#include "engine/package/fileinpackage.h"
#include "engine/installation/installationverification.h"
#include "engine/configuration/launcherfilesystemhelper.h"
#include "shared/codec/sha256.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// A configured file; the configured contents may differ from those on disk.
TFileInPackage configured(const QString& path, const QByteArray& contents)
{
    // The second metadata carries the size and SHA-256 of the given contents, while the first is
    // left default. Passing a prefix of the file on disk therefore makes the configuration
    // disagree with the disk.
    return TFileInPackage(QUrl("https://cdn.example/whole.bin"), path, TFileMetadata(),
        TFileMetadata(TFileSize(contents.size()), ::shared::TSha256::hash(contents)), false, false);
}

TEST(InstallationVerificationTest, ProgressCountsTheBytesHashedAgainstTheConfiguredSizes)
{
    const QString directory = TTestHome::makeDirectory("verification-progress");
    // 25 MiB of one byte value spans many BUFFER_SIZE blocks, so a single file yields many
    // progress reports; the final check divides this size by BUFFER_SIZE.
    const QByteArray large(25 * 1024 * 1024, 'l');
    const QByteArray small("small");
    writeFile(directory + "/large.bin", large);
    writeFile(directory + "/small.txt", small);
    // longer.bin holds the full 25 MiB but is configured below with only its first 1024 bytes.
    writeFile(directory + "/longer.bin", large);
    const auto helper = std::make_shared<TLauncherFilesystemHelper>(TTestHome::makeDirectory("verification-executable"));

    struct Case {
        const char* name;
        TFileInPackageVector files;
        bool result;
        // Total of the configured sizes; hashed bytes at the end.
        TFileSize total;
        TFileSize hashed;
    };
    // Worked totals: the second case expects large.size() + 5 both as total and hashed, while the
    // third expects a total of 1024 but 26214400 hashed bytes.
    const std::vector<Case> cases {
        {"no files", {}, true, 0, 0},
        {"every file as configured", {configured("large.bin", large), configured("small.txt", small)}, true,
            TFileSize(large.size() + small.size()), TFileSize(large.size() + small.size())},
        // The whole file is read before its hash fails, so the hashed bytes pass the total.
        {"a file longer than configured", {configured("longer.bin", large.left(1024))}, false, 1024, TFileSize(large.size())},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::mutex lock;
        std::vector<std::pair<TFileSize, TFileSize>> progress;
        // A fresh verification per case, so progress from one case cannot leak into the next.
        const auto verification = TInstallationVerification::create(QDir(directory), helper, test.files);
        verification->setProgressReceiver([&](TFileSize hashed, TFileSize total) {
            std::lock_guard<std::mutex> guard(lock);
            progress.emplace_back(hashed, total);
        });

        EXPECT_EQ(verification->run(), test.result);

        // With no files nothing is hashed, so the receiver must never be called.
        if (test.files.empty()) {
            EXPECT_TRUE(progress.empty()) << "no progress without files";
            continue;
        }
        // ASSERT rather than EXPECT, because back() below would be undefined on an empty vector.
        ASSERT_FALSE(progress.empty());
        for (size_t index = 0; index < progress.size(); ++index) {
            EXPECT_EQ(progress[index].second, test.total);
            if (index > 0) {
                EXPECT_LE(progress[index - 1].first, progress[index].first) << "never decreases";
            }
        }
        EXPECT_EQ(progress.back().first, test.hashed);
        // In both non-empty cases a whole 25 MiB file is read, so at least large.size() /
        // BUFFER_SIZE full blocks are reported.
        EXPECT_GE(progress.size(), size_t(large.size() / TInstallationVerification::BUFFER_SIZE)) << "one report per block read";
    }
}

}
