/*
 * Maps one-byte codes to colours and back for two palettes. The RGB cube is computed
 * arithmetically in both directions. The HSV table is computed per code, and its reverse mapping
 * searches every code for an exact match.
 */
#include "shared/graphics/colorcodes.h"

namespace shared {

namespace {

const int RGB_LEVELS = 6;
// Six levels: 0, 51, 102, 153, 204 and 255.
const int RGB_LEVEL_STEP = 51;
const int RGB_CODE_COUNT = RGB_LEVELS * RGB_LEVELS * RGB_LEVELS;

const int HSV_COLUMNS = 19;
const int HSV_GREY_STEPS = 7;
const int HSV_CODE_COUNT = 134;
const double HSV_HUE_STEP = 0.05555555555555555;
const double HSV_SATURATION_BY_ROW[] = {0.25, 0.25, 0.5, 0.667, 1.0, 1.0, 1.0};
const double HSV_VALUE_BY_ROW[] = {1.0, 0.75, 0.75, 0.75, 1.0, 0.75, 0.5};

}

QColor CreateQColorFromEightBitRGB(unsigned char code)
{
    if (code >= RGB_CODE_COUNT)
        return QColor(0, 0, 0, 255);
    // Code 100 gives r = 2, g = 4 and b = 4, which is the colour (102, 204, 204).
    const int r = code / (RGB_LEVELS * RGB_LEVELS);
    const int g = (code / RGB_LEVELS) % RGB_LEVELS;
    const int b = code % RGB_LEVELS;
    return QColor(r * RGB_LEVEL_STEP, g * RGB_LEVEL_STEP, b * RGB_LEVEL_STEP, 255);
}

unsigned char CreateEightBitRGBFromQColor(QColor color)
{
    // Integer division rounds each channel down, so red 110 becomes level 2 (102). Alpha is
    // ignored.
    return static_cast<unsigned char>((color.red() / RGB_LEVEL_STEP) * RGB_LEVELS * RGB_LEVELS
                                      + (color.green() / RGB_LEVEL_STEP) * RGB_LEVELS
                                      + color.blue() / RGB_LEVEL_STEP);
}

QColor convertHSVto8BitRGB8(double hue, double saturation, double value)
{
    // Rounded to 8 bits a channel, so that it compares equal to colours built from bytes.
    return QColor::fromRgba(QColor::fromHsvF(hue, saturation, value, 1.0).rgba());
}

QColor convert8BitEncodedHSVtoRGB8(int code)
{
    // Negative codes lie outside the palette like those above it.
    if (code < 0 || code >= HSV_CODE_COUNT)
        return QColor(Qt::white);
    // Code 40 lies in row 2, column 2: hue 0.111, saturation 0.5, value 0.75.
    const int row = code / HSV_COLUMNS;
    const int column = code % HSV_COLUMNS;
    if (column == 0)
        return convertHSVto8BitRGB8(0.0, 0.0, 1.0 - static_cast<double>(row) / HSV_GREY_STEPS);
    return convertHSVto8BitRGB8(column * HSV_HUE_STEP, HSV_SATURATION_BY_ROW[row], HSV_VALUE_BY_ROW[row]);
}

QColor CreateQColorFromEightBitHSV(unsigned char code)
{
    return convert8BitEncodedHSVtoRGB8(code);
}

unsigned char CreateEightBitHSVFromQColor(QColor color)
{
    for (int code = 0; code < HSV_CODE_COUNT; ++code) {
        // A linear scan of all 134 codes. Only exact QColor equality counts, which the byte
        // rounding in convertHSVto8BitRGB8 makes reachable.
        if (convert8BitEncodedHSVtoRGB8(code) == color)
            return static_cast<unsigned char>(code);
    }
    // Code 0 is also white, so a colour not in the palette cannot be told apart from white.
    return 0;
}

}
