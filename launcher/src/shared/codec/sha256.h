#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

namespace shared {

// SHA-256 for the engine's hot paths (file, piece and chunk hashes). It runs on the
// processor's SHA instructions where there are any, several times faster than
// QCryptographicHash, with the same digests.
class TSha256
{
public:
    static constexpr int DIGEST_SIZE = 32;

    TSha256();
    ~TSha256();
    TSha256(TSha256&& other) noexcept;
    TSha256& operator=(TSha256&& other) noexcept;
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void update(const char* data, std::size_t length);
    void update(const unsigned char* data, std::size_t length);
    // The raw 32-byte digest of everything added since the last reset; the object
    // then starts over with an empty message.
    QByteArray final();
    void reset();

    static QByteArray hash(const char* data, std::size_t length);
    static QByteArray hash(const unsigned char* data, std::size_t length);
    static QByteArray hash(const QByteArray& data);
    // Reads the file in large blocks; throws std::runtime_error
    // ("I/O error on file '%1': %2") when it cannot be opened or read.
    static QByteArray hashFile(const QString& path);

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

}
