/*
 * Checks the static conversions of TEndianessHelper: reversing bytes in groups of four between two
 * byte orders, reading one big-endian 32-bit value, and mapping QSysInfo byte orders to
 * QDataStream ones.
 */
#include "shared/crypto/endianesshelper.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using shared::TEndianessHelper;

// The explicit size keeps embedded zero bytes. A plain literal would end at the first zero.
QByteArray bytes(const char* data, int size)
{
    return QByteArray(data, size);
}

TEST(EndianessHelperTest, ReversesEveryQuadAndFillsATrailingGroup)
{
    struct TCase
    {
        const char* name;
        QByteArray data;
        QSysInfo::Endian from;
        QSysInfo::Endian to;
        QByteArray expected;
    };
    // When the two orders differ, each group of four is reversed. A trailing group of one to three
    // bytes comes out as if zeros were added on its right before the reversal: "ef" becomes
    // "ef\0\0" and then "\0\0fe". When the orders are equal the data is returned unchanged, short
    // group included.
    const std::vector<TCase> cases = {
        {"empty", QByteArray(), QSysInfo::LittleEndian, QSysInfo::BigEndian, QByteArray()},
        {"one quad", "abcd", QSysInfo::LittleEndian, QSysInfo::BigEndian, "dcba"},
        {"two quads, back", "abcdefgh", QSysInfo::BigEndian, QSysInfo::LittleEndian, "dcbahgfe"},
        {"one trailing byte", "abcde", QSysInfo::LittleEndian, QSysInfo::BigEndian, bytes("dcba\0\0\0e", 8)},
        {"two trailing bytes", "abcdef", QSysInfo::LittleEndian, QSysInfo::BigEndian, bytes("dcba\0\0fe", 8)},
        {"three trailing bytes", "abcdefg", QSysInfo::BigEndian, QSysInfo::LittleEndian, bytes("dcba\0gfe", 8)},
        {"only a short group", "ab", QSysInfo::BigEndian, QSysInfo::LittleEndian, bytes("\0\0ba", 4)},
        {"equal orders keep a short group", "abcdef", QSysInfo::BigEndian, QSysInfo::BigEndian, "abcdef"},
        {"equal little orders", "abcdefg", QSysInfo::LittleEndian, QSysInfo::LittleEndian, "abcdefg"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TEndianessHelper::convertEndianessOfByteArrayByQuads(c.data, c.from, c.to), c.expected);
    }
    // Network order is big-endian, so on a big-endian platform "abcd" stays as it is.
    const QByteArray expectedOnPlatform = QSysInfo::ByteOrder == QSysInfo::BigEndian ? "abcd" : "dcba";
    EXPECT_EQ(TEndianessHelper::convertEndianessOfNetworkByteOrderByteArrayToPlatformByteOrderByQuads("abcd"),
              expectedOnPlatform);
}

TEST(EndianessHelperTest, ReadsABigEndianQuadAndRefusesAShortOne)
{
    // Only the first four bytes are read, so the fifth is ignored. The second check sets the top
    // bit, which must come out as an unsigned value.
    EXPECT_EQ(TEndianessHelper::convertQuadFromBigEndianRawDataToPlatform(bytes("\x01\x02\x03\x04\x05", 5)),
              0x01020304u);
    EXPECT_EQ(TEndianessHelper::convertQuadFromBigEndianRawDataToPlatform(bytes("\xff\x00\x00\x80", 4)), 0xff000080u);
    // Fewer than four bytes throw std::invalid_argument rather than reading past the data.
    for (const int size : {0, 1, 3}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(TEndianessHelper::convertQuadFromBigEndianRawDataToPlatform(QByteArray(size, '\x01')),
                     std::invalid_argument);
    }
}

TEST(EndianessHelperTest, MapsByteOrdersToDataStreamOrders)
{
    EXPECT_EQ(TEndianessHelper::convertSysInfoByteOrderToDataStreamByteOrder(QSysInfo::LittleEndian),
              QDataStream::LittleEndian);
    EXPECT_EQ(TEndianessHelper::convertSysInfoByteOrderToDataStreamByteOrder(QSysInfo::BigEndian),
              QDataStream::BigEndian);
}

}
