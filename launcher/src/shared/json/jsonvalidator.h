#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace shared {

// Fluent shape checks of a JSON document. Each check narrows one running result, which
// only ever goes from true to false, also for every validator derived from a failed one.

class TJsonValueValidator
{
public:
    TJsonValueValidator(QJsonValue value, bool result);
    virtual ~TJsonValueValidator();
    TJsonValueValidator(const TJsonValueValidator&) = default;
    TJsonValueValidator& operator=(const TJsonValueValidator&) = default;

    bool result() const;
    explicit operator bool() const;

    TJsonValueValidator& isObject();
    TJsonValueValidator& isString();
    TJsonValueValidator& isBoolean();
    TJsonValueValidator& isNumber();
    // A whole number within the signed 32-bit range.
    TJsonValueValidator& isInt();
    TJsonValueValidator& isType(QJsonValue::Type type);
    // An array; unless the type is Undefined, also non-empty with element 0 of that type.
    TJsonValueValidator& isArray(QJsonValue::Type elementType);
    // The member of an object; a missing key gives a null value and is no failure here.
    TJsonValueValidator field(const QString& key);

private:
    QJsonValue m_value;
    bool m_result;
};

class TJsonArrayValidator
{
public:
    TJsonArrayValidator(QJsonArray array, bool result);
    virtual ~TJsonArrayValidator();
    TJsonArrayValidator(const TJsonArrayValidator&) = default;
    TJsonArrayValidator& operator=(const TJsonArrayValidator&) = default;

    bool result() const;
    explicit operator bool() const;

    // Fails for an empty array; an index outside a non-empty one gives an undefined value.
    TJsonValueValidator at(int index) const;
    bool empty() const;

private:
    QJsonArray m_array;
    bool m_result;
};

class TJsonObjectValidator
{
public:
    TJsonObjectValidator(QJsonObject object, bool result);
    virtual ~TJsonObjectValidator();
    TJsonObjectValidator(const TJsonObjectValidator&) = default;
    TJsonObjectValidator& operator=(const TJsonObjectValidator&) = default;

    bool result() const;
    explicit operator bool() const;

    // A missing key fails (a null value is held).
    TJsonValueValidator field(const QString& key);
    TJsonArrayValidator array(const QString& key);

private:
    QJsonObject m_object;
    bool m_result;
};

TJsonObjectValidator JsonValidator(const QJsonObject& object);
TJsonValueValidator JsonValidator(const QJsonValue& value);
TJsonArrayValidator JsonValidator(const QJsonArray& array);

}
