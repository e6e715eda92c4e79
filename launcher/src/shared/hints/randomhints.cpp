/*
 * Reads hint entries from a JSON array and picks the one to show at a given time. Each element
 * becomes a THint, which reads its text fields, parses two optional ISO dates and prepends a link
 * colour style to non-empty rich text. parseHints drops entries without text.
 * selectHintToBeDisplayed prefers an emergency hint, then the first dated hint inside its window,
 * and otherwise rotates among the undated ones by the clock.
 */
#include "shared/hints/randomhints.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace shared {

// A default-constructed QDateTime is invalid, which THint reads as no limit.
const QDateTime INVALID_DATETIME;

namespace {

const QString LINK_STYLE_PREFIX = QStringLiteral("<style>a { color: #c0c0c0; }</style>");

}

QDateTime ParseDateTimeWithDefault(const QJsonValue& value, const QDateTime& defaultValue)
{
    const QDateTime parsed = QDateTime::fromString(value.toString(), DATE_FORMAT);
    // A missing field, a non-string value or an unparsable date all fall back to the default.
    return parsed.isValid() ? parsed : defaultValue;
}

THint::THint(const QJsonObject& hint)
    : title(hint.value(QLatin1String("title")).toString())
    , richText(hint.value(QLatin1String("richText")).toString())
    , imageUrl(hint.value(QLatin1String("imageUrl")).toString())
    , category(hint.value(QLatin1String("category")).toString())
    , url(hint.value(QLatin1String("url")).toString())
    , displayAfter(ParseDateTimeWithDefault(hint.value(QLatin1String("displayAfter")), INVALID_DATETIME))
    , displayUntil(ParseDateTimeWithDefault(hint.value(QLatin1String("displayUntil")), INVALID_DATETIME))
    , hasEmergencyFlag(hint.contains(QLatin1String("emergency")))
    , emergency(hint.value(QLatin1String("emergency")).toBool(false))
{
    overrideLinkColor();
}

void THint::overrideLinkColor()
{
    if (!richText.isEmpty())
        richText.prepend(LINK_STYLE_PREFIX);
}

bool THint::hasTimeConstraints() const
{
    return displayAfter.isValid() || displayUntil.isValid();
}

bool THint::canBeDisplayedAtGivenTime(const QDateTime& time) const
{
    if (displayAfter.isValid() && time < displayAfter)
        return false;
    if (displayUntil.isValid() && displayUntil < time)
        return false;
    return true;
}

std::vector<THint> parseHints(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // A malformed document yields an empty list rather than an error to the caller.
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Could not parse hints file at offset" << error.offset << ":" << error.errorString();
        return {};
    }
    std::vector<THint> hints;
    // A document whose top level is an object gives an empty array here, so no hints.
    for (const QJsonValue& element : document.array()) {
        THint hint(element.toObject());
        if (!hint.richText.isEmpty())
            hints.push_back(std::move(hint));
    }
    return hints;
}

std::unique_ptr<THint> selectHintToBeDisplayed(const std::vector<THint>& hints, const QDateTime& now)
{
    for (const THint& hint : hints) {
        if (hint.hasEmergencyFlag && hint.emergency)
            return std::make_unique<THint>(hint);
    }
    std::vector<const THint*> candidates;
    for (const THint& hint : hints) {
        // A hint that carries the emergency key, even set to false, is never a candidate.
        if (!hint.hasEmergencyFlag && hint.canBeDisplayedAtGivenTime(now))
            candidates.push_back(&hint);
    }
    if (candidates.empty())
        return nullptr;
    for (const THint* candidate : candidates) {
        // The first dated candidate in document order wins over every undated one.
        if (candidate->hasTimeConstraints())
            return std::make_unique<THint>(*candidate);
    }
    // Rotates with the clock, so undated hints take turns from one start to the next.
    const auto index = static_cast<quint64>(now.toMSecsSinceEpoch()) % candidates.size();
    // With three candidates and a clock at 1000 ms since the epoch, the index is 1000 % 3 = 1.
    return std::make_unique<THint>(*candidates[index]);
}

}
