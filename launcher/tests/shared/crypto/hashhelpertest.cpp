/*
 * Checks THashHelper's SHA-256 and SHA-1 digests against the known digests of the empty string and
 * "abc", and how isSha256HashValidForData compares digests. Digests are raw bytes, so the expected
 * hex is decoded with fromHex.
 */
#include "shared/crypto/hashhelper.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HashHelperTest, DigestsMatchThePublishedOnes)
{
    struct TCase
    {
        const char* data;
        const char* sha256;
        const char* sha1;
    };
    const std::vector<TCase> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    const shared::THashHelper helper;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(helper.hashSha256(c.data), QByteArray::fromHex(c.sha256));
        EXPECT_EQ(helper.hashSha1(c.data), QByteArray::fromHex(c.sha1));
    }
}

TEST(HashHelperTest, ValidityCheckComparesRawDigests)
{
    const shared::THashHelper helper;
    const QByteArray empty;
    const QByteArray digest = helper.hashSha256(empty);
    // The check passes only for the raw digest of the same data. A hex-encoded digest, a digest
    // one byte short, or a digest of other data all fail.
    EXPECT_TRUE(helper.isSha256HashValidForData(digest, empty));
    EXPECT_FALSE(helper.isSha256HashValidForData(digest.toHex(), empty));
    EXPECT_FALSE(helper.isSha256HashValidForData(digest.left(31), empty));
    EXPECT_FALSE(helper.isSha256HashValidForData(digest, "abc"));
}

// The check goes through the virtual digest.
class TFixedDigestHelper : public shared::THashHelper
{
public:
    // Gives the same bytes for any input, so a check that passes can only have used this override.
    QByteArray hashSha256(const QByteArray&) const override { return "fixed"; }
};

TEST(HashHelperTest, ValidityCheckUsesTheVirtualDigest)
{
    const TFixedDigestHelper helper;
    // "anything" does not hash to "fixed" with real SHA-256, so a pass shows that
    // isSha256HashValidForData calls the virtual hashSha256.
    EXPECT_TRUE(helper.isSha256HashValidForData("fixed", "anything"));
}

}
