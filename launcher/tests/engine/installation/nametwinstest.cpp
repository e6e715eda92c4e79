#include "engine/installation/nametwins.h"
#include "support/gamespartition.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace korva::launcher;
using namespace korva::testing;

namespace {

// "é" composed, and as "e" with a combining acute accent.
const QString COMPOSED = QString::fromUtf8("caf\u00e9");
const QString DECOMPOSED = QString::fromUtf8("cafe\u0301");

TFileInPackageVector filesAt(const QStringList& paths)
{
    TFileInPackageVector files;
    for (const QString& path : paths)
        files.push_back(TFileInPackage(QJsonObject {{"localfile", path}}, QUrl("https://cdn.example/")));
    return files;
}

QStringList pairsOf(const TNameTwinsVector& twins)
{
    QStringList pairs;
    for (const TNameTwins& pair : twins)
        pairs << pair.first + " = " + pair.second;
    return pairs;
}

struct TCandidateCase
{
    std::string name;
    QStringList paths;
    QStringList pairs;
};

void PrintTo(const TCandidateCase& candidateCase, std::ostream* stream)
{
    *stream << candidateCase.name;
}

class NameTwinCandidatesTest : public ::testing::TestWithParam<TCandidateCase>
{
};

TEST_P(NameTwinCandidatesTest, PairPathsEqualOnceComposedAndCaseFolded)
{
    EXPECT_EQ(pairsOf(findNameTwinCandidates(filesAt(GetParam().paths))), GetParam().pairs);
}

INSTANTIATE_TEST_SUITE_P(Cases, NameTwinCandidatesTest,
    ::testing::ValuesIn(std::vector<TCandidateCase> {
        {"CaseOfTheName", {"Data/Readme.txt", "Data/world.pak", "Data/README.txt"}, {"Data/Readme.txt = Data/README.txt"}},
        {"CaseOfAFolder", {"Data/a.txt", "data/a.txt", "data/b.txt"}, {"Data/a.txt = data/a.txt"}},
        {"ComposedAndDecomposed", {COMPOSED + "/x", DECOMPOSED + "/x"}, {COMPOSED + "/x = " + DECOMPOSED + "/x"}},
        {"BothAtOnce", {COMPOSED.toUpper() + ".txt", DECOMPOSED + ".txt"}, {COMPOSED.toUpper() + ".txt = " + DECOMPOSED + ".txt"}},
        {"ThreeOfOneGroupPairWithTheFirst", {"a.txt", "A.txt", "A.TXT"}, {"a.txt = A.txt", "a.txt = A.TXT"}},
        {"NamesThatOnlyLookAlike", {"a.txt", "a.txt.old", "a_txt", "b/a.txt", "\u0430.txt"}, {}},
    }),
    [](const ::testing::TestParamInfo<TCandidateCase>& info) { return info.param.name; });

// This machine's own file systems keep every such pair apart: the probe confirms none and
// leaves the package directory as it found it.
TEST(NameTwinProbeTest, TheTestsOwnFileSystemConfirmsNoneAndKeepsNoScratchFolder)
{
    const QString directory = TTestHome::makeDirectory("probe.app");
    writeFile(directory + "/partial-package.json", "{}");
    const TNameTwinsVector candidates =
        findNameTwinCandidates(filesAt({"Data/Readme.txt", "Data/README.txt", COMPOSED, DECOMPOSED}));
    ASSERT_EQ(candidates.size(), 2u);

    EXPECT_TRUE(confirmNameTwins(QDir(directory), candidates).empty());
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {"partial-package.json"});
}

// On a file system that folds case, only the pairs that it takes for one come back:
// exFAT through FUSE keeps a composed and a decomposed name apart.
TEST(NameTwinProbeTest, ConfirmsThePairsThatAFoldingFileSystemTakesForOne)
{
    const QString directory = TTestHome::makeDirectory("exfat");
    const TGamesPartition partition(TGamesPartition::EFileSystem::ExFat, directory, 8);
    if (!partition.whyUnavailable().isEmpty())
        GTEST_SKIP() << "no games partition: " << partition.whyUnavailable().toStdString();

    const TNameTwinsVector confirmed = confirmNameTwins(QDir(directory),
        findNameTwinCandidates(filesAt({"Data/" + DECOMPOSED, "Data/" + COMPOSED, "a.txt", "A.txt"})));

    EXPECT_EQ(pairsOf(confirmed), QStringList {"a.txt = A.txt"});
    EXPECT_TRUE(confirmed.front().undecided.isEmpty());
    EXPECT_TRUE(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// A package directory in which nothing can be made cannot tell: the pair comes back with
// the system's reason, so that it is not installed as two files.
TEST(NameTwinProbeTest, AProbeThatCannotBeMadeLeavesThePairUndecidedWithItsReason)
{
    const QString file = TTestHome::makeDirectory("blocked") + "/not-a-directory";
    writeFile(file, "x");
    const TNameTwinsVector undecided = confirmNameTwins(QDir(file + "/package.app"), findNameTwinCandidates(filesAt({"a", "A"})));
    ASSERT_EQ(pairsOf(undecided), QStringList {"a = A"});
    EXPECT_EQ(undecided.front().undecided, file + "/package.app: Not a directory");
}

}
