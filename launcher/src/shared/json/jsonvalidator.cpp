/*
 * Chainable checks of a JSON document's shape, using three validators (for a value, an array and
 * an object), each holding its data and a running result. JsonValidator starts each one with true.
 * Every is-check ANDs its own test into the result and returns the same validator, so calls chain.
 * field, at and array return a new validator that carries the current result forward, so a failure
 * anywhere reaches the end of the chain. The two field methods differ on a missing key: the object
 * validator fails, while the value validator holds null and still passes.
 */
#include "shared/json/jsonvalidator.h"

#include <cmath>
#include <limits>
#include <utility>

namespace shared {

namespace {

// The range is checked before the conversion: converting a number outside it (or an
// infinity or a NaN) to int is undefined behaviour.
bool isWholeNumberInIntRange(double number)
{
    // For 3.0 every test passes; 3.5 casts to 3, which differs from 3.5, so it fails; 2147483648.0
    // fails the range test before any cast is made.
    return std::isfinite(number) && number >= std::numeric_limits<int>::min()
        && number <= std::numeric_limits<int>::max()
        && static_cast<double>(static_cast<int>(number)) == number;
}

}

TJsonValueValidator::TJsonValueValidator(QJsonValue value, bool result)
    : m_value(std::move(value))
    , m_result(result)
{
}

TJsonValueValidator::~TJsonValueValidator() = default;

bool TJsonValueValidator::result() const
{
    return m_result;
}

TJsonValueValidator::operator bool() const
{
    return m_result;
}

TJsonValueValidator& TJsonValueValidator::isObject()
{
    m_result = m_result && m_value.isObject();
    return *this;
}

TJsonValueValidator& TJsonValueValidator::isString()
{
    m_result = m_result && m_value.isString();
    return *this;
}

TJsonValueValidator& TJsonValueValidator::isBoolean()
{
    m_result = m_result && m_value.isBool();
    return *this;
}

TJsonValueValidator& TJsonValueValidator::isNumber()
{
    m_result = m_result && m_value.isDouble();
    return *this;
}

TJsonValueValidator& TJsonValueValidator::isInt()
{
    m_result = m_result && m_value.isDouble() && isWholeNumberInIntRange(m_value.toDouble());
    return *this;
}

TJsonValueValidator& TJsonValueValidator::isType(QJsonValue::Type type)
{
    m_result = m_result && m_value.type() == type;
    return *this;
}

TJsonValueValidator& TJsonValueValidator::isArray(QJsonValue::Type elementType)
{
    m_result = m_result && m_value.isArray();
    if (m_result && elementType != QJsonValue::Undefined) {
        const QJsonArray array = m_value.toArray();
        // Only element 0 is looked at: with Double as the type, [1, "a"] passes and [] fails.
        m_result = !array.isEmpty() && array.at(0).type() == elementType;
    }
    return *this;
}

TJsonValueValidator TJsonValueValidator::field(const QString& key)
{
    m_result = m_result && m_value.isObject();
    if (!m_result)
        return TJsonValueValidator(QJsonValue(QJsonValue::Undefined), false);
    const QJsonObject object = m_value.toObject();
    const auto member = object.constFind(key);
    // A missing key holds a Null QJsonValue with a true result, so only a later check such as
    // isString or isObject fails it.
    return TJsonValueValidator(member == object.constEnd() ? QJsonValue() : *member, true);
}

TJsonArrayValidator::TJsonArrayValidator(QJsonArray array, bool result)
    : m_array(std::move(array))
    , m_result(result)
{
}

TJsonArrayValidator::~TJsonArrayValidator() = default;

bool TJsonArrayValidator::result() const
{
    return m_result;
}

TJsonArrayValidator::operator bool() const
{
    return m_result;
}

TJsonValueValidator TJsonArrayValidator::at(int index) const
{
    if (!m_result || m_array.isEmpty())
        return TJsonValueValidator(QJsonValue(QJsonValue::Undefined), false);
    // An index out of range keeps the result but holds Undefined, so any type check on it then
    // fails.
    if (index < 0 || index >= m_array.size())
        return TJsonValueValidator(QJsonValue(QJsonValue::Undefined), m_result);
    return TJsonValueValidator(m_array.at(index), m_result);
}

bool TJsonArrayValidator::empty() const
{
    // Ignores the result: when array() found no array, the held array is empty, so this gives
    // true.
    return m_array.isEmpty();
}

TJsonObjectValidator::TJsonObjectValidator(QJsonObject object, bool result)
    : m_object(std::move(object))
    , m_result(result)
{
}

TJsonObjectValidator::~TJsonObjectValidator() = default;

bool TJsonObjectValidator::result() const
{
    return m_result;
}

TJsonObjectValidator::operator bool() const
{
    return m_result;
}

TJsonValueValidator TJsonObjectValidator::field(const QString& key)
{
    const auto member = m_object.constFind(key);
    const bool found = member != m_object.constEnd();
    // The object validator's own result drops too, so every later check made through it stays
    // false.
    m_result = m_result && found;
    return TJsonValueValidator(found ? *member : QJsonValue(), m_result);
}

TJsonArrayValidator TJsonObjectValidator::array(const QString& key)
{
    const auto member = m_object.constFind(key);
    const bool isArray = member != m_object.constEnd() && member->isArray();
    m_result = m_result && isArray;
    return TJsonArrayValidator(isArray ? member->toArray() : QJsonArray(), m_result);
}

TJsonObjectValidator JsonValidator(const QJsonObject& object)
{
    return TJsonObjectValidator(object, true);
}

TJsonValueValidator JsonValidator(const QJsonValue& value)
{
    return TJsonValueValidator(value, true);
}

TJsonArrayValidator JsonValidator(const QJsonArray& array)
{
    return TJsonArrayValidator(array, true);
}

}
