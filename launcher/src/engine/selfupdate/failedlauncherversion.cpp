#include "engine/selfupdate/failedlauncherversion.h"

#include "engine/configuration/launcherfilesystemhelper.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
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

TFailedLauncherVersion::TFailedLauncherVersion(std::shared_ptr<TLauncherFilesystemHelper> filesystemHelper, const QDir& bundleDirectory)
    : m_filesystemHelper(std::move(filesystemHelper))
    , m_bundleDirectory(bundleDirectory.absolutePath())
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
        // Written in place of a link, never through one.
        if (QFileInfo(path()).isSymLink())
            m_filesystemHelper->removeFileOrDirectory(path());
        m_filesystemHelper->writeBinaryFileWithPath(path(), QJsonDocument(record).toJson());
    } catch (const std::exception& error) {
        qWarning().noquote() << "self-update: the failed version" << version << "is not recorded:" << error.what();
    }
}

QString TFailedLauncherVersion::passOver(const QString& version, const QDateTime& now) const
{
    QFile file(path());
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.read(MAXIMUM_RECORD_BYTES + 1);
    if (text.size() > MAXIMUM_RECORD_BYTES)
        return {};
    const QJsonObject record = QJsonDocument::fromJson(text).object();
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
