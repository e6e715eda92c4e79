#pragma once

#include <QColor>

namespace shared {

// Two one-byte colour palettes: codes 0 to 215 of a 6x6x6 RGB cube (black above), and
// codes 0 to 133 of a hue/saturation/value table of 8 greys and 7 rows of 18 hues
// (white outside).

QColor CreateQColorFromEightBitRGB(unsigned char code);
// The palette entry at or below the colour in each channel.
unsigned char CreateEightBitRGBFromQColor(QColor color);

// Hue, saturation and value each from 0 to 1, as an 8-bit RGBA colour.
QColor convertHSVto8BitRGB8(double hue, double saturation, double value);
QColor convert8BitEncodedHSVtoRGB8(int code);
QColor CreateQColorFromEightBitHSV(unsigned char code);
// The first code whose colour equals the given one exactly; 0 when there is none.
unsigned char CreateEightBitHSVFromQColor(QColor color);

}
