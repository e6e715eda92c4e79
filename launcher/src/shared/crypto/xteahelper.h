#pragma once

#include <QByteArray>
#include <QSysInfo>

#include <memory>

namespace shared {

// XTEA in electronic-codebook mode over keys and blocks whose 32-bit words come in the
// given byte order. Input is filled with random bytes to whole blocks; the caller knows
// the true length. A new helper works with a random key until another is set.
class TXteaHelper
{
public:
    explicit TXteaHelper(QSysInfo::Endian byteOrder);
    virtual ~TXteaHelper();
    TXteaHelper(const TXteaHelper&) = delete;
    TXteaHelper& operator=(const TXteaHelper&) = delete;

    // A key of other than 16 bytes raises std::invalid_argument and keeps the old one.
    virtual void setKey(const QByteArray& key);
    // A copy of the key as the cipher takes it: its words in big-endian order.
    virtual QByteArray getRawKey() const;
    virtual QByteArray encrypt(const QByteArray& plain);
    // A length that is no multiple of 8 raises std::invalid_argument.
    virtual QByteArray decrypt(const QByteArray& cipher);

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

}
