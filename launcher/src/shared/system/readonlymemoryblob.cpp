/*
 * Hands out the bytes of a file or of a given array. A blob of a path checks that the file exists
 * only at construction, and reads the whole file on each byteArray call. The LZMA variant passes
 * that result through the compression helper.
 */
#include "shared/system/readonlymemoryblob.h"

#include "shared/codec/compressionhelper.h"
#include "shared/system/filesystemhelper.h"

#include <QFile>

namespace shared {

TReadOnlyMemoryBlob::TReadOnlyMemoryBlob(const QString& path)
    : m_path(path)
{
    if (!QFile::exists(path))
        throwRuntimeError(QFile(path), QStringLiteral("File does not exist"));
}

TReadOnlyMemoryBlob::TReadOnlyMemoryBlob(const QByteArray& data)
    : m_data(data)
    , m_holdsData(true)
{
}

TReadOnlyMemoryBlob::~TReadOnlyMemoryBlob() = default;

QByteArray TReadOnlyMemoryBlob::byteArray() const
{
    if (m_holdsData)
        return m_data;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        throwRuntimeError(file, QStringLiteral("Could not open file."));
    // The status is checked after opening and again after readAll, so a read that fails partway
    // throws instead of returning what was read.
    throwRuntimeErrorOnErrorStatus(file);
    const QByteArray contents = file.readAll();
    throwRuntimeErrorOnErrorStatus(file);
    return contents;
}

TLZMACompressedReadOnlyMemoryBlob::TLZMACompressedReadOnlyMemoryBlob(const QString& path)
    : TReadOnlyMemoryBlob(path)
{
}

TLZMACompressedReadOnlyMemoryBlob::TLZMACompressedReadOnlyMemoryBlob(const QByteArray& data)
    : TReadOnlyMemoryBlob(data)
{
}

QByteArray TLZMACompressedReadOnlyMemoryBlob::byteArray() const
{
    return TCompressionHelper::DecompressLZMAByteArray(TReadOnlyMemoryBlob::byteArray());
}

}
