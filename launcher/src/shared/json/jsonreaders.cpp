/*
 * Reads single typed members out of a QJsonObject: each reader first asks the object validator
 * whether the member exists and has the wanted kind, and only then converts it. A missing member
 * fails the validator's field check, so it falls back exactly like a member of another kind.
 * Number readers clamp both the value read and the default. The date-time reader reuses the int
 * reader with bounds 0 to 2147483647.
 */
#include "shared/json/jsonreaders.h"

#include "shared/json/jsonvalidator.h"

#include <algorithm>

namespace shared {

namespace {

// Example: clamp(5, 10, 3) takes max(5, 10) = 10, then min(10, 3) = 3.
template <typename T>
T clamp(T value, T minimum, T maximum)
{
    // Not std::clamp: a minimum above the maximum gives the maximum.
    return std::min(std::max(value, minimum), maximum);
}

}

bool readBoolFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, bool defaultValue)
{
    if (JsonValidator(object).field(key).isBoolean())
        return object.value(key).toBool();
    return defaultValue;
}

int readIntFromJsonObjectIfExisting(const QJsonObject& object, const QString& key, int minimum,
                                    int maximum, int defaultValue)
{
    if (!JsonValidator(object).field(key).isNumber())
        return clamp(defaultValue, minimum, maximum);
    // Only a whole number within the int range is converted; any other number reads as 0.
    const int converted = JsonValidator(object).field(key).isInt()
        ? static_cast<int>(object.value(key).toDouble())
        : 0;
    // With bounds 1 to 10, a member of 5.5 is no whole number, so it reads as 0 and returns 1; a
    // member of 12 returns 10.
    return clamp(converted, minimum, maximum);
}

double readDoubleFromJsonObjectIfExisting(const QJsonObject& object, const QString& key,
                                          double minimum, double maximum, double defaultValue)
{
    if (JsonValidator(object).field(key).isNumber())
        return clamp(object.value(key).toDouble(), minimum, maximum);
    return clamp(defaultValue, minimum, maximum);
}

QString readStringFromJsonObjectIfExisting(const QJsonObject& object, const QString& key)
{
    if (JsonValidator(object).field(key).isString())
        return object.value(key).toString();
    return QString();
}

QJsonObject readJsonObjectFromJsonObjectIfExisting(const QJsonObject& object, const QString& key)
{
    if (JsonValidator(object).field(key).isObject())
        return object.value(key).toObject();
    return QJsonObject();
}

QJsonArray readJsonArrayFromJsonObjectIfExisting(const QJsonObject& object, const QString& key)
{
    // Undefined as element type accepts any array, an empty one included.
    if (JsonValidator(object).field(key).isArray(QJsonValue::Undefined))
        return object.value(key).toArray();
    return QJsonArray();
}

QDateTime readDateTimeFromJsonObjectIfExisting(const QJsonObject& object, const QString& key)
{
    const int seconds = readIntFromJsonObjectIfExisting(object, key, 0, 2147483647, 0);
    QDateTime dateTime;
    dateTime.setSecsSinceEpoch(seconds);
    return dateTime;
}

}
