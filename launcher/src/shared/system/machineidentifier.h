#pragma once

#include <QString>
#include <QStringList>

namespace shared {

// What the launcher knows about the machine it runs on: a stable identifier for the
// hardware survey and the codes that pick the build of a package for this machine.
class TMachineIdentifier
{
public:
    TMachineIdentifier() = delete;

    // Changing the salt changes every identifier, so it must stay the same across releases.
    static const char* const IDENTIFIER_SALT;

    // 40 lower-case hexadecimal characters, computed once per run.
    static QString getUniqueIdentifier();
    // 1 windows, 2 macOS, 3 linux, 0 anything else.
    static int getOperatingSystem();
    // The architecture the launcher was compiled for: 1 i386, 2 x86_64, 0 anything else.
    static int getBuildArchitecture();

    // The SHA-1 of the salt followed by the texts, in their order, as lower-case hex.
    static QString identifierFromSources(const QStringList& sources);
    // The machine's own identifier (etc/machine-id, else var/lib/dbus/machine-id below
    // the root directory); without one, the hardware addresses of all network interfaces.
    static QStringList identifierSources(const QString& rootDirectory);
};

}
