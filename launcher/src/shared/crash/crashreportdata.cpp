/*
 * Holds the crash parameters in an ordered map and converts them to and from a flat JSON object of
 * strings. The map gives serialize() its ascending keys.
 */
#include "shared/crash/crashreportdata.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QJsonParseError>

namespace shared {

TCrashReportData::TCrashReportData(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Bytes that do not parse, or a non-object document, leave the map empty.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject object = document.object();
    for (auto member = object.constBegin(); member != object.constEnd(); ++member)
        m_parameters[member.key()] = member.value().isString() ? member.value().toString() : QString();
}

void TCrashReportData::setParameter(const QString& key, const QString& value)
{
    // An existing key is overwritten.
    m_parameters[key] = value;
}

void TCrashReportData::removeParameter(const QString& key)
{
    // Removing an absent key does nothing.
    m_parameters.erase(key);
}

const std::map<QString, QString>& TCrashReportData::parameters() const
{
    return m_parameters;
}

QString TCrashReportData::generateFilenameMatchingCrashDumpFilename(const QString& crashDumpPath)
{
    // Example: "/tmp/a.dmp" gives "a.dmp.json".
    return QFileInfo(crashDumpPath).fileName() + QStringLiteral(".json");
}

QJsonDocument TCrashReportData::toJsonDocument() const
{
    QJsonObject object;
    for (const auto& [key, value] : m_parameters)
        object.insert(key, value);
    return QJsonDocument(object);
}

QByteArray TCrashReportData::serialize() const
{
    return toJsonDocument().toJson(QJsonDocument::Indented);
}

}
