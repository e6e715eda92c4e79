/*
 * Tests TRsaHelper's raw RSA encryption with a small key made from two 32-bit primes, so the
 * expected results can be computed with Crypto++ Integer arithmetic. The modulus P*Q takes K = 8
 * bytes, and the private exponent is E's inverse modulo (P-1)(Q-1). Full-length inputs must give
 * exactly x^E mod n. Shorter inputs are filled on the right and checked by decrypting. Inputs that
 * cannot fit below the modulus are refused, and so are invalid keys. The fixture checks the primes
 * and the key length before it initializes the helper.
 */
#include "shared/crypto/rsahelper.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using CryptoPP::Integer;

const Integer P("4294967291");
const Integer Q("4294967279");
const Integer E(65537);

Integer modulus()
{
    return P * Q;
}

Integer privateExponent()
{
    return E.InverseMod((P - 1) * (Q - 1));
}

// Writes the number big-endian into exactly size bytes, with zeros on the left when the number is
// shorter.
QByteArray encode(const Integer& number, size_t size)
{
    QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
    number.Encode(reinterpret_cast<CryptoPP::byte*>(bytes.data()), size);
    return bytes;
}

// Reads big-endian bytes back into an Integer.
Integer decode(const QByteArray& bytes)
{
    return Integer(reinterpret_cast<const CryptoPP::byte*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

// Key length in bytes. SetUp asserts that the modulus has exactly this length.
const size_t K = 8;

class RsaHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CryptoPP::IsPrime(P));
        ASSERT_TRUE(CryptoPP::IsPrime(Q));
        ASSERT_EQ(modulus().ByteCount(), K);
        helper.initialize(encode(modulus(), K));
    }

    shared::TRsaHelper helper;
};

TEST_F(RsaHelperTest, FullLengthInputIsTheModularPower)
{
    // The smallest input whose result has a leading zero byte.
    Integer withLeadingZero(1);
    // Counts up from 1 until x^E mod n fits in fewer than K bytes. The helper must keep that
    // leading zero so its output is still K bytes long.
    while (a_exp_b_mod_c(withLeadingZero, E, modulus()).ByteCount() >= K)
        ++withLeadingZero;
    const std::vector<Integer> inputs = {Integer(2), Integer("0x0123456789abcdef"), modulus() - 1, withLeadingZero};
    for (const Integer& x : inputs) {
        std::ostringstream trace;
        trace << std::hex << x;
        SCOPED_TRACE(trace.str());
        const QByteArray encrypted = helper.encrypt(encode(x, K));
        ASSERT_EQ(encrypted.size(), static_cast<int>(K));
        EXPECT_EQ(encrypted, encode(a_exp_b_mod_c(x, E, modulus()), K));
    }
    EXPECT_EQ(helper.encrypt(encode(withLeadingZero, K)).at(0), '\0');
}

TEST_F(RsaHelperTest, ShortInputIsFilledOnTheRightAndDecryptsBack)
{
    const QByteArray modulusBytes = encode(modulus(), K);
    struct TCase
    {
        const char* name;
        QByteArray plain;
    };
    const std::vector<TCase> cases = {
        {"empty", QByteArray()},
        {"three bytes", "abc"},
        // Only a fill below the modulus' last byte fits.
        {"the modulus' leading bytes", modulusBytes.left(K - 1)},
        {"the modulus' leading bytes, one less", modulusBytes.left(K - 2)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs many times because the fill is random, so a single lucky fill would prove
        // little.
        for (int round = 0; round < 50; ++round) {
            const QByteArray encrypted = helper.encrypt(c.plain);
            ASSERT_EQ(encrypted.size(), static_cast<int>(K));
            // Decrypts with the private exponent. Only the first plain.size() bytes are compared,
            // since the rest is the fill.
            const Integer x = a_exp_b_mod_c(decode(encrypted), privateExponent(), modulus());
            EXPECT_EQ(encode(x, K).left(c.plain.size()), c.plain);
        }
    }
}

TEST_F(RsaHelperTest, InputThatCannotFitBelowTheModulusIsRefused)
{
    // Too large at full length (the modulus, the modulus plus one, all 0xff), too long (K + 1
    // bytes), or too large whatever fill is added.
    const std::vector<QByteArray> inputs = {
        encode(modulus(), K),
        encode(modulus() + 1, K),
        QByteArray(K, '\xff'),
        QByteArray(K + 1, '\0'),
        // Whatever the fill, the number stays above the modulus.
        QByteArray(K - 1, '\xff'),
    };
    for (const QByteArray& plain : inputs) {
        SCOPED_TRACE(plain.toHex().toStdString());
        EXPECT_THROW(helper.encrypt(plain), std::invalid_argument);
    }
}

TEST(RsaHelperKeyTest, InvalidKeysAreRefused)
{
    struct TCase
    {
        const char* name;
        QByteArray modulus;
    };
    // "even" is the real modulus plus one. 0x010001 is 65537, the same as E. The other two cases
    // are one and no bytes at all.
    const std::vector<TCase> cases = {
        {"even", encode(modulus() + 1, K)},
        {"not above the exponent", QByteArray::fromHex("010001")},
        {"one", QByteArray::fromHex("01")},
        {"empty", QByteArray()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        shared::TRsaHelper helper;
        // initialize reports a failed check as a runtime error with this exact message.
        EXPECT_EQ(korva::testing::runtimeErrorOf([&] { helper.initialize(c.modulus); }),
                  "Rsa public key validation failed");
        // The failed key stays, and encryption with it fails.
        EXPECT_THROW(helper.encrypt("a"), CryptoPP::Exception);
    }
    // A helper that was never initialized fails to encrypt in the same way.
    shared::TRsaHelper uninitialised;
    EXPECT_THROW(uninitialised.encrypt("a"), CryptoPP::Exception);
}

}
