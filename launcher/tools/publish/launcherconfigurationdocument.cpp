/*
 * Serialises the launcher configuration document to indented JSON and writes it to a file. Each
 * package entry becomes an object with its list of builds, and optional keys are left out when
 * empty. Before any JSON is produced, an entry rejects a directory name that is not a single plain
 * path component. The document adds the optional launcher entry and three optional address fields,
 * and writeTo creates the parent directory first. It then writes through QSaveFile, so an existing
 * file is replaced only when all the bytes were written and committed.
 */
#include "publish/launcherconfigurationdocument.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <stdexcept>

namespace korva::publish {

namespace {

[[noreturn]] void reject(const QString& reason)
{
    // Reported as std::invalid_argument with a "publisher: " prefix on the message.
    throw std::invalid_argument(QStringLiteral("publisher: ").append(reason).toStdString());
}

bool isPlainName(const QString& name)
{
    // Rejects an empty name, "." and "..", any slash or backslash, and a NUL character, so the
    // name is always one component directly below the output directory; "a/b" or "..\x" are
    // refused.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

}

QJsonObject TLauncherConfigurationDocument::TPackageEntry::toJson() const
{
    // Also reached for the optional launcher entry, since the document's toJson calls this for it.
    if (!isPlainName(directoryName))
        reject(QStringLiteral("directory name is not a plain name: ") + directoryName);
    QJsonArray buildArray;
    for (const TBuild& build : builds) {
        QJsonObject object {{QStringLiteral("os"), build.os}, {QStringLiteral("architecture"), build.architecture},
            {QStringLiteral("url"), build.url}};
        // Some builds have no assets; they get no "assetsurl" key at all rather than an empty
        // string.
        if (!build.assetsUrl.isEmpty())
            object.insert(QStringLiteral("assetsurl"), build.assetsUrl);
        buildArray.append(object);
    }
    QJsonObject object {{QStringLiteral("name"), name}, {QStringLiteral("directoryname"), directoryName},
        {QStringLiteral("installautomatically"), installAutomatically}, {QStringLiteral("builds"), buildArray}};
    if (!logoLinkTarget.isEmpty())
        object.insert(QStringLiteral("logolinktarget"), logoLinkTarget);
    return object;
}

QByteArray TLauncherConfigurationDocument::toJson() const
{
    QJsonArray packageArray;
    for (const TPackageEntry& package : packages)
        packageArray.append(package.toJson());
    QJsonObject object {{QStringLiteral("packages"), packageArray},
        {QStringLiteral("preventdefaultautostart"), preventDefaultAutostart},
        {QStringLiteral("showpackagenames"), showPackageNames}};
    if (launcher)
        object.insert(QStringLiteral("launcher"), launcher->toJson());
    // Key-to-field pairs let the three optional address strings share one skip-if-empty loop.
    const std::pair<const char*, const QString*> addresses[] {
        {"hardwaresurvey", &hardwareSurvey}, {"hints", &hints}, {"funnel", &funnel}};
    for (const auto& [key, value] : addresses) {
        if (!value->isEmpty())
            object.insert(QLatin1String(key), *value);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void TLauncherConfigurationDocument::writeTo(const QString& path) const
{
    const QString directory = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the directory already exists, so only a failure to create it
    // throws.
    if (!QDir().mkpath(directory))
        throw std::runtime_error(
            QStringLiteral("publisher: I/O error on file '%1': cannot create the directory").arg(directory).toStdString());
    const QByteArray bytes = toJson();
    QSaveFile file(path);
    // A short write counts as failure as well; when any step fails, commit is never reached, so
    // the previous file at the path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("publisher: I/O error on file '%1': %2").arg(path, file.errorString()).toStdString());
}

}
