/*
 * Computes raw digests: SHA-256 through TSha256 and SHA-1 directly through Crypto++. Validation
 * recomputes the digest and compares the bytes.
 */
#include "shared/crypto/hashhelper.h"

#include "shared/codec/sha256.h"

#include <cryptopp/sha.h>

namespace shared {

THashHelper::~THashHelper() = default;

QByteArray THashHelper::hashSha256(const QByteArray& data) const
{
    return TSha256::hash(data);
}

QByteArray THashHelper::hashSha1(const QByteArray& data) const
{
    // The array is sized to the 20-byte SHA-1 digest before the library writes into it.
    QByteArray digest(CryptoPP::SHA1::DIGESTSIZE, Qt::Uninitialized);
    CryptoPP::SHA1().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(data.constData()),
                                     static_cast<size_t>(data.size()));
    return digest;
}

bool THashHelper::isSha256HashValidForData(const QByteArray& hash, const QByteArray& data) const
{
    // A plain byte comparison, so a hash given in hex or of another length never matches.
    return hashSha256(data) == hash;
}

}
