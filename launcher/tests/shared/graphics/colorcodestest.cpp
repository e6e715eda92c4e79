/*
 * Checks conversions between one-byte colour codes and QColor. RGB codes index a six-level cube
 * with channel levels 0, 51, …, 255 and code = 36·r + 6·g + b. Codes from 216 on give black. HSV
 * codes form rows of 19, with row = code / 19 and column = code % 19. Column 0 holds greys from
 * white at 0 down to black at 133, and codes from 134 on, or below 0, give white. Each kind also
 * maps a colour back to a code.
 */
#include "shared/graphics/colorcodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TColorCase
{
    int code;
    QColor expected;
};

std::string describe(const QColor& color)
{
    return color.name(QColor::HexArgb).toStdString();
}

TEST(ColorCodesTest, RgbCodesFollowTheSixLevelCube)
{
    // 43 = 36 + 6 + 1 puts every channel at level 1, which is 51. 5, 30 and 180 are level 5 of
    // blue, green and red alone.
    const std::vector<TColorCase> cases = {
        {0, QColor(0, 0, 0)},
        {43, QColor(51, 51, 51)},
        {5, QColor(0, 0, 255)},
        {30, QColor(0, 255, 0)},
        {180, QColor(255, 0, 0)},
        {215, QColor(255, 255, 255)},
        {216, QColor(0, 0, 0)},
        {255, QColor(0, 0, 0)},
    };
    for (const TColorCase& c : cases) {
        SCOPED_TRACE(c.code);
        const QColor color = shared::CreateQColorFromEightBitRGB(static_cast<unsigned char>(c.code));
        EXPECT_EQ(color, c.expected) << describe(color);
        EXPECT_EQ(color.alpha(), 255);
    }

    struct TReverseCase
    {
        QColor color;
        int expectedCode;
    };
    // Channels are divided by 51 and truncated: (50, 255, 101) gives levels 0, 5, 1, so 0·36 + 5·6
    // + 1 = 31.
    const std::vector<TReverseCase> reverse = {
        {QColor(50, 255, 101), 31},
        {QColor(0, 0, 0), 0},
        {QColor(255, 255, 255), 215},
        {QColor(51, 51, 51), 43},
    };
    for (const TReverseCase& c : reverse) {
        SCOPED_TRACE(describe(c.color));
        EXPECT_EQ(shared::CreateEightBitRGBFromQColor(c.color), c.expectedCode);
    }
}

TEST(ColorCodesTest, HsvCodesFollowTheGreyColumnAndTheHueRows)
{
    // 94 = 4·19 + 18 and 120 = 6·19 + 6. The end codes give white except 133, the last grey, which
    // is black.
    const std::vector<TColorCase> cases = {
        {0, QColor(255, 255, 255)},
        {133, QColor(0, 0, 0)},
        {134, QColor(255, 255, 255)},
        {255, QColor(255, 255, 255)},
        // Row 4, column 18: full saturation and value at 360 degrees.
        {94, QColor(255, 0, 0)},
        // Hue 20 degrees, saturation 0.25, value 1.
        {1, QColor(255, 212, 191)},
        // Row 6, column 6: hue 120 degrees, value 0.5.
        {120, QColor(0, 128, 0)},
    };
    for (const TColorCase& c : cases) {
        SCOPED_TRACE(c.code);
        const QColor color = shared::CreateQColorFromEightBitHSV(static_cast<unsigned char>(c.code));
        EXPECT_EQ(color, c.expected) << describe(color);
        EXPECT_EQ(color.spec(), QColor::Rgb);
    }

    // Negative codes lie outside the palette, like those above it.
    EXPECT_EQ(shared::convert8BitEncodedHSVtoRGB8(-1), QColor(255, 255, 255));
    EXPECT_EQ(shared::convert8BitEncodedHSVtoRGB8(-19), QColor(255, 255, 255));

    // Eight greys from white to black.
    int previousGrey = 256;
    for (int row = 0; row <= 7; ++row) {
        const QColor grey = shared::convert8BitEncodedHSVtoRGB8(row * 19);
        EXPECT_EQ(grey.red(), grey.green());
        EXPECT_EQ(grey.green(), grey.blue());
        EXPECT_LT(grey.red(), previousGrey);
        previousGrey = grey.red();
    }
}

TEST(ColorCodesTest, HsvCodeOfAColourIsTheFirstCodeOfThatColour)
{
    EXPECT_EQ(shared::CreateEightBitHSVFromQColor(QColor(255, 255, 255)), 0);
    // A colour that matches no palette entry gives 0, the code of white.
    EXPECT_EQ(shared::CreateEightBitHSVFromQColor(QColor(1, 2, 3)), 0);
    EXPECT_EQ(shared::CreateEightBitHSVFromQColor(QColor(0, 0, 0)), 133);
    EXPECT_EQ(shared::CreateEightBitHSVFromQColor(QColor(255, 0, 0)), 94);
    // The same colour held as HSV does not compare equal to the palette's RGB one.
    EXPECT_EQ(shared::CreateEightBitHSVFromQColor(QColor(255, 0, 0).toHsv()), 0);
    // Several codes can share one colour, so the code found may differ from the one decoded.
    // Decoding that code again must still give the same colour.
    for (int code = 0; code < 134; ++code) {
        SCOPED_TRACE(code);
        const QColor color = shared::CreateQColorFromEightBitHSV(static_cast<unsigned char>(code));
        EXPECT_EQ(shared::CreateQColorFromEightBitHSV(shared::CreateEightBitHSVFromQColor(color)), color);
    }
}

}
