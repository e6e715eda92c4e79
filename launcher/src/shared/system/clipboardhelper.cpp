/*
 * Moves text through the system clipboard and packs a JSON object as Base64 of its CBOR encoding,
 * without trailing padding, or unpacks it again. Empty text, undecodable Base64 or a CBOR parse
 * error gives an empty object.
 */
#include "shared/system/clipboardhelper.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborParserError>
#include <QCborValue>
#include <QClipboard>
#include <QGuiApplication>

namespace shared {

TClipboardHelper::~TClipboardHelper() = default;

void TClipboardHelper::setTextInClipboard(const QString& text) const
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString TClipboardHelper::getTextFromClipboard() const
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

QJsonObject TClipboardHelper::getBase64StringAsJsonObject() const
{
    const QByteArray text = getTextFromClipboard().toLocal8Bit();
    return convertBase64StringAsJsonObject(QString::fromLocal8Bit(text.constData()));
}

void TClipboardHelper::setJsonObjectAsBase64String(const QJsonObject& object) const
{
    setTextInClipboard(convertJsonObjectToBase64String(object));
}

QJsonObject TClipboardHelper::convertBase64StringAsJsonObject(const QString& text) const
{
    if (text.isEmpty())
        return QJsonObject();
    // Accepts text without trailing '=' signs, as convertJsonObjectToBase64String() writes it.
    const QByteArray bytes = QByteArray::fromBase64(text.toLocal8Bit());
    if (bytes.isEmpty())
        return QJsonObject();
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    // A truncated or malformed encoding gives an empty object rather than a partial one.
    if (error.error != QCborError::NoError)
        return QJsonObject();
    // CBOR that is not a map, such as a bare number, becomes an empty map and so an empty object.
    return value.toMap().toJsonObject();
}

QString TClipboardHelper::convertJsonObjectToBase64String(const QJsonObject& object) const
{
    const QByteArray cbor = QCborValue(QCborMap::fromJsonObject(object)).toCbor(QCborValue::NoTransformation);
    return QString::fromLocal8Bit(cbor.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

}
