/*
 * Checks the read-only blobs and how the file system helper picks between them. A plain blob
 * returns a file's bytes, read afresh on every call, or the bytes it was given. The LZMA blob
 * unpacks a decodable frame and otherwise returns the stored bytes unchanged. The helper opens "p"
 * when it exists and falls back to "p.lzma". It treats a path ending in lower-case ".lzma" as
 * compressed.
 */
#include "shared/system/filesystemhelper.h"
#include "shared/system/readonlymemoryblob.h"

#include "publish/lzmaframe.h"
#include "support/testfiles.h"
#include "support/testhome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using korva::testing::TTestHome;
using korva::publish::frameAsLzma;
using korva::publish::frameHeader;
using korva::publish::lzmaPayload;
using korva::testing::runtimeErrorOf;
using korva::testing::writeFile;
using shared::TFileSystemHelper;
using shared::TLZMACompressedReadOnlyMemoryBlob;
using shared::TReadOnlyMemoryBlob;

namespace {

const QByteArray ABC("abc");

// Each test gets a directory named after itself, so files written by one test never meet those of
// another.
QString freshDirectory()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return TTestHome::makeDirectory(QStringLiteral("blob-%1").arg(test->name()));
}

std::string ioError(const QString& path, const QString& message)
{
    return QStringLiteral("I/O error on file '%1': %2").arg(path, message).toStdString();
}

// The helper returns the base type, so the variant it chose is told apart only by its dynamic
// type.
bool isLzmaBlob(const std::shared_ptr<TReadOnlyMemoryBlob>& blob)
{
    return dynamic_cast<const TLZMACompressedReadOnlyMemoryBlob*>(blob.get()) != nullptr;
}

}

TEST(ReadOnlyMemoryBlobTest, HelperPicksTheVariantByTheLzmaSuffix)
{
    const QString directory = freshDirectory();
    // Every file holds the framed text naming it, so the contents show which file a
    // blob reads and whether it unpacks.
    struct TChoiceCase
    {
        std::string name;
        std::vector<QString> files;
        QString asked;
        bool lzma;
        QString readFile;
    };
    // Reading the cases: the plain file is preferred when both exist; ".lzma" asked for directly
    // still gives the LZMA variant; and the suffix match is case-sensitive, so "p.LZMA" gets a
    // plain blob whose bytes stay framed.
    const std::vector<TChoiceCase> cases = {
        {"only p exists", {"a/p"}, "a/p", false, "a/p"},
        {"only p.lzma exists", {"b/p.lzma"}, "b/p", true, "b/p.lzma"},
        {"both exist", {"c/p", "c/p.lzma"}, "c/p", false, "c/p"},
        {"p.lzma asked for itself", {"d/p.lzma"}, "d/p.lzma", true, "d/p.lzma"},
        {"the suffix in capitals", {"e/p.LZMA"}, "e/p.LZMA", false, "e/p.LZMA"},
    };
    TFileSystemHelper helper;
    for (const TChoiceCase& choice : cases) {
        SCOPED_TRACE(choice.name);
        for (const QString& file : choice.files)
            writeFile(directory + '/' + file, frameAsLzma(file.toUtf8()));
        const std::shared_ptr<TReadOnlyMemoryBlob> blob =
            helper.memmapBinaryFileWithPathAndDecompressIfNecessary(directory + '/' + choice.asked);
        ASSERT_TRUE(blob);
        EXPECT_EQ(isLzmaBlob(blob), choice.lzma);
        const QByteArray stored = frameAsLzma(choice.readFile.toUtf8());
        // An LZMA blob yields the name as plain text, while a plain blob yields the framed bytes
        // exactly as stored.
        EXPECT_EQ(blob->byteArray(), choice.lzma ? choice.readFile.toUtf8() : stored);
    }

    const QString neither = directory + "/f/p";
    EXPECT_EQ(runtimeErrorOf([&] { helper.memmapBinaryFileWithPathAndDecompressIfNecessary(neither); }),
              ioError(neither, "File does not exist"));
}

TEST(ReadOnlyMemoryBlobTest, PathBlobReadsTheFileOnEveryCall)
{
    const QString path = freshDirectory() + "/data.bin";
    writeFile(path, "first");
    const TReadOnlyMemoryBlob blob(path);
    EXPECT_EQ(blob.byteArray(), QByteArray("first"));
    // The longer second write shows that neither the size nor the contents are cached from the
    // first read.
    writeFile(path, "second, longer");
    EXPECT_EQ(blob.byteArray(), QByteArray("second, longer"));
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(runtimeErrorOf([&] { blob.byteArray(); }), ioError(path, "Could not open file."));
}

TEST(ReadOnlyMemoryBlobTest, EmptyFileAndBytes)
{
    const QString path = freshDirectory() + "/empty.bin";
    writeFile(path, QByteArray());
    const TReadOnlyMemoryBlob emptyFile(path);
    EXPECT_EQ(emptyFile.byteArray(), QByteArray());
    EXPECT_EQ(emptyFile.byteArray(), QByteArray());
    EXPECT_EQ(TLZMACompressedReadOnlyMemoryBlob(path).byteArray(), QByteArray());

    EXPECT_EQ(TReadOnlyMemoryBlob(ABC).byteArray(), ABC);
    // Bytes given directly are returned as they are, even by the LZMA variant: "abc" is not
    // unpacked.
    EXPECT_EQ(TLZMACompressedReadOnlyMemoryBlob(ABC).byteArray(), ABC);
    // Bytes are the contents even when there are none: no path is read.
    EXPECT_EQ(TReadOnlyMemoryBlob(QByteArray()).byteArray(), QByteArray());
    EXPECT_EQ(TLZMACompressedReadOnlyMemoryBlob(QByteArray()).byteArray(), QByteArray());
}

TEST(ReadOnlyMemoryBlobTest, LzmaBlobUnpacksDecodableFramesOnly)
{
    const QString directory = freshDirectory();
    const QByteArray text = QByteArray("a text that the frame carries, ").repeated(40);
    const QByteArray payload = lzmaPayload(text);
    struct TFrameCase
    {
        std::string name;
        QByteArray stored;
        QByteArray expected;
    };
    // Only the first case is decoded. A codec with no decoder, and a frame whose header declares 3
    // << 30 = 3221225472 bytes, come back as stored rather than failing or being unpacked.
    const std::vector<TFrameCase> cases = {
        {"an lzma frame", frameAsLzma(text), text},
        {"a codec without a decoder", frameHeader(1, 3, 3) + ABC, frameHeader(1, 3, 3) + ABC},
        {"a frame that declares 3 GiB", frameHeader(5, quint64(3) << 30, quint64(payload.size())) + payload,
         frameHeader(5, quint64(3) << 30, quint64(payload.size())) + payload},
    };
    int index = 0;
    for (const TFrameCase& frame : cases) {
        SCOPED_TRACE(frame.name);
        // The index gives each case its own file, frame0.lzma, frame1.lzma and so on.
        const QString path = directory + QStringLiteral("/frame%1.lzma").arg(index++);
        writeFile(path, frame.stored);
        EXPECT_EQ(TLZMACompressedReadOnlyMemoryBlob(path).byteArray(), frame.expected);
        // The plain blob ignores framing altogether and returns the stored bytes for every case.
        EXPECT_EQ(TReadOnlyMemoryBlob(path).byteArray(), frame.stored);
    }
}
