/*
 * Converts 32-bit words between byte orders by reversing raw bytes in groups of four. It reads
 * single big-endian words with qFromBigEndian and maps the Qt byte-order enums onto one another.
 */
#include "shared/crypto/endianesshelper.h"

#include <QtEndian>

#include <algorithm>
#include <stdexcept>

namespace shared {

namespace {
const int QUAD_SIZE = 4;
}

QByteArray TEndianessHelper::convertEndianessOfByteArrayByQuads(const QByteArray& data, QSysInfo::Endian from,
                                                                QSysInfo::Endian to)
{
    // Equal orders return the input unchanged and unpadded, so the length of the result depends on
    // whether a conversion takes place.
    if (from == to)
        return data;
    QByteArray converted = data;
    const int remainder = converted.size() % QUAD_SIZE;
    // Five bytes 01 02 03 04 05 become 01 02 03 04 05 00 00 00, and after the swap 04 03 02 01 00
    // 00 00 05.
    if (remainder != 0)
        converted.append(QUAD_SIZE - remainder, '\0');
    for (int offset = 0; offset < converted.size(); offset += QUAD_SIZE)
        std::reverse(converted.begin() + offset, converted.begin() + offset + QUAD_SIZE);
    return converted;
}

QByteArray TEndianessHelper::convertEndianessOfNetworkByteOrderByteArrayToPlatformByteOrderByQuads(
    const QByteArray& data)
{
    // On a big-endian platform the orders match and the input comes back as it is.
    return convertEndianessOfByteArrayByQuads(data, QSysInfo::BigEndian, QSysInfo::ByteOrder);
}

quint32 TEndianessHelper::convertQuadFromBigEndianRawDataToPlatform(const QByteArray& data)
{
    if (data.size() < QUAD_SIZE)
        throw std::invalid_argument("A quad needs four bytes");
    return qFromBigEndian<quint32>(data.constData());
}

QDataStream::ByteOrder TEndianessHelper::convertSysInfoByteOrderToDataStreamByteOrder(QSysInfo::Endian byteOrder)
{
    // Every value other than LittleEndian maps to big-endian.
    return byteOrder == QSysInfo::LittleEndian ? QDataStream::LittleEndian : QDataStream::BigEndian;
}

}
