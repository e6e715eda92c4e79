/*
 * Wraps Crypto++'s XTEA in ECB mode for callers whose keys and data are 32-bit words in a chosen
 * byte order. Each input is turned into big-endian words, run through the cipher, then turned
 * back. One state holds the byte order and a random pool, used both for the first key and for fill
 * bytes. It also holds the key in cipher order and the encryption and decryption objects, which
 * setKey keys together so they always match.
 */
#include "shared/crypto/xteahelper.h"

#include "shared/crypto/endianesshelper.h"

#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>
#include <cryptopp/tea.h>

#include <stdexcept>

namespace shared {

namespace {
const int BLOCK_SIZE = CryptoPP::XTEA::BLOCKSIZE;
const int KEY_SIZE = CryptoPP::XTEA::DEFAULT_KEYLENGTH;
}

struct TXteaHelper::TState
{
    // The random pool is built non-blocking with a 32-byte seed.
    explicit TState(QSysInfo::Endian byteOrder)
        : byteOrder(byteOrder)
        , randomPool(false, 32)
        , key(KEY_SIZE)
    {
    }

    QSysInfo::Endian byteOrder;
    CryptoPP::AutoSeededRandomPool randomPool;
    // Words in big-endian order, as the cipher takes them.
    CryptoPP::SecByteBlock key;
    CryptoPP::ECB_Mode<CryptoPP::XTEA>::Encryption encryption;
    CryptoPP::ECB_Mode<CryptoPP::XTEA>::Decryption decryption;
};

TXteaHelper::TXteaHelper(QSysInfo::Endian byteOrder)
    : m_state(std::make_unique<TState>(byteOrder))
{
    // The first key is random bytes passed through setKey like any caller's key, so both cipher
    // objects are keyed before the constructor returns.
    QByteArray firstKey(KEY_SIZE, Qt::Uninitialized);
    m_state->randomPool.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(firstKey.data()), KEY_SIZE);
    setKey(firstKey);
}

TXteaHelper::~TXteaHelper() = default;

void TXteaHelper::setKey(const QByteArray& key)
{
    // The length is checked before anything changes, so a wrong length leaves the key and both
    // cipher objects as they were.
    if (key.size() != KEY_SIZE)
        throw std::invalid_argument("XTEA Keylength is invalid");
    // With a little-endian order, key bytes 00 01 02 03 of the first word are stored as 03 02 01
    // 00.
    const QByteArray bigEndianKey =
        TEndianessHelper::convertEndianessOfByteArrayByQuads(key, m_state->byteOrder, QSysInfo::BigEndian);
    m_state->key.Assign(reinterpret_cast<const CryptoPP::byte*>(bigEndianKey.constData()), KEY_SIZE);
    m_state->encryption.SetKey(m_state->key, m_state->key.size());
    m_state->decryption.SetKey(m_state->key, m_state->key.size());
}

QByteArray TXteaHelper::getRawKey() const
{
    // A copy: an array over the key storage would dangle once the key is set again.
    return QByteArray(reinterpret_cast<const char*>(m_state->key.data()), static_cast<int>(m_state->key.size()));
}

QByteArray TXteaHelper::encrypt(const QByteArray& plain)
{
    QByteArray filled = plain;
    // The fill is random, not zero. A 13-byte input gets 3 random bytes to make 16; an 8-byte
    // input gets none.
    while (filled.size() % BLOCK_SIZE != 0)
        filled.append(static_cast<char>(m_state->randomPool.GenerateByte()));
    // An empty input stays empty and no block is processed. A filled input is a multiple of 8, so
    // the word conversion adds no padding.
    if (filled.isEmpty())
        return filled;
    QByteArray blocks =
        TEndianessHelper::convertEndianessOfByteArrayByQuads(filled, m_state->byteOrder, QSysInfo::BigEndian);
    // Processed in place. ECB treats each 8-byte block on its own, so equal plain blocks give
    // equal cipher blocks under one key.
    m_state->encryption.ProcessData(reinterpret_cast<CryptoPP::byte*>(blocks.data()),
                                    reinterpret_cast<const CryptoPP::byte*>(blocks.constData()),
                                    static_cast<size_t>(blocks.size()));
    // Converting back returns the blocks in the caller's word order, with the length of the filled
    // input.
    return TEndianessHelper::convertEndianessOfByteArrayByQuads(blocks, QSysInfo::BigEndian, m_state->byteOrder);
}

QByteArray TXteaHelper::decrypt(const QByteArray& cipher)
{
    // Unlike encrypt, decrypt adds no fill, so the length must already be whole blocks.
    if (cipher.size() % BLOCK_SIZE != 0)
        throw std::invalid_argument("Wrong size of data to decrypt");
    if (cipher.isEmpty())
        return cipher;
    QByteArray blocks =
        TEndianessHelper::convertEndianessOfByteArrayByQuads(cipher, m_state->byteOrder, QSysInfo::BigEndian);
    m_state->decryption.ProcessData(reinterpret_cast<CryptoPP::byte*>(blocks.data()),
                                    reinterpret_cast<const CryptoPP::byte*>(blocks.constData()),
                                    static_cast<size_t>(blocks.size()));
    return TEndianessHelper::convertEndianessOfByteArrayByQuads(blocks, QSysInfo::BigEndian, m_state->byteOrder);
}

}
