#pragma once

#include "shared/system/saveleftovers.h"

#include <QDateTime>
#include <QDir>
#include <QString>

#include <memory>

namespace korva::launcher {

class TLauncherFilesystemHelper;

// The launcher version that failed its check or its restart in this bundle, recorded in
// the bundle directory with the time and the reason, so that no start of the bundle,
// whichever user's, fetches and tries it again for 24 hours. Another published version
// is tried at once.
class TFailedLauncherVersion
{
public:
    static const QString FILE_NAME;
    static constexpr qint64 PASS_OVER_SECONDS = 24 * 60 * 60;

    // `listed` keeps a file that a launcher package lists under a name that a cut save
    // of the record leaves.
    TFailedLauncherVersion(std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper, const QDir& bundleDirectory,
        ::shared::TKeepLeftover listed = {});

    // Never throws: a record that cannot be written is logged, and the version is tried
    // again at the next start. What earlier records cut by a kill left goes first.
    void record(const QString& version, const QString& reason, const QDateTime& time = QDateTime::currentDateTimeUtc()) const;
    // When the version failed here within the 24 hours before `now`, the record's time
    // and reason for the log; otherwise empty.
    QString passOver(const QString& version, const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

private:
    QString path() const;

    std::shared_ptr<TLauncherFilesystemHelper> m_filesystemHelper;
    QDir m_bundleDirectory;
    ::shared::TKeepLeftover m_listed;
};

}
