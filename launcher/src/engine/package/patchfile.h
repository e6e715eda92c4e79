#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace korva::launcher {

// A patch entry of a file. Patches are read and kept with their file; nothing applies them.
class TPatchFile
{
public:
    TPatchFile() = default;
    TPatchFile(const QJsonObject& patch, const QUrl& base);

    const QUrl& patchFileUrl() const;
    // The file name of the patch address.
    QString relativeLocalPath() const;
    const QString& originalFileVersion() const;
    const QString& patchedFileVersion() const;
    int patchSize() const;
    bool isValid() const;

private:
    QUrl m_patchFileUrl;
    QString m_originalFileVersion;
    QString m_patchedFileVersion;
    int m_patchSize = 0;
};

}
