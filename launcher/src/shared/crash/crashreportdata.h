#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <map>

namespace shared {

// The parameters that travel with a crash dump, written to and read from a flat JSON
// object of strings in ascending key order.
class TCrashReportData
{
public:
    TCrashReportData() = default;
    // Members that are not strings give empty text; bytes that do not parse, or a
    // document that is not an object, give no parameters.
    explicit TCrashReportData(const QByteArray& json);

    void setParameter(const QString& key, const QString& value);
    void removeParameter(const QString& key);
    const std::map<QString, QString>& parameters() const;

    // The file name of the parameters that belong to a dump: the dump's file name
    // with ".json" added, without the directory.
    static QString generateFilenameMatchingCrashDumpFilename(const QString& crashDumpPath);

    QJsonDocument toJsonDocument() const;
    // Indented JSON.
    QByteArray serialize() const;

private:
    std::map<QString, QString> m_parameters;
};

}
