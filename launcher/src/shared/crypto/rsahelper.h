#pragma once

#include <QByteArray>

#include <memory>

namespace shared {

// Raw RSA public-key encryption (exponent 65537, no padding scheme) with random fill on
// the right up to the modulus' byte length.
class TRsaHelper
{
public:
    TRsaHelper();
    virtual ~TRsaHelper();
    TRsaHelper(const TRsaHelper&) = delete;
    TRsaHelper& operator=(const TRsaHelper&) = delete;

    // The modulus as an unsigned big-endian number; a key that fails the public-key
    // validation raises std::runtime_error.
    virtual void initialize(const QByteArray& modulus);
    // The result has the modulus' byte length. Input that cannot fit below the modulus
    // (too long, or leading bytes that exceed it) raises std::invalid_argument; without a
    // valid key the library's invalid-key error is raised.
    virtual QByteArray encrypt(const QByteArray& plain);

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

}
