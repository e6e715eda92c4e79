/*
 * Exercises TFileSystemHelper and the free functions it sits beside (shared::replaceFile,
 * shared::throwRuntimeError) with GoogleTest: loading, whole-file writes, replacing a file of
 * another owner, appending, deleting, creating directories, listing, joining paths, and reading
 * JSON, INI and image files. Most tests work in a directory of their own under TTestHome and check
 * both the result and, through entriesOf, that nothing stray is left beside it. Failures are
 * forced from outside the helper: a lowered RLIMIT_FSIZE, an immutable directory, a small tmpfs or
 * vfat partition filled to the brim, or files handed to another user. A test skips when the
 * machine cannot provide its situation. Error texts are compared against the exact format that
 * ioError builds.
 */
#include "shared/system/filesystemhelper.h"
#include "shared/system/nofollowfile.h"

#include "support/gamespartition.h"
#include "support/smalltmpfs.h"
#include "support/testhome.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QSettings>

#include "support/testfiles.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using korva::testing::TGamesPartition;
using korva::testing::TSmallTmpfs;
using korva::testing::fillTheFileSystem;
using korva::testing::TTestHome;
using korva::testing::runtimeErrorOf;
using shared::TFileSystemHelper;
using shared::TLocalFileInfo;

using korva::testing::readFile;
using korva::testing::setImmutable;

namespace {

// Names the directory after the running test's suite and name, so that tests do not share one.
// current_test_info is only set while a test runs, so this may only be called from inside a test
// body.
QString freshDirectory()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return TTestHome::makeDirectory(QStringLiteral("fs-%1-%2").arg(test->test_suite_name(), test->name()));
}

// ASSERT_* in a void helper returns from the helper only: the failure is recorded, but the calling
// test goes on. Truncate makes a shorter write replace a longer file completely.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

// Hidden and system entries are included, so that any extra file next to the one under test is
// seen. "." and ".." are left out, and sorting by name makes the list comparable with a sorted
// expectation.
QStringList entriesOf(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The two-argument arg substitutes both values in one pass, so a "%1" inside the path is not
// replaced again. With an empty message the result is just the prefix, which the tests match with
// rfind(prefix, 0) when the system's reason varies.
std::string ioError(const QString& path, const QString& message)
{
    return QStringLiteral("I/O error on file '%1': %2").arg(path, message).toStdString();
}

// The result of open is deliberately not checked: only QFile's own error text is wanted. That way
// the expectation follows whatever Qt reports for a missing file or for a directory, instead of a
// hard-coded string.
QString qtOpenErrorText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.errorString();
}

// Lowers the process's file-size limit for its lifetime, so that writes come up short
// even for root. SIGXFSZ is ignored meanwhile, so the write returns instead.
class TFileSizeLimit
{
public:
    // The old limit and handler are saved first, so the destructor can put both back. Only
    // rlim_cur is lowered and the hard limit is kept, so raising it back works without privileges.
    // With a 64 KiB limit, a 1 MiB write stops at the limit, and the next write fails with EFBIG
    // ("File too large") instead of killing the process.
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_previous;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Restores the limit before the handler, so that no SIGXFSZ can arrive under the default
    // action while the lower limit is still in force.
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        signal(SIGXFSZ, m_previousHandler);
    }

private:
    // Zero-initialised, so the destructor has a defined value to restore even if getrlimit fails.
    rlimit m_previous {};
    sighandler_t m_previousHandler = SIG_DFL;
};

TEST(FileSystemHelperErrors, IoErrorTextCarriesFileNameAndMessageVerbatim)
{
    // Placeholders in the name or the message must not be substituted a second time.
    QFile file(QStringLiteral("/data/100%1 done"));
    EXPECT_EQ(runtimeErrorOf([&] { shared::throwRuntimeError(file, "failed at %2"); }),
        "I/O error on file '/data/100%1 done': failed at %2");

    // A file that was never opened has no error status, so the call is expected not to raise.
    QFile fine(QStringLiteral("/data/x"));
    EXPECT_EQ(runtimeErrorOf([&] { shared::throwRuntimeErrorOnErrorStatus(fine); }), "");
}

// A missing path and a directory behave alike: the IfExisting variant returns empty for both,
// while the plain load raises with Qt's open error for that path.
TEST(FileSystemHelperLoad, MissingOrUnopenableFileIsEmptyOrAnIoError)
{
    const QString root = freshDirectory();
    QDir(root).mkdir("directory");
    const TFileSystemHelper helper;
    for (const QString& name : {QStringLiteral("missing"), QStringLiteral("directory")}) {
        const QString path = root + "/" + name;
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(helper.loadBinaryFileWithPathIfExisting(path).isEmpty());
        EXPECT_EQ(runtimeErrorOf([&] { helper.loadBinaryFileWithPath(path); }), ioError(path, qtOpenErrorText(path)));
    }
}

TEST(FileSystemHelperLoad, ExistingFileIsReadWhole)
{
    const QString path = freshDirectory() + "/data.bin";
    // The NUL and CRLF bytes catch any stop at NUL or newline translation. The 100000-byte tail
    // makes sure a large file comes back whole.
    const QByteArray data = QByteArray("a\0b\r\nc", 6) + QByteArray(100000, 'x');
    writeFile(path, data);
    const TFileSystemHelper helper;
    EXPECT_EQ(helper.loadBinaryFileWithPath(path), data);
    EXPECT_EQ(helper.loadBinaryFileWithPathIfExisting(path), data);
}

// Both whole-file writes share their guarantees, so each case runs with both.
struct TWholeFileWriter
{
    // Used both in SCOPED_TRACE and in the directory names, so each writer gets its own directory
    // and its failures are labelled.
    const char* name;
    // The text variant goes through fromLatin1, which maps each byte to one character. The data
    // used here is ASCII, so the bytes read back are the same for both writers.
    std::function<void(const TFileSystemHelper&, const QString&, const QByteArray&)> write;
};

const std::vector<TWholeFileWriter>& wholeFileWriters()
{
    // Built once and returned by reference. Tests that add a writer copy the vector first, as the
    // partition and full-disk tests do.
    static const std::vector<TWholeFileWriter> writers {
        { "binary", [](const TFileSystemHelper& h, const QString& p, const QByteArray& d) { h.writeBinaryFileWithPath(p, d); } },
        { "text", [](const TFileSystemHelper& h, const QString& p, const QByteArray& d) { h.writeTextFileWithPath(p, QString::fromLatin1(d)); } },
    };
    return writers;
}

TEST(FileSystemHelperWrite, ReplacesTheWholeFileAndLeavesNothingElse)
{
    const TFileSystemHelper helper;
    for (const TWholeFileWriter& writer : wholeFileWriters()) {
        SCOPED_TRACE(writer.name);
        const QString directory = TTestHome::makeDirectory(QStringLiteral("fs-replace-%1").arg(writer.name));
        const QString path = directory + "/marker.json";
        // The old 5000-byte file is much longer than the new 10 bytes, so any leftover tail of old
        // contents would show in the comparison.
        writeFile(path, QByteArray(5000, 'o'));

        writer.write(helper, path, "{\"new\":1}\n");

        EXPECT_EQ(readFile(path), "{\"new\":1}\n");
        EXPECT_EQ(entriesOf(directory), QStringList {"marker.json"});
    }
}

TEST(FileSystemHelperWrite, PathThatCannotBeOpenedRaisesAndCreatesNothing)
{
    const TFileSystemHelper helper;
    for (const TWholeFileWriter& writer : wholeFileWriters()) {
        SCOPED_TRACE(writer.name);
        const QString root = TTestHome::makeDirectory(QStringLiteral("fs-open-%1").arg(writer.name));
        writeFile(root + "/file", "kept");
        QDir(root).mkdir("directory");
        const QStringList before = entriesOf(root);

        // Three ways to fail at open: the parent is missing, the parent is a regular file, or the
        // path is itself a directory. Each must give the same "Could not open file." text.
        for (const QString& relative : {QStringLiteral("missing/x.json"), QStringLiteral("file/x.json"), QStringLiteral("directory")}) {
            const QString path = root + "/" + relative;
            EXPECT_EQ(runtimeErrorOf([&] { writer.write(helper, path, "data"); }), ioError(path, "Could not open file."))
                << relative.toStdString();
        }
        // Nothing is created for any of the three: the listing, the kept file and the empty
        // directory are all unchanged.
        EXPECT_EQ(entriesOf(root), before);
        EXPECT_EQ(readFile(root + "/file"), "kept");
        EXPECT_TRUE(entriesOf(root + "/directory").isEmpty());
    }
}

TEST(FileSystemHelperWrite, WriteThatFailsMidwayKeepsThePreviousContents)
{
    const TFileSystemHelper helper;
    for (const TWholeFileWriter& writer : wholeFileWriters()) {
        SCOPED_TRACE(writer.name);
        const QString directory = TTestHome::makeDirectory(QStringLiteral("fs-short-%1").arg(writer.name));
        const QString path = directory + "/package.json";
        writeFile(path, "previous");

        std::string error;
        {
            // The limit lives only inside this block, so it is lifted again before the checks
            // below read and list files.
            const TFileSizeLimit limit(64 * 1024);
            error = runtimeErrorOf([&] { writer.write(helper, path, QByteArray(1024 * 1024, 'n')); });
        }

        // Only the prefix is compared, because the reason after it comes from the system. The
        // unchanged "previous" contents and the single entry show the failed write was
        // all-or-nothing.
        EXPECT_EQ(error.rfind(ioError(path, ""), 0), 0u) << error;
        EXPECT_EQ(readFile(path), "previous");
        EXPECT_EQ(entriesOf(directory), QStringList {"package.json"});
    }
}

// A games partition whose driver refuses every change of mode (vfat through FUSE
// answers ENOSYS, to root as well): every save still replaces the file whole, and a disk
// that is full still fails it with the old contents kept.
TEST(FileSystemHelperOnAGamesPartition, ASaveGoesOnWhereTheModeCannotBeSetAndAFullDiskStillFailsIt)
{
    const QString directory = freshDirectory();
    // The partition is mounted on the test's own directory. A machine that cannot provide it
    // leaves whyUnavailable non-empty, and the test is then skipped.
    const TGamesPartition partition(TGamesPartition::EFileSystem::Vfat, directory, 4);
    if (!partition.whyUnavailable().isEmpty())
        GTEST_SKIP() << "no games partition: " << partition.whyUnavailable().toStdString();
    std::vector<TWholeFileWriter> writers = wholeFileWriters();
    // A third writer: replaceFile asks for mode 0640, which this partition refuses to set. The
    // save is still expected to go through.
    writers.push_back({"replacement", [](const TFileSystemHelper&, const QString& p, const QByteArray& d) { shared::replaceFile(p, d, 0640); }});
    const TFileSystemHelper helper;
    for (const TWholeFileWriter& writer : writers) {
        SCOPED_TRACE(writer.name);
        const QString path = directory + "/" + writer.name + ".json";
        writeFile(path, "previous");

        EXPECT_NO_THROW(writer.write(helper, path, "{\"new\":1}\n"));
        EXPECT_EQ(readFile(path), "{\"new\":1}\n");

        // The 8 MiB save is expected to fail for lack of space, leaving the small file just
        // written in place.
        const std::string error = runtimeErrorOf([&] { writer.write(helper, path, QByteArray(8 * 1024 * 1024, 'n')); });
        EXPECT_EQ(error.rfind(ioError(path, ""), 0), 0u) << error;
        EXPECT_EQ(readFile(path), "{\"new\":1}\n");
    }
    QStringList names;
    for (const TWholeFileWriter& writer : writers)
        names << QString::fromLatin1(writer.name) + ".json";
    // Sorted because entriesOf returns names in sorted order.
    names.sort();
    EXPECT_EQ(entriesOf(directory), names) << "nothing beside them";
}

// What the file system answers a write with once it is full: tmpfs says ENOSPC, fusefat EPERM.
QString reasonOfAWriteOnAFullDisk(const QString& directory)
{
    // O_EXCL makes sure the probe never writes into an existing file.
    const QByteArray path = QFile::encodeName(directory + "/probe");
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (file < 0)
        return QStringLiteral("cannot create the probe: ") + QString::fromLocal8Bit(std::strerror(errno));
    const ssize_t written = ::write(file, "p", 1);
    // errno is captured before close and unlink, which may overwrite it.
    const int error = errno;
    ::close(file);
    ::unlink(path.constData());
    // The strerror text is the same wording the helper's error is expected to carry. A successful
    // write returns a sentence instead, so the caller's ASSERT_EQ fails with a readable reason.
    return written < 0 ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("the disk took a byte");
}

// Small saves are where a buffered write hides the failure until the rename: on a disk
// that is full, each save, small or at the size of a buffer, fails naming the system's
// reason and leaves the old file as it was.
TEST(FileSystemHelperOnAFullDisk, ASmallSaveFailsWithTheReasonAndKeepsTheOldBytes)
{
    std::vector<TWholeFileWriter> writers = wholeFileWriters();
    writers.push_back({"replacement", [](const TFileSystemHelper&, const QString& p, const QByteArray& d) { shared::replaceFile(p, d, 0640); }});
    const QByteArray previous = "{\"previous\":1}\n";
    const TFileSystemHelper helper;
    // The old files are written first, while there is still room. The filler then takes the rest
    // of the space.
    const auto check = [&](const QString& directory, const QString& expectedReason) {
        for (const TWholeFileWriter& writer : writers)
            writeFile(directory + "/" + writer.name + ".json", previous);
        for (const TWholeFileWriter& writer : writers) {
            for (const int size : {1000, 16000}) {
                SCOPED_TRACE(std::string(writer.name) + " of " + std::to_string(size) + " bytes");
                // Filled again before every save, so each save meets a full disk whatever the
                // previous failed save left behind.
                ASSERT_TRUE(fillTheFileSystem(directory + "/filler"));
                // Confirms the disk really is full, and that the system's reason is the expected
                // one, before blaming the helper.
                ASSERT_EQ(reasonOfAWriteOnAFullDisk(directory), expectedReason);
                const QString path = directory + "/" + writer.name + ".json";
                // The whole message is compared here, not only the prefix: the reason must be the
                // system's own.
                EXPECT_EQ(runtimeErrorOf([&] { writer.write(helper, path, QByteArray(size, 'n')); }), ioError(path, expectedReason));
                EXPECT_EQ(readFile(path), previous);
            }
        }
        // The filler stays on the disk, so it belongs in the expected listing.
        QStringList names {"filler"};
        for (const TWholeFileWriter& writer : writers)
            names << QString::fromLatin1(writer.name) + ".json";
        names.sort();
        EXPECT_EQ(entriesOf(directory), names) << "nothing beside them";
    };
    {
        SCOPED_TRACE("tmpfs");
        const QString directory = TTestHome::makeDirectory("fs-full-tmpfs");
        const TSmallTmpfs tmpfs(directory, 512);
        if (!tmpfs.whyUnavailable().isEmpty())
            GTEST_SKIP() << "no tmpfs: " << tmpfs.whyUnavailable().toStdString();
        check(directory, "No space left on device");
    }
    {
        SCOPED_TRACE("vfat");
        const QString directory = TTestHome::makeDirectory("fs-full-vfat");
        const TGamesPartition partition(TGamesPartition::EFileSystem::Vfat, directory, 4);
        if (!partition.whyUnavailable().isEmpty())
            GTEST_SKIP() << "no games partition: " << partition.whyUnavailable().toStdString();
        check(directory, "Operation not permitted");
    }
}

// Used as both the user and the group id that files are handed to.
constexpr uid_t OTHER_USER = 65534;

// Hands the path itself (a link, not what it points to) to the other user, which only root can.
bool handToTheOtherUser(const QString& path)
{
    // lchown changes the link itself when the path is a symbolic link, not the file it points to.
    return ::lchown(QFile::encodeName(path).constData(), OTHER_USER, OTHER_USER) == 0;
}

mode_t permissionBits(const QString& path)
{
    // If lstat fails, status stays zeroed and the result is 0.
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return status.st_mode & 07777;
}

// Clears the immutable flag of the directory however the test ends, so that its home goes.
struct TImmutableDirectory
{
    // made records whether setting the flag worked, so a test can skip when the file system
    // refuses.
    explicit TImmutableDirectory(const QString& path)
        : path(path)
        , made(setImmutable(path, true))
    {
    }
    // Cleared even when made is false; clearing a flag that was never set is harmless to the test.
    ~TImmutableDirectory() { setImmutable(path, false); }
    QString path;
    bool made;
};

TEST(FileSystemHelperReplace, OnlyARegularFileOfAnotherOwnerGivesWayToANewOneOfTheProcesssUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a file to another user";
    // The helper is expected to return the previous owner's id when it replaced the file, and
    // std::nullopt otherwise. Only the first case is replaced.
    struct Case
    {
        const char* name;
        // Lays out what stands at the path.
        std::function<void(const QString& path)> prepare;
        // Also decides whether ownership and mode are checked after the call.
        std::optional<uid_t> replaced;
        QString contentsAfter;
    };
    const std::vector<Case> cases {
        {"file of another user that it cannot write",
            [](const QString& path) {
                writeFile(path, "of another user");
                ::chmod(QFile::encodeName(path).constData(), 0440);
                // An ASSERT inside the lambda ends only the lambda; the case still runs.
                ASSERT_TRUE(handToTheOtherUser(path));
            },
            OTHER_USER, "new"},
        {"file of the process's user", [](const QString& path) { writeFile(path, "own"); }, std::nullopt, "own"},
        {"nothing", [](const QString&) {}, std::nullopt, "missing"},
        {"link of another user to a file of the process's user",
            [](const QString& path) {
                writeFile(path + ".target", "own");
                // A relative target resolves within the link's own directory, pointing at the
                // ".target" file written just above.
                ASSERT_EQ(::symlink("backup.json.target", QFile::encodeName(path).constData()), 0);
                ASSERT_TRUE(handToTheOtherUser(path));
            },
            std::nullopt, "own"},
    };
    const TFileSystemHelper helper;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString directory = TTestHome::makeDirectory("fs-replace-owner");
        const QString path = directory + "/backup.json";
        test.prepare(path);
        const QStringList before = entriesOf(directory);
        // Taken before the call. For the "nothing" case lstat fails and this is 0, but it is only
        // used when a replacement happened.
        const mode_t bitsBefore = permissionBits(path);

        EXPECT_EQ(helper.replaceFileOfAnotherOwnerWithPath(path, "new"), test.replaced);

        EXPECT_EQ(QFileInfo::exists(path) ? QString::fromUtf8(readFile(path)) : QString("missing"), test.contentsAfter);
        EXPECT_EQ(entriesOf(directory), before) << "nothing beside it";
        if (test.replaced) {
            EXPECT_EQ(QFileInfo(path).ownerId(), ::geteuid());
            // The new file keeps the old bits and adds owner read and write. For example, 0440
            // becomes 0640.
            EXPECT_EQ(permissionBits(path), bitsBefore | 0600);
        }
    }
}

TEST(FileSystemHelperReplace, AReplacementThatFailsLeavesTheFileOfTheOtherOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a file to another user";
    const TFileSystemHelper helper;
    const QString directory = TTestHome::makeDirectory("fs-replace-fails");
    const QString path = directory + "/backup.json";
    writeFile(path, "of another user");
    ASSERT_TRUE(handToTheOtherUser(path));
    {
        // The scope ends before the size-limit part, so the directory is writable again there.
        const TImmutableDirectory immutable(directory);
        if (!immutable.made)
            GTEST_SKIP() << "the file system cannot make a directory immutable";
        // An immutable directory refuses the new entry with EPERM, and that reason reaches the
        // message.
        EXPECT_EQ(runtimeErrorOf([&] { helper.replaceFileOfAnotherOwnerWithPath(path, "new"); }), ioError(path, "Operation not permitted"))
            << "a directory that cannot be written";
    }
    std::string error;
    {
        const TFileSizeLimit limit(64 * 1024);
        error = runtimeErrorOf([&] { helper.replaceFileOfAnotherOwnerWithPath(path, QByteArray(1024 * 1024, 'n')); });
    }
    // The 1 MiB data against a 64 KiB limit fails with EFBIG, whose text ends the message.
    EXPECT_EQ(error, ioError(path, "File too large"));

    // Neither failure may change the contents, the owner or the directory listing.
    EXPECT_EQ(readFile(path), "of another user");
    EXPECT_EQ(QFileInfo(path).ownerId(), OTHER_USER);
    EXPECT_EQ(entriesOf(directory), QStringList {"backup.json"});
}

TEST(FileSystemHelperWrite, AppendAddsToTheEndAndCreatesAMissingFile)
{
    const QString path = freshDirectory() + "/log.txt";
    const TFileSystemHelper helper;
    // The first call creates the file; the second only adds to its end.
    helper.appendTextToFileWithPath(path, "first\n");
    helper.appendTextToFileWithPath(path, "second\n");
    EXPECT_EQ(readFile(path), "first\nsecond\n");
}

TEST(FileSystemHelperDelete, RemovesAFileAndReportsWhatCannotBeRemoved)
{
    const QString root = freshDirectory();
    writeFile(root + "/file", "x");
    QDir(root).mkdir("directory");
    const TFileSystemHelper helper;

    helper.deleteFileWithPath(root + "/file");
    EXPECT_FALSE(QFileInfo::exists(root + "/file"));

    // After deletion "file" is missing, and a directory cannot be deleted this way. Both raise the
    // same message.
    for (const QString& name : {QStringLiteral("file"), QStringLiteral("directory")}) {
        const QString path = root + "/" + name;
        EXPECT_EQ(runtimeErrorOf([&] { helper.deleteFileWithPath(path); }), "Failed to delete file " + path.toStdString());
    }
    EXPECT_TRUE(QFileInfo(root + "/directory").isDir());
}

TEST(FileSystemHelperDirectories, GetOrCreateDirectoryCreatesEveryMissingLevel)
{
    const QString root = freshDirectory();
    const TFileSystemHelper helper;

    const QDir nested = helper.getOrCreateDirectory(root + "/a/b/c");
    EXPECT_TRUE(nested.exists());
    EXPECT_EQ(nested.absolutePath(), root + "/a/b/c");

    writeFile(root + "/a/b/c/inside", "kept");
    // Asking again for an existing directory returns it without emptying it.
    EXPECT_EQ(helper.getOrCreateDirectory(root + "/a/b/c").absolutePath(), root + "/a/b/c");
    EXPECT_EQ(readFile(root + "/a/b/c/inside"), "kept");

    // A file stands where the directory or one of its parents should be.
    for (const QString& path : {root + "/a/b/c/inside", root + "/a/b/c/inside/deeper"})
        EXPECT_EQ(runtimeErrorOf([&] { helper.getOrCreateDirectory(path); }), "Failed to create folder: '" + path.toStdString() + "'.");
}

TEST(FileSystemHelperDirectories, SubdirectoryIsAlwaysTheOneDirectlyInsideTheDirectory)
{
    const TFileSystemHelper helper;
    struct TCase
    {
        const char* name;
        QStringList existing;
    };
    // nested-same-name checks that an existing s/s is not returned instead of s.
    const std::vector<TCase> cases {
        { "fresh", {} },
        { "existing", {"s"} },
        { "nested-same-name", {"s", "s/s"} },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = TTestHome::makeDirectory(QStringLiteral("fs-subdir-%1").arg(c.name));
        for (const QString& directory : c.existing)
            QDir(root).mkpath(directory);
        const QDir subdirectory = helper.getOrCreateSubdirectoryInGivenDirectory(root, "s");
        EXPECT_EQ(subdirectory.absolutePath(), root + "/s");
        EXPECT_TRUE(subdirectory.exists());
    }

    const QString root = freshDirectory();
    writeFile(root + "/s", "a file");
    // A missing parent and a file named like the subdirectory give two different messages.
    EXPECT_EQ(runtimeErrorOf([&] { helper.getOrCreateSubdirectoryInGivenDirectory(root + "/missing", "s"); }), "Directory doesn't exist");
    EXPECT_EQ(runtimeErrorOf([&] { helper.getOrCreateSubdirectoryInGivenDirectory(root, "s"); }), "Failed to create subdirectory.");
}

TEST(FileSystemHelperDirectories, ExistenceTreatsADirectoryAsAnExistingFile)
{
    const QString root = freshDirectory();
    writeFile(root + "/file", "x");
    QDir(root).mkdir("directory");
    const TFileSystemHelper helper;
    struct TCase
    {
        const char* name;
        bool fileExists;
        bool directoryExists;
    };
    // fileExists is true for a directory too, while directoryExists is true only for one.
    for (const TCase& c : std::vector<TCase> { { "missing", false, false }, { "file", true, false }, { "directory", true, true } }) {
        const QString path = root + "/" + c.name;
        EXPECT_EQ(helper.fileExists(path), c.fileExists) << c.name;
        EXPECT_EQ(helper.directoryExists(path), c.directoryExists) << c.name;
    }
}

TEST(FileSystemHelperListing, ListsOnlyVisibleFilesDirectlyInsideTheDirectory)
{
    const QString root = freshDirectory();
    writeFile(root + "/a.bin", "12345");
    writeFile(root + "/b.txt", "");
    writeFile(root + "/.hidden", "h");
    QDir(root).mkpath("sub");
    writeFile(root + "/sub/c.bin", "c");
    const TFileSystemHelper helper;

    QStringList listed;
    for (const TLocalFileInfo& file : helper.getListOfFilesForDirectory(root))
        listed << QStringLiteral("%1 %2 %3").arg(file.getCompleteFilepath(), file.getLocalFilename()).arg(file.getSize());
    listed.sort();
    // The hidden file, the subdirectory and the file inside it are all left out.
    EXPECT_EQ(listed, (QStringList {root + "/a.bin a.bin 5", root + "/b.txt b.txt 0"}));

    QStringList visited;
    helper.forEachFileInGivenDirectoryInvokeFunction(root, [&](const TLocalFileInfo& file) { visited << file.getLocalFilename(); });
    visited.sort();
    EXPECT_EQ(visited, (QStringList {"a.bin", "b.txt"}));

    EXPECT_TRUE(helper.getListOfFilesForDirectory(root + "/missing").empty());
    // An empty callback is expected to raise std::bad_function_call once there are files to visit.
    EXPECT_THROW(helper.forEachFileInGivenDirectoryInvokeFunction(root, {}), std::bad_function_call);
}

TEST(FileSystemHelperPaths, CombinePathJoinsWithoutCleaning)
{
    struct TCase
    {
        std::vector<QString> parts;
        QString expected;
    };
    // Parts are joined with "/" as they are. For example {"a/", "b"} gives "a//b", {"", "b"} gives
    // "/b", and an empty list gives "".
    const std::vector<TCase> cases {
        { {}, "" },
        { {""}, "" },
        { {"a"}, "a" },
        { {"a", "b"}, "a/b" },
        { {"/x", "y"}, "/x/y" },
        { {"a/", "b"}, "a//b" },
        { {"", "b"}, "/b" },
        { {"a", "../b"}, "a/../b" },
    };
    const TFileSystemHelper helper;
    for (const TCase& c : cases)
        EXPECT_EQ(helper.combinePath(c.parts), c.expected) << c.expected.toStdString();
}

TEST(FileSystemHelperPaths, GuardedJoinNeverLeavesTheBase)
{
    struct TCase
    {
        QString base;
        QString relative;
        QString expected;
    };
    // The relative path is cleaned as if rooted at the base. A ".." at the base is dropped, so
    // "../secret/x" ends as /data/packages/x. A leading "/" counts as relative, and the base's
    // case is kept: "/data/Packages" stays the prefix even when ".." names "packages".
    const std::vector<TCase> cases {
        { "/data/packages", "game.app/bin/run", "/data/packages/game.app/bin/run" },
        { "/data/packages", "./a/./b//c", "/data/packages/a/b/c" },
        { "/data/packages", "a/../b", "/data/packages/b" },
        { "/data/packages", "", "/data/packages" },
        { "/data/packages", "/etc/passwd", "/data/packages/etc/passwd" },
        { "/data/packages", "../secret/x", "/data/packages/x" },
        { "/data/packages", "../packagesX/y", "/data/packages/y" },
        { "/data/packages", "../packages/z", "/data/packages/z" },
        { "/data/packages", "../../up/", "/data/packages/up" },
        { "/data/packages", "a/../../..", "/data/packages" },
        { "/data/packages", "..", "/data/packages" },
        { "/data/packages", "../", "/data/packages" },
        { "/data/Packages", "../packages/x", "/data/Packages/x" },
        { "/data/packages/", "x", "/data/packages/x" },
        { "/", "a/./b", "/a/b" },
    };
    const TFileSystemHelper helper;
    for (const TCase& c : cases)
        EXPECT_EQ(helper.getCleanedFullPathRelativeTo(QDir(c.base), c.relative), c.expected)
            << c.base.toStdString() << " + " << c.relative.toStdString();
}

TEST(FileSystemHelperReaders, JsonParseErrorIsFlaggedOnlyForContentsThatAreNotJson)
{
    const QString root = freshDirectory();
    writeFile(root + "/brace.json", "{");
    writeFile(root + "/empty.json", "");
    writeFile(root + "/valid.json", "{\"a\":1}");
    QDir(root).mkdir("directory.json");
    struct TCase
    {
        const char* name;
        bool parseError;
        bool null;
    };
    const std::vector<TCase> cases {
        { "brace.json", true, true },
        { "missing.json", false, true },
        { "empty.json", false, true },
        { "directory.json", false, true },
        { "valid.json", false, false },
    };
    const TFileSystemHelper helper;
    for (const TCase& c : cases) {
        // Starts at the opposite of the expected value, so the check proves the function sets the
        // flag either way instead of leaving it as it was.
        bool parseError = !c.parseError;
        const QJsonDocument document = helper.readJsonFileAsQJsonDocument(root + "/" + c.name, parseError);
        EXPECT_EQ(parseError, c.parseError) << c.name;
        EXPECT_EQ(document.isNull(), c.null) << c.name;
    }
    bool parseError = true;
    // Starts true, so this shows a valid file clears the flag and its value can be read.
    EXPECT_EQ(helper.readJsonFileAsQJsonDocument(root + "/valid.json", parseError).object().value("a").toInt(), 1);
}

TEST(FileSystemHelperReaders, IniFileIsReadLazilyAndAMissingOneIsEmpty)
{
    const QString root = freshDirectory();
    writeFile(root + "/settings.ini", "[GROUP]\nkey=value\n");
    const TFileSystemHelper helper;
    EXPECT_EQ(helper.readIniFileAsQSettings(root + "/settings.ini")->value("GROUP/key").toString(), "value");
    const std::shared_ptr<QSettings> missing = helper.readIniFileAsQSettings(root + "/missing.ini");
    // A missing file gives empty settings, and reading it does not create the file.
    EXPECT_TRUE(missing->allKeys().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root + "/missing.ini"));
}

TEST(FileSystemHelperImages, RoundTripAndUnreadableImages)
{
    const QString root = freshDirectory();
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    // A half-transparent pixel, so the round trip must keep the alpha channel.
    image.setPixelColor(2, 1, QColor(200, 100, 50, 128));
    const TFileSystemHelper helper;

    helper.writeQImageToFile(image, root + "/image.png", "PNG");
    // nullptr leaves the format to be detected from the file.
    const std::shared_ptr<QImage> read = helper.readImageFileAsQImageIfPossible(root + "/image.png", nullptr);
    ASSERT_TRUE(read);
    // Converted first, because the image that is read may come back in another pixel format.
    EXPECT_EQ(read->convertToFormat(QImage::Format_ARGB32), image);

    writeFile(root + "/garbage.png", "not an image");
    EXPECT_FALSE(helper.readImageFileAsQImageIfPossible(root + "/garbage.png", "PNG"));
    EXPECT_FALSE(helper.readImageFileAsQImageIfPossible(root + "/missing.png", nullptr));

    // An image that cannot be encoded leaves the existing file as it was.
    helper.writeQImageToFile(image, root + "/image.png", "no-such-format");
    EXPECT_TRUE(helper.readImageFileAsQImageIfPossible(root + "/image.png", "PNG"));
}

// Composite operations go through the virtual ones, so an override changes both.
class TRedirectingHelper : public TFileSystemHelper
{
public:
    // Each override stands in for real file access. The composite methods of the base are expected
    // to call these instead.
    std::vector<TLocalFileInfo> getListOfFilesForDirectory(const QString&) const override
    {
        return { TLocalFileInfo("/listed/by/override", 7) };
    }
    QByteArray loadBinaryFileWithPathIfExisting(const QString&) const override { return "{\"from\":\"override\"}"; }
    void writeBinaryFileWithPath(const QString& path, const QByteArray& data) const override
    {
        written.push_back(path);
        writtenBytes = data;
    }
    // mutable because the overrides are const. They record each path written and the last bytes
    // written.
    mutable std::vector<QString> written;
    mutable QByteArray writtenBytes;
};

TEST(FileSystemHelperComposition, CompositeOperationsUseTheVirtualOnes)
{
    const TRedirectingHelper helper;
    std::vector<QString> visited;
    // forEach visits what the override lists, not the disk, so "/nowhere" need not exist.
    helper.forEachFileInGivenDirectoryInvokeFunction("/nowhere", [&](const TLocalFileInfo& file) { visited.push_back(file.getCompleteFilepath()); });
    EXPECT_EQ(visited, std::vector<QString> {"/listed/by/override"});

    bool parseError = true;
    EXPECT_EQ(helper.readJsonFileAsQJsonDocument("/nowhere.json", parseError).object().value("from").toString(), "override");

    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The image is encoded in memory and handed to writeBinaryFileWithPath. The recorded bytes
    // begin with the PNG signature.
    helper.writeQImageToFile(image, "/nowhere.png", "PNG");
    EXPECT_EQ(helper.written, std::vector<QString> {"/nowhere.png"});
    EXPECT_TRUE(helper.writtenBytes.startsWith("\x89PNG"));
}

}
