#include "engine/selfupdate/failedlauncherversion.h"

#include "engine/configuration/launcherfilesystemhelper.h"
#include "shared/system/nofollowfile.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <optional>
#include <utility>

namespace korva::launcher {

const QString TFailedLauncherVersion::FILE_NAME = QStringLiteral(".selfupdate-failed");

namespace {

const QString VERSION_KEY = QStringLiteral("version");
const QString TIME_KEY = QStringLiteral("time");
const QString REASON_KEY = QStringLiteral("reason");
// A record is a few hundred bytes; a larger file is none of ours.
constexpr qint64 MAXIMUM_RECORD_BYTES = 64 * 1024;

}

TFailedLauncherVersion::TFailedLauncherVersion(
    std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper, const QDir& bundleDirectory, ::shared::TKeepLeftover listed)
    : m_filesystemHelper(std::move(filesystemHelper))
    , m_bundleDirectory(bundleDirectory.absolutePath())
    , m_listed(std::move(listed))
{
}

QString TFailedLauncherVersion::path() const
{
    return m_bundleDirectory.absoluteFilePath(FILE_NAME);
}

void TFailedLauncherVersion::record(const QString& version, const QString& reason, const QDateTime& time) const
{
    const QJsonObject record {
        {VERSION_KEY, version}, {TIME_KEY, time.toUTC().toString(Qt::ISODateWithMs)}, {REASON_KEY, reason}};
    try {
        m_filesystemHelper->createDirectoryIfNotExists(path());
        ::shared::removeLeftoversOfEarlierSaves(path(), {::shared::ESaveKind::FileBeside}, m_listed);
        // Whoever can write the bundle directory can put a link at the name at any
        // moment: a new file renamed into place replaces it, never writes through it.
        ::shared::replaceFile(path(), QJsonDocument(record).toJson());
    } catch (const std::exception& error) {
        qWarning().noquote() << "self-update: the failed version" << version << "is not recorded:" << error.what();
    }
}

QString TFailedLauncherVersion::passOver(const QString& version, const QDateTime& now) const
{
    // A link at the name is none of the record's.
    const std::optional<QByteArray> text = ::shared::readRegularFile(path(), MAXIMUM_RECORD_BYTES + 1);
    if (!text || text->size() > MAXIMUM_RECORD_BYTES)
        return {};
    const QJsonObject record = QJsonDocument::fromJson(*text).object();
    const QDateTime failed = QDateTime::fromString(record.value(TIME_KEY).toString(), Qt::ISODateWithMs);
    if (record.value(VERSION_KEY).toString() != version || version.isEmpty() || !failed.isValid())
        return {};
    // A time ahead of the clock (set back since) is no reason to wait longer.
    const qint64 age = failed.secsTo(now);
    if (age < 0 || age >= PASS_OVER_SECONDS)
        return {};
    return QStringLiteral("it failed here at %1: %2").arg(failed.toUTC().toString(Qt::ISODate), record.value(REASON_KEY).toString());
}

}
