#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace korva::launcher {

// A byte count of a file or chunk.
using TFileSize = quint64;

// The identity of some contents: their size and the raw bytes of their digest.
class TFileMetadata
{
public:
    TFileMetadata() = default;
    TFileMetadata(unsigned long long size, QByteArray hash);

    TFileSize fileSize() const;
    const QByteArray& fileHash() const;

    bool operator==(const TFileMetadata& other) const;
    bool operator!=(const TFileMetadata& other) const;

private:
    TFileSize m_size = 0;
    QByteArray m_hash;
};

}
