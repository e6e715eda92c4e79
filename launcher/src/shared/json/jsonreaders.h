#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace shared {

// Each reader takes one member of the object and falls back to its default when the
// member is missing or of another kind. Numbers are clamped: first the larger of the
// value and the minimum, then the smaller of that and the maximum.

bool readBoolFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, bool defaultValue);
// A number that is no whole number within the signed 32-bit range reads as 0 (then
// clamped), not as the default.
int readIntFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, int minimum,
                                    int maximum, int defaultValue);
double readDoubleFromJsonObjectIfExisting(const QJsonObject& object, const QString& key,
                                          double minimum, double maximum, double defaultValue);
QString readStringFromJsonObjectIfExisting(const QJsonObject& object, const QString& key);
QJsonObject readJsonObjectFromJsonObjectIfExisting(const QJsonObject& object, const QString& key);
QJsonArray readJsonArrayFromJsonObjectIfExisting(const QJsonObject& object, const QString& key);
// Seconds since the Unix epoch (0 to 2147483647) as a local date-time; the epoch itself
// when the member is missing, of another kind or negative.
QDateTime readDateTimeFromJsonObjectIfExisting(const QJsonObject& object, const QString& key);

}
