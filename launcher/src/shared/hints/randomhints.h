#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <vector>

namespace shared {

constexpr Qt::DateFormat DATE_FORMAT = Qt::ISODate;
extern const QDateTime INVALID_DATETIME;

QDateTime ParseDateTimeWithDefault(const QJsonValue& value, const QDateTime& defaultValue);

// One news or tip entry of the hints document. Invalid dates mean no limit.
class THint
{
public:
    THint() = default;
    explicit THint(const QJsonObject& hint);

    void overrideLinkColor();
    bool hasTimeConstraints() const;
    // Both limits are inclusive.
    bool canBeDisplayedAtGivenTime(const QDateTime& time) const;

    QString title;
    QString richText;
    QString imageUrl;
    QString category;
    QString url;
    QDateTime displayAfter;
    QDateTime displayUntil;
    bool hasEmergencyFlag = false;
    bool emergency = false;
};

// The hints of the document in document order; hints without text are dropped.
std::vector<THint> parseHints(const QByteArray& data);

// The hint to show at the given time, or null.
std::unique_ptr<THint> selectHintToBeDisplayed(const std::vector<THint>& hints, const QDateTime& now);

}
