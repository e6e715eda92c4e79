/*
 * Holds a size and a raw digest as one value and compares two values field by field.
 */
#include "engine/package/filemetadata.h"

#include <utility>

namespace korva::launcher {

TFileMetadata::TFileMetadata(unsigned long long size, QByteArray hash)
    : m_size(size)
    , m_hash(std::move(hash))
{
}

TFileSize TFileMetadata::fileSize() const
{
    return m_size;
}

const QByteArray& TFileMetadata::fileHash() const
{
    return m_hash;
}

bool TFileMetadata::operator==(const TFileMetadata& other) const
{
    // Two default-constructed values, with size 0 and an empty hash, compare equal.
    return m_size == other.m_size && m_hash == other.m_hash;
}

bool TFileMetadata::operator!=(const TFileMetadata& other) const
{
    return !(*this == other);
}

}
