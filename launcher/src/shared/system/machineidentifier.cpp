/*
 * Derives a stable machine identifier by hashing a fixed salt with the machine-id file's text, or
 * with the hardware addresses of the network interfaces when no machine-id file can be read. It
 * also maps Qt's descriptions of the running system and of the build's processor to small numeric
 * codes. getUniqueIdentifier reads below "/" and keeps the first result in a function-local
 * static, so later calls in the same run return that value even if the interfaces change.
 */
#include "shared/system/machineidentifier.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QSysInfo>

namespace shared {

const char* const TMachineIdentifier::IDENTIFIER_SALT = "8c5e2f1a-7b3d-4e96-a0c4-1d9f6b27e85a";

namespace {

QString readMachineId(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty string, which identifierSources treats as no
    // machine id.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The file is one line of 32 hexadecimal digits; a little more is plenty.
    return QString::fromLatin1(file.read(256)).trimmed();
}

}

QString TMachineIdentifier::getUniqueIdentifier()
{
    static const QString identifier = identifierFromSources(identifierSources(QStringLiteral("/")));
    return identifier;
}

int TMachineIdentifier::getOperatingSystem()
{
    const QString productType = QSysInfo::productType();
    // Linux is recognised by kernel type because productType names the distribution there.
    if (productType == QLatin1String("windows"))
        return 1;
    if (productType == QLatin1String("osx") || productType == QLatin1String("darwin"))
        return 2;
    if (QSysInfo::kernelType() == QLatin1String("linux"))
        return 3;
    return 0;
}

int TMachineIdentifier::getBuildArchitecture()
{
    const QString architecture = QSysInfo::buildCpuArchitecture();
    if (architecture == QLatin1String("i386"))
        return 1;
    if (architecture == QLatin1String("x86_64"))
        return 2;
    return 0;
}

QString TMachineIdentifier::identifierFromSources(const QStringList& sources)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The salt is hashed first, so the same sources under another salt give a different
    // identifier.
    hash.addData(QString::fromLatin1(IDENTIFIER_SALT).toLocal8Bit());
    for (const QString& source : sources)
        hash.addData(source.toLocal8Bit());
    // The 20-byte SHA-1 digest becomes 40 hexadecimal characters.
    return QString::fromLatin1(hash.result().toHex());
}

QStringList TMachineIdentifier::identifierSources(const QString& rootDirectory)
{
    // The machine id survives reboots and network changes, which the interface list does not.
    const QDir root(rootDirectory);
    // The candidate paths are relative to rootDirectory, so a root other than "/" reads the files
    // below it; the first non-empty one wins.
    for (const char* candidate : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
        const QString machineId = readMachineId(root.filePath(QString::fromLatin1(candidate)));
        if (!machineId.isEmpty())
            return {machineId};
    }
    QStringList addresses;
    for (const QNetworkInterface& networkInterface : QNetworkInterface::allInterfaces()) {
        const QString address = networkInterface.hardwareAddress();
        // Interfaces without a hardware address are skipped; the rest keep the order
        // QNetworkInterface lists them in.
        if (!address.isEmpty())
            addresses.append(address);
    }
    // With neither source the list is empty and the identifier is the hash of the salt alone.
    return addresses;
}

}
