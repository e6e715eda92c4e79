/*
 * Computes SHA-256 digests through Crypto++, whose hash object sits behind a pointer so that the
 * header needs no Crypto++ include. An instance is fed with update and read with final, while the
 * static helpers hash a buffer or a whole file in one call. hashFile reuses one heap block for the
 * whole file, passes each read into a local instance and returns its final digest.
 */
#include "shared/codec/sha256.h"

#include <QFile>

#include <cryptopp/sha.h>

#include <stdexcept>
#include <memory>

namespace shared {

namespace {
// 8 MiB per read, allocated once per hashFile call on the heap rather than on the stack.
const qint64 FILE_BLOCK_SIZE = 8 * 1024 * 1024;

[[noreturn]] void throwIoError(const QString& path, const QString& reason)
{
    throw std::runtime_error(
        QStringLiteral("I/O error on file '%1': %2").arg(path, reason).toStdString());
}
}

struct TSha256::TState
{
    CryptoPP::SHA256 hash;
};

TSha256::TSha256()
    : m_state(std::make_unique<TState>())
{
}

// Defined here, where TState is complete, because unique_ptr must see the full type to delete it.
TSha256::~TSha256() = default;
TSha256::TSha256(TSha256&& other) noexcept = default;
TSha256& TSha256::operator=(TSha256&& other) noexcept = default;

void TSha256::update(const char* data, std::size_t length)
{
    update(reinterpret_cast<const unsigned char*>(data), length);
}

void TSha256::update(const unsigned char* data, std::size_t length)
{
    m_state->hash.Update(data, length);
}

QByteArray TSha256::final()
{
    QByteArray digest(DIGEST_SIZE, Qt::Uninitialized);
    m_state->hash.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
    return digest;
}

void TSha256::reset()
{
    m_state->hash.Restart();
}

QByteArray TSha256::hash(const char* data, std::size_t length)
{
    return hash(reinterpret_cast<const unsigned char*>(data), length);
}

QByteArray TSha256::hash(const unsigned char* data, std::size_t length)
{
    QByteArray digest(DIGEST_SIZE, Qt::Uninitialized);
    // A temporary hash object, so the static helpers share no state and can run on any thread at
    // once.
    CryptoPP::SHA256().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                       data, length);
    return digest;
}

QByteArray TSha256::hash(const QByteArray& data)
{
    return hash(data.constData(), static_cast<std::size_t>(data.size()));
}

QByteArray TSha256::hashFile(const QString& path)
{
    QFile file(path);
    // Unbuffered, so that each block is read straight into our buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throwIoError(path, file.errorString());
    const std::unique_ptr<char[]> block(new char[FILE_BLOCK_SIZE]);
    TSha256 sha;
    for (;;) {
        // read returns -1 on failure and 0 at end of file, so an empty file yields the digest of
        // the empty message.
        const qint64 got = file.read(block.get(), FILE_BLOCK_SIZE);
        if (got < 0)
            throwIoError(path, file.errorString());
        if (got == 0)
            break;
        sha.update(block.get(), static_cast<std::size_t>(got));
    }
    return sha.final();
}

}
