/*
 * Builds one chunk's description, either from a JSON object of a package configuration or from
 * metadata given directly, and hands it out through read-only accessors. Sizes and hex digests
 * fill two metadata pairs, one for the packed and one for the unpacked contents. The chunk's
 * address is resolved against the configuration's base address.
 */
#include "engine/package/chunkinpackage.h"

#include "engine/configuration/resolverelativeurl.h"

#include <QJsonValue>
#include <QVariant>

namespace korva::launcher {

namespace {

// A size may be given as a number or as a text of decimal digits.
TFileSize readSize(const QJsonValue& value)
{
    // A number arrives as a double and a text as a QString, and toULongLong converts both, so 1024
    // and "1024" both give 1024; a missing key or other text gives 0.
    return value.toVariant().toULongLong();
}

QByteArray readHash(const QJsonValue& value)
{
    // A missing or non-string value gives an empty hash; "0a1b" becomes the two bytes 0x0a and
    // 0x1b.
    return QByteArray::fromHex(value.toString().toLatin1());
}

}

TChunkInPackage::TChunkInPackage(const QJsonObject& chunk, const QUrl& base)
{
    const TFileSize packedSize = readSize(chunk.value(QLatin1String("packedsize")));
    m_packed = TFileMetadata(packedSize, readHash(chunk.value(QLatin1String("packedhash"))));
    const TFileSize unpackedSize = readSize(chunk.value(QLatin1String("unpackedsize")));
    m_unpacked = TFileMetadata(unpackedSize, readHash(chunk.value(QLatin1String("unpackedhash"))));
    // When the key is absent or not a boolean, the chunk is unpacked.
    m_unpackAfterDownload = chunk.value(QLatin1String("unpack")).toBool(true);
    const QString url = chunk.value(QLatin1String("url")).toString();
    // Without a url the address stays empty instead of resolving to the base itself.
    if (!url.isEmpty())
        m_fileUrl = resolveRelativeUrl(base, QUrl(url, QUrl::TolerantMode));
}

TChunkInPackage::TChunkInPackage(const QUrl& url, const TFileMetadata& packed, const TFileMetadata& unpacked, bool unpackAfterDownload)
    : m_fileUrl(url)
    , m_packed(packed)
    , m_unpacked(unpacked)
    , m_unpackAfterDownload(unpackAfterDownload)
{
}

const QUrl& TChunkInPackage::fileUrl() const
{
    return m_fileUrl;
}

const TFileMetadata& TChunkInPackage::packedFileMetadata() const
{
    return m_packed;
}

const TFileMetadata& TChunkInPackage::unpackedFileMetadata() const
{
    return m_unpacked;
}

bool TChunkInPackage::unpackAfterDownload() const
{
    return m_unpackAfterDownload;
}

}
