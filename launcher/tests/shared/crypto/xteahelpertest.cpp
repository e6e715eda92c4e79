/*
 * Checks TXteaHelper against a known XTEA vector in both word orders, along with its filling of
 * partial blocks, its size checks, and the independence of the raw key it hands out. The byte
 * order given to the constructor decides how each 4-byte word of key and data is read, so the
 * little-endian case uses the same vector with every word reversed.
 */
#include "shared/crypto/xteahelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A published XTEA vector (32 cycles, words in big-endian order).
const QByteArray VECTOR_KEY = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray VECTOR_PLAIN = QByteArray::fromHex("4142434445464748");
const QByteArray VECTOR_CIPHER = QByteArray::fromHex("497df3d072612cb5");

// Reverses each group of four bytes, turning big-endian words into little-endian ones. A short
// last group is reversed as it is.
QByteArray reverseQuads(const QByteArray& data)
{
    QByteArray reversed;
    for (int offset = 0; offset < data.size(); offset += 4) {
        QByteArray quad = data.mid(offset, 4);
        std::reverse(quad.begin(), quad.end());
        reversed += quad;
    }
    return reversed;
}

// Gives the what() text of a std::invalid_argument, or an empty string when call throws nothing.
// Other exceptions are not caught.
std::string invalidArgumentOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return std::string();
}

TEST(XteaHelperTest, MatchesThePublishedVectorInEitherWordOrder)
{
    struct TCase
    {
        const char* name;
        QSysInfo::Endian byteOrder;
        QByteArray key;
        QByteArray plain;
        QByteArray cipher;
    };
    const std::vector<TCase> cases = {
        {"big-endian", QSysInfo::BigEndian, VECTOR_KEY, VECTOR_PLAIN, VECTOR_CIPHER},
        {"little-endian", QSysInfo::LittleEndian, reverseQuads(VECTOR_KEY), reverseQuads(VECTOR_PLAIN),
         reverseQuads(VECTOR_CIPHER)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        shared::TXteaHelper helper(c.byteOrder);
        helper.setKey(c.key);
        // The raw key is the cipher's: words in big-endian order.
        EXPECT_EQ(helper.getRawKey(), VECTOR_KEY);
        EXPECT_EQ(helper.encrypt(c.plain), c.cipher);
        EXPECT_EQ(helper.decrypt(c.cipher), c.plain);
    }
}

TEST(XteaHelperTest, FillsToWholeBlocksWithRandomBytes)
{
    shared::TXteaHelper helper(QSysInfo::LittleEndian);
    struct TCase
    {
        int plainSize;
        int cipherSize;
    };
    // Sizes round up to whole 8-byte blocks: 9 becomes 16 and 17 becomes 24, while 0 stays 0.
    // After decryption only the plain bytes are compared, since the fill is random.
    for (const TCase& c : std::vector<TCase>{{0, 0}, {8, 8}, {9, 16}, {17, 24}}) {
        SCOPED_TRACE(c.plainSize);
        const QByteArray plain(c.plainSize, 'p');
        const QByteArray cipher = helper.encrypt(plain);
        ASSERT_EQ(cipher.size(), c.cipherSize);
        EXPECT_EQ(helper.decrypt(cipher).left(c.plainSize), plain);
    }
}

TEST(XteaHelperTest, RefusesWrongKeyAndCipherSizesAndKeepsTheKey)
{
    shared::TXteaHelper helper(QSysInfo::BigEndian);
    helper.setKey(VECTOR_KEY);
    // Keys of any length other than 16 bytes are refused with this message.
    for (const int size : {0, 15, 17}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(invalidArgumentOf([&] { helper.setKey(QByteArray(size, 'k')); }), "XTEA Keylength is invalid");
    }
    // The refused keys left the earlier key in place.
    EXPECT_EQ(helper.getRawKey(), VECTOR_KEY);
    // 12 bytes is not a whole number of 8-byte blocks.
    EXPECT_EQ(invalidArgumentOf([&] { helper.decrypt(QByteArray(12, 'c')); }), "Wrong size of data to decrypt");
}

TEST(XteaHelperTest, RawKeyIsACopyThatOutlivesTheKeyAndTheHelper)
{
    auto helper = std::make_unique<shared::TXteaHelper>(QSysInfo::BigEndian);
    helper->setKey(VECTOR_KEY);
    // The copy is taken before the key is replaced and before the helper is destroyed. Both checks
    // show that it does not share storage with either one.
    const QByteArray rawKey = helper->getRawKey();
    helper->setKey(QByteArray(16, 'x'));
    EXPECT_EQ(rawKey, VECTOR_KEY);
    helper.reset();
    EXPECT_EQ(rawKey, VECTOR_KEY);
}

TEST(XteaHelperTest, NewHelpersStartWithRandomKeys)
{
    const shared::TXteaHelper first(QSysInfo::BigEndian);
    const shared::TXteaHelper second(QSysInfo::BigEndian);
    EXPECT_EQ(first.getRawKey().size(), 16);
    // Two fresh helpers get different 16-byte keys, so no fixed default key is used.
    EXPECT_NE(first.getRawKey(), second.getRawKey());
}

}
