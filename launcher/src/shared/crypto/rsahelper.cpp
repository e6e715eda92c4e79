/*
 * Holds one RSA public key built from a given modulus and the fixed exponent. Encryption places
 * the input in the key's high-order bytes and fills the low-order bytes with random values that
 * keep the number below the modulus. It then applies the raw RSA function. initialize must succeed
 * before encrypt; without a valid key, encrypt throws the library's error.
 */
#include "shared/crypto/rsahelper.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <stdexcept>

namespace shared {

namespace {
const long PUBLIC_EXPONENT = 65537;
// The highest of the library's validation levels; it uses the random pool for its checks.
const unsigned int VALIDATION_LEVEL = 3;
}

struct TRsaHelper::TState
{
    CryptoPP::RSAFunction publicKey;
    CryptoPP::AutoSeededRandomPool randomPool;
};

TRsaHelper::TRsaHelper()
    : m_state(std::make_unique<TState>())
{
}

TRsaHelper::~TRsaHelper() = default;

void TRsaHelper::initialize(const QByteArray& modulus)
{
    const CryptoPP::Integer n(reinterpret_cast<const CryptoPP::byte*>(modulus.constData()),
                              static_cast<size_t>(modulus.size()));
    m_state->publicKey.Initialize(n, CryptoPP::Integer(PUBLIC_EXPONENT));
    if (!m_state->publicKey.Validate(m_state->randomPool, VALIDATION_LEVEL))
        throw std::runtime_error("Rsa public key validation failed");
}

QByteArray TRsaHelper::encrypt(const QByteArray& plain)
{
    const CryptoPP::RSAFunction& key = m_state->publicKey;
    key.ThrowIfInvalid(CryptoPP::NullRNG(), 0);
    const CryptoPP::Integer& modulus = key.GetModulus();
    // k is the byte length of the modulus, for example 256 for a 2048-bit key.
    const size_t k = key.MaxImage().ByteCount();
    const size_t inputSize = static_cast<size_t>(plain.size());
    // A number not below the modulus would come back as another number on decryption.
    if (inputSize > k)
        throw std::invalid_argument("Data to encrypt does not fit the key");
    // The input becomes the high-order bytes. With 4 input bytes and k = 256 it is shifted left by
    // 8*252 bits.
    const CryptoPP::Integer lowest =
        CryptoPP::Integer(reinterpret_cast<const CryptoPP::byte*>(plain.constData()), inputSize)
        * CryptoPP::Integer::Power2(8 * (k - inputSize));
    if (lowest >= modulus)
        throw std::invalid_argument("Data to encrypt does not fit the key");

    // Random fill on the right, drawn below the modulus so that the input always fits.
    CryptoPP::Integer x = lowest;
    // When the input already fills all k bytes, no fill is added and x is the input itself.
    if (inputSize < k) {
        const CryptoPP::Integer fillBound = CryptoPP::Integer::Power2(8 * (k - inputSize));
        const CryptoPP::Integer room = modulus - lowest;
        // The random value lies between 0 and bound-1. Staying below fillBound leaves the input
        // bytes untouched, and staying below room keeps x under the modulus.
        const CryptoPP::Integer& bound = room < fillBound ? room : fillBound;
        x += CryptoPP::Integer(m_state->randomPool, CryptoPP::Integer::Zero(), bound - 1);
    }

    const CryptoPP::Integer y = key.ApplyFunction(x);
    // Encode pads with leading zeros, so the output is always k bytes even when y is numerically
    // short.
    QByteArray encrypted(static_cast<int>(k), Qt::Uninitialized);
    y.Encode(reinterpret_cast<CryptoPP::byte*>(encrypted.data()), k);
    return encrypted;
}

}
