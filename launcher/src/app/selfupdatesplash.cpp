/*
 * Draws the updating splash's message in a fixed area of its picture. messageFont steps the pixel
 * size down from MESSAGE_PIXEL_SIZE until the word-wrapped text's bounding rectangle lies inside
 * MESSAGE_AREA. drawContents and messageRect both use that font, so the rectangle measured matches
 * what is drawn.
 */
#include "app/selfupdatesplash.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

namespace korva::launcher {

namespace {

const QString MESSAGE_FONT_FAMILY = QStringLiteral("Liberation Sans");
const QColor MESSAGE_COLOUR(0xDA, 0xDA, 0xBC);

QFont fontOfSize(int pixelSize)
{
    QFont font(MESSAGE_FONT_FAMILY);
    font.setBold(true);
    font.setPixelSize(pixelSize);
    return font;
}

bool fits(const QFont& font, const QString& message)
{
    const QRect taken = QFontMetrics(font).boundingRect(TSelfUpdateSplash::MESSAGE_AREA, TSelfUpdateSplash::MESSAGE_FLAGS, message);
    return TSelfUpdateSplash::MESSAGE_AREA.contains(taken);
}

}

const QRect TSelfUpdateSplash::MESSAGE_AREA(6, 118, 184, 29);

TSelfUpdateSplash::TSelfUpdateSplash(const QPixmap& picture)
    : QSplashScreen(picture)
{
}

QFont TSelfUpdateSplash::messageFont(const QString& message)
{
    // The figures have no bound of their own: the size goes down as far as it must.
    int size = MESSAGE_PIXEL_SIZE;
    // One pixel at a time from the largest size; size 1 is the floor and is returned whether or
    // not the message fits there.
    while (size > 1 && !fits(fontOfSize(size), message))
        --size;
    return fontOfSize(size);
}

QRect TSelfUpdateSplash::messageRect(const QString& message)
{
    return QFontMetrics(messageFont(message)).boundingRect(MESSAGE_AREA, MESSAGE_FLAGS, message);
}

void TSelfUpdateSplash::drawContents(QPainter* painter)
{
    const QString text = message();
    // An empty message draws nothing over the picture.
    if (text.isEmpty())
        return;
    painter->setFont(messageFont(text));
    painter->setPen(MESSAGE_COLOUR);
    painter->drawText(MESSAGE_AREA, MESSAGE_FLAGS, text);
}

}
