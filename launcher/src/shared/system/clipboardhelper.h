#pragma once

#include <QJsonObject>
#include <QString>

namespace shared {

// Text through the system clipboard, and a JSON object over it as paste-safe text: the
// object as CBOR, the CBOR bytes as Base64 without padding. The composite operations
// go through the virtual ones, so a subclass can replace the clipboard access. The
// clipboard operations belong on the GUI thread.
class TClipboardHelper
{
public:
    TClipboardHelper() = default;
    virtual ~TClipboardHelper();

    virtual void setTextInClipboard(const QString& text) const;
    virtual QString getTextFromClipboard() const;
    // Text that is no Base64 of a CBOR map gives an empty object.
    virtual QJsonObject getBase64StringAsJsonObject() const;
    virtual void setJsonObjectAsBase64String(const QJsonObject& object) const;
    virtual QJsonObject convertBase64StringAsJsonObject(const QString& text) const;
    virtual QString convertJsonObjectToBase64String(const QJsonObject& object) const;
};

}
