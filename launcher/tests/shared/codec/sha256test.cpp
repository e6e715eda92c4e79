/*
 * Compares TSha256 with Qt's SHA-256 for whole buffers, raw pointers, uneven incremental pieces
 * and files. The sizes sit around the 64-byte block, the padding limit and the file reader's 8 MiB
 * reads. Further tests check that final() and reset() both start a fresh message and that hashFile
 * throws a runtime_error naming the path and a reason.
 */
#include "shared/codec/sha256.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Xorshift steps give a fixed byte pattern, and each byte is the low 8 bits of the state.
QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 0x9e3779b9u;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

QByteArray qtSha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Around the 64-byte block and the padding limit, and across the file reader's blocks.
const int SIZES[] = {0, 1, 55, 56, 63, 64, 65, 1000, 8 * 1024 * 1024, 2 * 8 * 1024 * 1024 + 5};

TEST(Sha256Test, MatchesQtOneShotIncrementallyAndFromAFile)
{
    QTemporaryDir directory;
    for (const int size : SIZES) {
        SCOPED_TRACE(size);
        const QByteArray data = patternBytes(size);
        const QByteArray expected = qtSha256(data);

        EXPECT_EQ(shared::TSha256::hash(data), expected);
        EXPECT_EQ(shared::TSha256::hash(reinterpret_cast<const unsigned char*>(data.constData()),
                                        static_cast<std::size_t>(size)),
                  expected);

        // Uneven pieces that straddle the internal blocks.
        shared::TSha256 sha;
        int offset = 0;
        // Piece lengths grow as 1, 4, 13, 40, 121 and so on. Early pieces are smaller than a block
        // and later ones span several, and the last piece is clipped to what remains.
        for (int step = 1; offset < size; step = step * 3 + 1) {
            const int length = std::min(step, size - offset);
            sha.update(data.constData() + offset, static_cast<std::size_t>(length));
            offset += length;
        }
        EXPECT_EQ(sha.final(), expected);

        const QString path = directory.filePath(QString::number(size));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
        file.close();
        EXPECT_EQ(shared::TSha256::hashFile(path), expected);
    }
}

TEST(Sha256Test, FinalAndResetStartANewMessage)
{
    // This is the known SHA-256 digest of "abc", written out independently of Qt.
    const QByteArray abc = QByteArray::fromHex(
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    shared::TSha256 sha;
    sha.update("abc", 3);
    // final() must leave the hasher ready for a new message, because this second update and final
    // pair repeats the digest without reset().
    EXPECT_EQ(sha.final(), abc);
    sha.update("abc", 3);
    EXPECT_EQ(sha.final(), abc);
    sha.update("discarded", 9);
    sha.reset();
    sha.update("abc", 3);
    EXPECT_EQ(sha.final(), abc);
}

TEST(Sha256Test, HashFileReportsUnreadableFiles)
{
    QTemporaryDir directory;
    // Both a missing file and a directory must count as unreadable.
    const QString paths[] = {directory.filePath("missing"), directory.path()};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        try {
            shared::TSha256::hashFile(path);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            const QString prefix = QString("I/O error on file '%1': ").arg(path);
            EXPECT_TRUE(QString(error.what()).startsWith(prefix)) << error.what();
            // Some reason text must follow the prefix.
            EXPECT_GT(QString(error.what()).size(), prefix.size()) << "no reason given";
        }
    }
}

}
