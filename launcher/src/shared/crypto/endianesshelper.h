#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QSysInfo>
#include <QtGlobal>

namespace shared {

// Byte-order conversion of 32-bit words.
class TEndianessHelper
{
public:
    // Reverses every group of four bytes unless both orders are the same; a trailing
    // group of one to three bytes is filled with zero bytes to four first.
    static QByteArray convertEndianessOfByteArrayByQuads(const QByteArray& data, QSysInfo::Endian from,
                                                         QSysInfo::Endian to);
    static QByteArray convertEndianessOfNetworkByteOrderByteArrayToPlatformByteOrderByQuads(const QByteArray& data);
    // The first four bytes as a big-endian number; fewer raise std::invalid_argument.
    static quint32 convertQuadFromBigEndianRawDataToPlatform(const QByteArray& data);
    static QDataStream::ByteOrder convertSysInfoByteOrderToDataStreamByteOrder(QSysInfo::Endian byteOrder);
};

}
