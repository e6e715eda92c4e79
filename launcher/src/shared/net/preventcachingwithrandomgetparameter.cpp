/*
 * Adds a random 32-character "nocache" value to a URL's query.
 */
#include "shared/net/preventcachingwithrandomgetparameter.h"

#include "shared/system/randomnumbergenerator.h"

#include <QString>
#include <QUrlQuery>

namespace shared {

namespace {
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// sizeof counts the terminating null, so the 62 characters give 63 and the highest index is 61.
constexpr unsigned long LAST_ALPHABET_INDEX = sizeof(ALPHABET) - 2;
constexpr int VALUE_LENGTH = 32;
}

QUrl PreventCachingWithRandomGetParameter(QUrl url)
{
    if (!url.isValid())
        return url;
    // One shared generator instance serves all 32 draws.
    const auto generator = TRandomNumberGenerator::getInstance();
    QString value;
    value.reserve(VALUE_LENGTH);
    for (int i = 0; i < VALUE_LENGTH; ++i)
        value.append(QLatin1Char(ALPHABET[generator->getRandomNumberInRange(0, LAST_ALPHABET_INDEX)]));
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("nocache"), value);
    url.setQuery(query);
    return url;
}

}
