#pragma once

#include <QByteArray>
#include <QString>

namespace shared {

// The contents of a file, or of bytes given at construction. Nothing is mapped or
// kept: a blob of a file reads the file again on every call.
class TReadOnlyMemoryBlob
{
public:
    // Throws the I/O error "File does not exist" when there is no file at the path.
    explicit TReadOnlyMemoryBlob(const QString& path);
    explicit TReadOnlyMemoryBlob(const QByteArray& data);
    virtual ~TReadOnlyMemoryBlob();

    // Throws the I/O error of the file when it cannot be read.
    virtual QByteArray byteArray() const;

private:
    QString m_path;
    QByteArray m_data;
    // Bytes given at construction are the contents, also when there are none.
    bool m_holdsData = false;
};

// As the plain blob, with framed contents handed out unpacked; contents without a
// frame, or with one that cannot be decoded, come back as stored.
class TLZMACompressedReadOnlyMemoryBlob : public TReadOnlyMemoryBlob
{
public:
    explicit TLZMACompressedReadOnlyMemoryBlob(const QString& path);
    explicit TLZMACompressedReadOnlyMemoryBlob(const QByteArray& data);

    QByteArray byteArray() const override;
};

}
