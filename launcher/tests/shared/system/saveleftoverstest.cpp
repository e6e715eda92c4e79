/*
 * Checks the removal of files left behind by earlier, interrupted saves. Given the target path,
 * the kinds of save and a keep predicate, only regular files owned by this user whose names match
 * a chosen kind's temporary-file pattern are removed, and each removal is logged at info level.
 * Links, directories, other users' files and kept files stay. A leftover that cannot be removed,
 * or for which the predicate throws, is reported in a warning and nothing is thrown.
 */
#include "shared/system/saveleftovers.h"
#include "support/messagecapture.h"
#include "support/otheruser.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <unistd.h>

using shared::ESaveKind;
using namespace korva::testing;

namespace {

// The kind of filesystem entry that a case is laid out as.
enum class EEntry
{
    File,
    Link,
    Directory,
    FileOfAnotherOwner,
    // A file that the keep predicate keeps, as a package keeps a file it lists.
    KeptFile,
};

// The saves whose temporary files a name is.
enum class ENamedBy
{
    // Which save kinds' temporary-file patterns a name matches.
    None,
    WholeFileWrite,
    FileBeside,
    // Six letters that are hex digits too.
    Both,
    // Beside ".chunk-", the template of the chunk writer's disk cache without its X's.
    TemporaryFile,
};

// From the cases: a whole-file write's name is the target, a dot and exactly six ASCII letters in
// any case. A file beside is the target, a dot and one to sixteen lower-case hex digits. The disk
// cache uses ".chunk-" and six letters. Anything longer, shorter, mixed with digits, or with a
// different case in the fixed part matches nothing.
struct TNameCase
{
    const char* name;
    ENamedBy namedBy;
    EEntry entry = EEntry::File;
};

// "Both" counts for either of the two save kinds that share the target name. A disk-cache name
// counts only for TemporaryFile.
bool isNamedBy(const TNameCase& c, ESaveKind kind)
{
    switch (kind) {
    case ESaveKind::WholeFileWrite:
        return c.namedBy == ENamedBy::WholeFileWrite || c.namedBy == ENamedBy::Both;
    case ESaveKind::FileBeside:
        return c.namedBy == ENamedBy::FileBeside || c.namedBy == ENamedBy::Both;
    case ESaveKind::TemporaryFile:
        return c.namedBy == ENamedBy::TemporaryFile;
    }
    // This is reached only for a value outside the enum's three kinds.
    return false;
}

// Names beside the target "package.json", and beside the template ".chunk-XXXXXX".
const std::vector<TNameCase> NAME_CASES {
    {"package.json.AbCdEf", ENamedBy::WholeFileWrite},
    {"package.json.qwerty", ENamedBy::WholeFileWrite},
    {"package.json.QWERTY", ENamedBy::WholeFileWrite},
    {"package.json.AbCdE", ENamedBy::None},
    {"package.json.AbCdEfG", ENamedBy::None},
    {"package.json.AbC1Ef", ENamedBy::None},
    {"package.json.AbCd\xc3\x89" "f", ENamedBy::None},
    {"package.json.0", ENamedBy::FileBeside},
    {"package.json.7f", ENamedBy::FileBeside},
    {"package.json.c0ffee0123456789", ENamedBy::FileBeside},
    {"package.json.0000000000000001", ENamedBy::FileBeside},
    {"package.json.c0ffee01234567890", ENamedBy::None},
    {"package.json.CAFFEE", ENamedBy::WholeFileWrite},
    {"package.json.C0FFEE", ENamedBy::None},
    {"package.json.0x1f", ENamedBy::None},
    {"package.json.", ENamedBy::None},
    {"package.json.abcdef", ENamedBy::Both},
    {"package.json", ENamedBy::None},
    {"package.jsonAbCdEf", ENamedBy::None},
    {"package.json.AbCdEf.AbCdEf", ENamedBy::None},
    {"Package.json.AbCdEf", ENamedBy::None},
    {"partial-package.json.AbCdEf", ENamedBy::None},
    {"package.json.old", ENamedBy::None},
    {"package.json.LiNkEd", ENamedBy::WholeFileWrite, EEntry::Link},
    {"package.json.1ced", ENamedBy::FileBeside, EEntry::Link},
    {"package.json.DiReCt", ENamedBy::WholeFileWrite, EEntry::Directory},
    {"package.json.d1", ENamedBy::FileBeside, EEntry::Directory},
    {"package.json.OtHeRs", ENamedBy::WholeFileWrite, EEntry::FileOfAnotherOwner},
    {"package.json.0e", ENamedBy::FileBeside, EEntry::FileOfAnotherOwner},
    {"package.json.KePtIt", ENamedBy::WholeFileWrite, EEntry::KeptFile},
    {"package.json.4e9", ENamedBy::FileBeside, EEntry::KeptFile},
    {".chunk-qWeRtY", ENamedBy::TemporaryFile},
    {".chunk-QWERTY", ENamedBy::TemporaryFile},
    {".chunk-AbCdE", ENamedBy::None},
    {".chunk-AbCdEfG", ENamedBy::None},
    {".chunk-AbC1Ef", ENamedBy::None},
    {".chunk-", ENamedBy::None},
    {".chunk.AbCdEf", ENamedBy::None},
    {".Chunk-QwErTy", ENamedBy::None},
    {".chunk-LiNkEd", ENamedBy::TemporaryFile, EEntry::Link},
    {".chunk-DiReCt", ENamedBy::TemporaryFile, EEntry::Directory},
    {".chunk-OtHeRs", ENamedBy::TemporaryFile, EEntry::FileOfAnotherOwner},
    {".chunk-AbCdEf", ENamedBy::TemporaryFile, EEntry::KeptFile},
};

const QByteArray BYTES("what was there\n");

// Lays the cases out in the directory; false where one cannot be made as it must be.
bool layOut(const QString& directory, const std::vector<TNameCase>& cases)
{
    // The link target is written first, so every link points at a real file. The check after
    // removal shows that the target survives.
    writeFile(directory + "/linked-to", BYTES);
    for (const TNameCase& c : cases) {
        const QString path = directory + "/" + QString::fromUtf8(c.name);
        switch (c.entry) {
        case EEntry::File:
        case EEntry::KeptFile:
            writeFile(path, BYTES);
            break;
        case EEntry::Link:
            if (!QFile::link(directory + "/linked-to", path))
                return false;
            break;
        case EEntry::Directory:
            if (!QDir().mkpath(path))
                return false;
            break;
        case EEntry::FileOfAnotherOwner:
            writeFile(path, BYTES);
            // Changing the owner to the other user needs root, which is why the first test skips
            // without it.
            if (::chown(QFile::encodeName(path).constData(), TOtherUser::ID, TOtherUser::ID) != 0)
                return false;
            break;
        }
    }
    return true;
}

// A target and the save kinds it is cleaned for; a target is matched together with the patterns of
// those kinds.
struct TSaveCase
{
    const char* label;
    // The file saved, or the template without its X's.
    const char* target;
    std::vector<ESaveKind> kinds;
};

// For each kind of save, and for both: exactly the regular files of this user that the
// save names, and that are not kept, go.
TEST(SaveLeftovers, OnlyTheOwnRegularFilesNamedAsTheSavesTemporaryFilesGo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    const std::vector<TSaveCase> saves {
        {"whole-file writes", "package.json", {ESaveKind::WholeFileWrite}},
        {"files beside", "package.json", {ESaveKind::FileBeside}},
        {"both", "package.json", {ESaveKind::WholeFileWrite, ESaveKind::FileBeside}},
        {"the disk cache", ".chunk-", {ESaveKind::TemporaryFile}},
    };
    // Each save gets a fresh directory holding every name case, so every kind is tried against all
    // names.
    for (const auto& [label, target, kinds] : saves) {
        SCOPED_TRACE(label);
        const QString directory = TTestHome::makeDirectory(QStringLiteral("leftovers of %1").arg(label));
        ASSERT_TRUE(layOut(directory, NAME_CASES));
        const TMessageCapture capture;

        // The predicate keeps one file of each pattern, so matching names can be seen to stay when
        // the caller claims them.
        shared::removeLeftoversOfEarlierSaves(directory + "/" + target, kinds, [&](const QString& path) {
            const QString name = QFileInfo(path).fileName();
            return name == "package.json.KePtIt" || name == "package.json.4e9" || name == ".chunk-AbCdEf";
        });

        const std::string log = capture.messages().join('\n').toStdString();
        for (const TNameCase& c : NAME_CASES) {
            const QString path = directory + "/" + QString::fromUtf8(c.name);
            const bool named = std::any_of(kinds.begin(), kinds.end(), [&](ESaveKind kind) { return isNamedBy(c, kind); });
            // A name matched by any of the chosen kinds goes only when it is a plain file. Links,
            // directories, other users' files and kept files must all stay.
            const bool goes = named && c.entry == EEntry::File;
            // isSymLink counts a link even if it dangled, where exists alone would follow it to
            // its target.
            EXPECT_EQ(QFileInfo(path).isSymLink() || QFileInfo::exists(path), !goes) << c.name << "\n" << log;
            // Disk-cache leftovers are logged as from an interrupted run; the others are logged as
            // from an interrupted save.
            const QString removal = c.namedBy == ENamedBy::TemporaryFile ? "removing the temporary file of an interrupted run: "
                                                                         : "removing the temporary file of an interrupted save: ";
            // Each removed file is logged exactly once, and nothing is logged for any file that
            // stays.
            EXPECT_EQ(capture.messages(QtInfoMsg).count(removal + path), goes ? 1 : 0) << c.name;
        }
        EXPECT_TRUE(readFile(directory + "/linked-to") == BYTES);
        // Files that stay because of their kind, owner or the keep predicate produce no warning.
        EXPECT_TRUE(capture.messages(QtWarningMsg).isEmpty()) << log;
        QDir(directory).removeRecursively();
    }
}

// A leftover that cannot go, or of which the caller cannot tell whether it may, stays,
// and the save goes on: nothing is thrown.
TEST(SaveLeftovers, OneThatCannotBeRemovedOrToldApartStaysWithAWarning)
{
    const QString directory = TTestHome::makeDirectory("leftover-that-stays");
    const QString leftover = directory + "/launchermetadata.json.QwErTy";
    writeFile(leftover, BYTES);
    // The immutable flag makes the removal fail with "Operation not permitted". Where the flag
    // cannot be set, the test is skipped.
    if (!setImmutable(leftover, true))
        GTEST_SKIP() << "no immutable flag here";
    const TMessageCapture capture;
    shared::removeLeftoversOfEarlierSaves(directory + "/launchermetadata.json", {ESaveKind::WholeFileWrite});
    // With the flag cleared the file could go, but the predicate throws. The second call shows
    // that an undecidable leftover stays, with the exception's text in the warning.
    setImmutable(leftover, false);
    shared::removeLeftoversOfEarlierSaves(directory + "/launchermetadata.json", {ESaveKind::WholeFileWrite},
        [](const QString&) -> bool { throw std::runtime_error("the listing cannot be read"); });

    EXPECT_TRUE(readFile(leftover) == BYTES);
    // One warning per call, in call order, each naming the file and either the system's reason or
    // the exception's message.
    EXPECT_EQ(capture.messages(QtWarningMsg),
        (QStringList {"the temporary file of an interrupted save stays: " + leftover + " - Operation not permitted",
            "the temporary file of an interrupted save stays: " + leftover + " - the listing cannot be read"}));
}

}
