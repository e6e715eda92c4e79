/*
 * Checks that a path counts as listed in a package wherever a file system that folds letter case
 * and Unicode composition would resolve it to a listed file, and that keepWhatIsListed turns this
 * check into a filter over full paths below a directory.
 */
#include "engine/configuration/listedpath.h"
#include "engine/configuration/packageconfigurationreader.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

using namespace korva::launcher;

namespace {

// The same name in composed and decomposed Unicode form, which a folding file system treats as one
// file.
const QString COMPOSED = QString::fromUtf8("caf\u00e9.txt");
const QString DECOMPOSED = QString::fromUtf8("cafe\u0301.txt");

TPackageConfigurationReader packageListing(const QStringList& paths)
{
    QJsonArray files;
    for (const QString& path : paths)
        files.append(QJsonObject {{"localfile", path}, {"unpackedsize", 5}, {"url", "c/" + QString::number(files.size())}});
    // Each path becomes a 5-byte file with its own chunk URL, and the first path is also named as
    // the executable.
    const QJsonObject document {{"version", "1"}, {"executable", paths.first()}, {"files", files}};
    return TPackageConfigurationReader(QJsonDocument(document).toJson(), QByteArray(), QUrl("http://127.0.0.1/"), QUrl());
}

// A file whose name a folding file system keeps as an earlier version had it is the
// package's all the same.
TEST(ListedPath, APathCountsAsListedWhereAFoldingFileSystemWouldFindTheFile)
{
    const TPackageConfigurationReader configuration = packageListing({"package.json.AbCdEf", "Data/Readme.txt", COMPOSED});
    ASSERT_TRUE(configuration.initializedSuccessfully());
    const struct
    {
        QString path;
        bool listed;
    } cases[] {
        {"package.json.AbCdEf", true},
        {"PACKAGE.JSON.abcdef", true},
        {"data/README.TXT", true},
        {DECOMPOSED, true},
        {"package.json.AbCdEg", false},
        {"Readme.txt", false},
        {"Data/Readme.txt/x", false},
        {"Data/Readme.tx", false},
    };
    // Case and composition fold, but a name differing in one letter, a missing directory or an
    // extra segment does not match.
    for (const auto& c : cases)
        EXPECT_EQ(listsFoldedPath(configuration, c.path), c.listed) << c.path.toStdString();

    const QDir directory("/games/quillon.app");
    // A null entry beside a configuration does not stop listed names from being kept; the full
    // path is judged relative to the directory with the same folding.
    const ::shared::TKeepLeftover keep = keepWhatIsListed(directory, {nullptr, &configuration});
    EXPECT_TRUE(keep("/games/quillon.app/Package.json.AbCdEf"));
    EXPECT_FALSE(keep("/games/quillon.app/package.json.qWeRtY"));
    // A list holding only a null configuration keeps nothing, not even a listed name.
    EXPECT_FALSE(keepWhatIsListed(directory, {nullptr})("/games/quillon.app/package.json.AbCdEf"));
}

}
