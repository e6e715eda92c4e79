/*
 * Checks what TNameProbe answers about pairs of relative paths below a package directory: one
 * name, apart, or cannot tell. The parameterised test runs every pair from PAIRS on the machine's
 * own file system and on an exFAT games partition. The exFAT run is skipped when no partition can
 * be made. After each probe it checks the answer and that the directory holds only the file
 * written beforehand. A second test points the probe at directories where nothing can be made, and
 * matches the reason against the system's error text.
 */
#include "engine/installation/nameprobe.h"
#include "support/gamespartition.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace korva::launcher {

// Found by the test's printer beside the type.
void PrintTo(ENameProbeAnswer answer, std::ostream* stream)
{
    // Lets gtest print an answer by name in failure messages; each case returns at once, so
    // nothing falls through to the next.
    switch (answer) {
    case ENameProbeAnswer::OneName:
        *stream << "one name";
        return;
    case ENameProbeAnswer::Apart:
        *stream << "apart";
        return;
    case ENameProbeAnswer::CannotTell:
        *stream << "cannot tell";
        return;
    }
}

}

namespace {

// "é" composed, and as "e" with a combining acute accent.
const QString COMPOSED = QString::fromUtf8("caf\u00e9");
const QString DECOMPOSED = QString::fromUtf8("cafe\u0301");

// About 4,000 bytes of folders, in segments that every file system here takes.
QString deepFolder()
{
    // Twenty segments of 200 letters, 'a' to 't', joined by 19 slashes, make 4,019 characters; the
    // loop stops on the count, not on the letter.
    QStringList segments;
    for (char letter = 'a'; segments.size() < 20; ++letter)
        segments << QString(200, QLatin1Char(letter));
    return segments.join('/');
}

QStringList entriesOf(const QString& directory)
{
    // Hidden entries are listed so that a leftover scratch entry whose name starts with a dot
    // would show; "." and ".." are left out, so an untouched directory lists only its own files.
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// One pair of paths with the answer expected on each file system; the test picks onExFat or
// onOwnFileSystem from its parameter.
struct TPairCase
{
    std::string name;
    QString first;
    QString second;
    ENameProbeAnswer onOwnFileSystem;
    ENameProbeAnswer onExFat;
};

// Each pair differs only in case, only in Unicode form, or in both, in the name or in a folder
// above it.
const std::vector<TPairCase> PAIRS {
    {"CaseOfTheName", "Data/Readme.txt", "Data/README.txt", ENameProbeAnswer::Apart, ENameProbeAnswer::OneName},
    {"CaseOfAFolderAndOfTheName", "Data/a.txt", "data/A.txt", ENameProbeAnswer::Apart, ENameProbeAnswer::OneName},
    {"ComposedAndDecomposed", "Data/" + COMPOSED, "Data/" + DECOMPOSED, ENameProbeAnswer::Apart, ENameProbeAnswer::Apart},
    // One segment apart keeps the paths apart, though the other is one name.
    {"FormOfAFolderAndCaseOfTheName", COMPOSED + "/a.txt", DECOMPOSED + "/A.txt", ENameProbeAnswer::Apart,
        ENameProbeAnswer::Apart},
    // Far beyond what fits below a scratch folder whole.
    {"AtTheEndOfALongPath", deepFolder() + "/Data/Readme.txt", deepFolder() + "/Data/README.txt", ENameProbeAnswer::Apart,
        ENameProbeAnswer::OneName},
};

// The name becomes the suffix of the generated test name, through the lambda given to
// INSTANTIATE_TEST_SUITE_P.
struct TFileSystemCase
{
    std::string name;
    bool exFat;
};

void PrintTo(const TFileSystemCase& fileSystemCase, std::ostream* stream)
{
    *stream << fileSystemCase.name;
}

class NameProbeTest : public ::testing::TestWithParam<TFileSystemCase>
{
};

// The probe directory ends with ".app" like a package directory, and the same directory serves
// every pair in turn.
TEST_P(NameProbeTest, DecidesEachPairAndLeavesTheDirectoryAsItWas)
{
    const QString directory = TTestHome::makeDirectory("probe.app");
    // Held in a pointer so that the partition is made only for the exFAT case and still lives
    // until the test body ends.
    std::unique_ptr<TGamesPartition> partition;
    if (GetParam().exFat) {
        partition = std::make_unique<TGamesPartition>(TGamesPartition::EFileSystem::ExFat, directory, 8);
        // A non-empty reason means the partition could not be made here, so the case is skipped
        // rather than failed.
        if (!partition->whyUnavailable().isEmpty())
            GTEST_SKIP() << "no games partition: " << partition->whyUnavailable().toStdString();
    }
    // This existing file lets the listing check below show that the probe adds nothing and removes
    // nothing.
    writeFile(directory + "/partial-package.json", "{}");
    for (const TPairCase& pair : PAIRS) {
        SCOPED_TRACE(pair.name);
        TNameProbeResult result;
        {
            // The probe lives in its own scope, so anything it does on destruction has happened
            // before the directory is listed.
            TNameProbe probe {QDir(directory)};
            result = probe.probe(pair.first, pair.second);
        }
        // The probe's reason is printed with a failure, so a wrong answer shows what the system
        // said.
        EXPECT_EQ(result.answer, GetParam().exFat ? pair.onExFat : pair.onOwnFileSystem) << result.reason.toStdString();
        EXPECT_EQ(entriesOf(directory), QStringList {"partial-package.json"});
    }
}

// The lambda names the instances "OwnFileSystem" and "ExFat", not by index.
INSTANTIATE_TEST_SUITE_P(Cases, NameProbeTest,
    ::testing::ValuesIn(std::vector<TFileSystemCase> {{"OwnFileSystem", false}, {"ExFat", true}}),
    [](const ::testing::TestParamInfo<TFileSystemCase>& info) { return info.param.name; });

// Where nothing can be made below the package directory the probe cannot tell, and says
// what the system answered.
TEST(NameProbeFailureTest, APackageDirectoryThatTakesNothingCannotTellAndNamesTheReason)
{
    // "blocked" holds a regular file, so any path below "blocked/file" lies under a file and
    // cannot be made.
    const QString blocked = TTestHome::makeDirectory("blocked");
    writeFile(blocked + "/file", "x");
    const QString immutable = TTestHome::makeDirectory("immutable.app");
    // Cleared however the test ends, so that the test home can be removed.
    const struct TImmutableFlag {
        // setImmutable runs once, while the struct is initialised, and set records whether it
        // worked.
        QString path;
        bool set;
        ~TImmutableFlag() { setImmutable(path, false); }
    } flag {immutable, setImmutable(immutable, true)};
    struct TFailureCase
    {
        const char* name;
        QString directory;
        QString reason;
    };
    std::vector<TFailureCase> cases {
        {"BelowAFile", blocked + "/file/package.app",
            "^" + QRegularExpression::escape(blocked + "/file/package.app") + ": Not a directory$"},
    };
    // The immutable case runs only when the flag could be set; otherwise only the case below a
    // file is checked.
    if (flag.set)
        cases.push_back({"Immutable", immutable,
            "^" + QRegularExpression::escape(immutable) + "/\\.name-probe-[0-9a-f]{8}: Operation not permitted$"});
    for (const TFailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        // The probe is a temporary, gone at the end of this statement, before the result is
        // checked.
        const TNameProbeResult result = TNameProbe(QDir(failure.directory)).probe("Data/Readme.txt", "Data/README.txt");
        EXPECT_EQ(result.answer, ENameProbeAnswer::CannotTell);
        EXPECT_TRUE(QRegularExpression(failure.reason).match(result.reason).hasMatch()) << result.reason.toStdString();
    }
    // Checked after every case, so even a failed attempt must leave the immutable directory empty.
    EXPECT_TRUE(entriesOf(immutable).isEmpty());
}

}
