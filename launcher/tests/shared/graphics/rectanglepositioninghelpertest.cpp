/*
 * Checks TRectanglePositioningHelper's offsets, which move a rectangle so that it is centred on
 * the origin or has its top or bottom line at the origin. QRect cases use Qt's inclusive right and
 * bottom edges and clamp offsets that overflow int. QRectF cases use exact halves.
 */
#include "shared/graphics/rectanglepositioninghelper.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using shared::TRectanglePositioningHelper;

// For QRect, right() is x + width - 1. With x 10 and width 5, the columns run from 10 to 14, the
// middle is 12 and the offset is -12.
TEST(RectanglePositioningHelperTest, IntegerOffsetsUseTheInclusiveRectangle)
{
    struct TCase
    {
        const char* name;
        // A plain function pointer, so taking the address of an overloaded helper picks its QRect
        // overload by this pointer type.
        QPoint (*offset)(const QRect&);
        QRect rectangle;
        QPoint expected;
    };
    // The columns -3 to 0 have no single middle column, and the expected offset of 1 moves them to
    // -2 to 1. Align bottom moves by -(y + height), one past the inclusive bottom: with y 5 and
    // height 10 the bottom is 14 and the offset is -15.
    const std::vector<TCase> cases = {
        {"centre horizontally at x 10 width 5", &TRectanglePositioningHelper::getOffsetToCenterHorizontalAroundOrigin,
         QRect(10, 7, 5, 3), QPoint(-12, 0)},
        {"centre horizontally at x -3 width 4", &TRectanglePositioningHelper::getOffsetToCenterHorizontalAroundOrigin,
         QRect(-3, 0, 4, 1), QPoint(1, 0)},
        {"centre vertically at y 3 height 7", &TRectanglePositioningHelper::getOffsetToCenterVerticalAroundOrigin,
         QRect(5, 3, 1, 7), QPoint(0, -6)},
        {"centre at x 10 y 3", &TRectanglePositioningHelper::getOffsetToCenterAroundOrigin, QRect(10, 3, 5, 7),
         QPoint(-12, -6)},
        {"align top", &TRectanglePositioningHelper::getOffsetToAlignTopLineWithOrigin, QRect(2, 4, 1, 1),
         QPoint(0, -4)},
        {"align bottom at y 0 height 10", &TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin,
         QRect(0, 0, 1, 10), QPoint(0, -10)},
        {"align bottom at y 5 height 10", &TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin,
         QRect(0, 5, 1, 10), QPoint(0, -15)},
        // At the int limits: widths beyond the int range, offsets that saturate.
        {"centre the widest horizontally", &TRectanglePositioningHelper::getOffsetToCenterHorizontalAroundOrigin,
         QRect(QPoint(INT_MIN, 0), QPoint(INT_MAX, 0)), QPoint(0, 0)},
        {"centre the tallest vertically", &TRectanglePositioningHelper::getOffsetToCenterVerticalAroundOrigin,
         QRect(QPoint(0, INT_MIN), QPoint(0, INT_MAX)), QPoint(0, 0)},
        {"centre at the left end", &TRectanglePositioningHelper::getOffsetToCenterHorizontalAroundOrigin,
         QRect(QPoint(INT_MIN, 0), QPoint(INT_MIN, 0)), QPoint(INT_MAX, 0)},
        {"centre at the right end", &TRectanglePositioningHelper::getOffsetToCenterAroundOrigin,
         QRect(QPoint(INT_MAX, INT_MAX), QPoint(INT_MAX, INT_MAX)), QPoint(-INT_MAX, -INT_MAX)},
        {"align top at the top end", &TRectanglePositioningHelper::getOffsetToAlignTopLineWithOrigin,
         QRect(QPoint(0, INT_MIN), QPoint(0, 0)), QPoint(0, INT_MAX)},
        {"align bottom at the bottom end", &TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin,
         QRect(QPoint(0, 0), QPoint(0, INT_MAX)), QPoint(0, INT_MIN)},
        {"align bottom of the tallest", &TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin,
         QRect(QPoint(0, INT_MIN), QPoint(0, INT_MAX)), QPoint(0, INT_MIN)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.offset(c.rectangle), c.expected);
    }
    // The moved rectangle ends just above the origin line.
    const QRect rectangle(0, 5, 1, 10);
    // After the move the bottom is at -1 and the next row is 0, so the rectangle sits wholly above
    // the origin line.
    EXPECT_EQ(rectangle.translated(TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin(rectangle)).bottom(),
              -1);
}

// QRectF has no inclusive edge, so the middle and the bottom are x + width / 2 and y + height: 10
// + 2.5 = 12.5, and 2.5 + 10 = 12.5.
TEST(RectanglePositioningHelperTest, FloatingPointOffsetsUseExactHalves)
{
    struct TCase
    {
        const char* name;
        QPointF (*offset)(const QRectF&);
        QRectF rectangle;
        QPointF expected;
    };
    const std::vector<TCase> cases = {
        {"centre horizontally", &TRectanglePositioningHelper::getOffsetToCenterHorizontalAroundOrigin,
         QRectF(10, 7, 5, 3), QPointF(-12.5, 0)},
        {"centre vertically", &TRectanglePositioningHelper::getOffsetToCenterVerticalAroundOrigin,
         QRectF(5, 3, 1, 7), QPointF(0, -6.5)},
        {"centre", &TRectanglePositioningHelper::getOffsetToCenterAroundOrigin, QRectF(10, 3, 5, 7),
         QPointF(-12.5, -6.5)},
        {"align top", &TRectanglePositioningHelper::getOffsetToAlignTopLineWithOrigin, QRectF(2, 4.25, 1, 1),
         QPointF(0, -4.25)},
        {"align bottom", &TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin, QRectF(0, 2.5, 1, 10),
         QPointF(0, -12.5)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF offset = c.offset(c.rectangle);
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so no exact bit pattern is
        // required.
        EXPECT_DOUBLE_EQ(offset.x(), c.expected.x());
        EXPECT_DOUBLE_EQ(offset.y(), c.expected.y());
    }
}

}
