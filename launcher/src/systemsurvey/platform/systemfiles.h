#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

namespace systemsurvey {

// Read-only access to the system's information files (/proc, /sys, /etc, /usr) below
// a root directory, "/" on a running system and a small fixture in tests.
class TSystemFiles
{
public:
    // Enough for any one-value file of /sys and for os-release.
    static constexpr qint64 SMALL_FILE_LIMIT = 64 * 1024;

    explicit TSystemFiles(const QString& rootDirectory);

    QString rootDirectory() const;

    // At most limit bytes of the file; null when it cannot be opened. Files in /proc
    // and /sys report no size, so they are read until their end.
    QByteArray read(const QString& relativePath, qint64 limit = SMALL_FILE_LIMIT) const;
    // A one-value file such as "0x030000\n", trimmed; null when it cannot be read.
    QString readValue(const QString& relativePath) const;
    // The names in the directory, without "." and "..", in name order; links count
    // as what they lead to.
    QStringList entries(const QString& relativeDirectory) const;

private:
    QDir m_root;
};

}
