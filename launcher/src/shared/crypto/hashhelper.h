#pragma once

#include <QByteArray>

namespace shared {

// Raw (not hexadecimal) SHA-256 and SHA-1 digests.
class THashHelper
{
public:
    THashHelper() = default;
    virtual ~THashHelper();

    virtual QByteArray hashSha256(const QByteArray& data) const;
    virtual QByteArray hashSha1(const QByteArray& data) const;
    // The expected raw digest first, then the data.
    virtual bool isSha256HashValidForData(const QByteArray& hash, const QByteArray& data) const;
};

}
