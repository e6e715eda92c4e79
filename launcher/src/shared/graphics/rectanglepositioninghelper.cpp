/*
 * Computes the translation that centres a rectangle on the origin or puts its top or bottom edge
 * there, for integer and floating-point rectangles alike. Integer results are computed in 64 bits
 * through the helpers below and saturated to int. Floating-point results use the rectangle's own
 * x, y, width and height directly.
 */
#include "shared/graphics/rectanglepositioninghelper.h"

#include <algorithm>
#include <limits>

namespace shared {

namespace {

// In 64 bits: QRect::width() computes right - left + 1 in int, which overflows for a
// rectangle wider than the int range.
qint64 width(const QRect& rectangle)
{
    return qint64(rectangle.right()) - rectangle.left() + 1;
}

qint64 height(const QRect& rectangle)
{
    return qint64(rectangle.bottom()) - rectangle.top() + 1;
}

// Clamps to the int range, so an offset of 2^31 becomes 2147483647 instead of wrapping.
int saturated(qint64 value)
{
    return static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}

QPoint TRectanglePositioningHelper::getOffsetToCenterHorizontalAroundOrigin(const QRect& rectangle)
{
    // Left 10 and right 14 give width 5 and offset -10 - 2 = -12, moving the columns to -2..2
    // around 0.
    return QPoint(saturated(-qint64(rectangle.left()) - width(rectangle) / 2), 0);
}

QPointF TRectanglePositioningHelper::getOffsetToCenterHorizontalAroundOrigin(const QRectF& rectangle)
{
    return QPointF(-rectangle.x() - rectangle.width() / 2, 0);
}

QPoint TRectanglePositioningHelper::getOffsetToCenterVerticalAroundOrigin(const QRect& rectangle)
{
    return QPoint(0, saturated(-qint64(rectangle.top()) - height(rectangle) / 2));
}

QPointF TRectanglePositioningHelper::getOffsetToCenterVerticalAroundOrigin(const QRectF& rectangle)
{
    return QPointF(0, -rectangle.y() - rectangle.height() / 2);
}

QPoint TRectanglePositioningHelper::getOffsetToCenterAroundOrigin(const QRect& rectangle)
{
    // Each axis offset carries zero in the other axis, so their sum sets both.
    return getOffsetToCenterHorizontalAroundOrigin(rectangle) + getOffsetToCenterVerticalAroundOrigin(rectangle);
}

QPointF TRectanglePositioningHelper::getOffsetToCenterAroundOrigin(const QRectF& rectangle)
{
    return getOffsetToCenterHorizontalAroundOrigin(rectangle) + getOffsetToCenterVerticalAroundOrigin(rectangle);
}

QPoint TRectanglePositioningHelper::getOffsetToAlignTopLineWithOrigin(const QRect& rectangle)
{
    return QPoint(0, saturated(-qint64(rectangle.top())));
}

QPointF TRectanglePositioningHelper::getOffsetToAlignTopLineWithOrigin(const QRectF& rectangle)
{
    return QPointF(0, -rectangle.y());
}

QPoint TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin(const QRect& rectangle)
{
    // Top 4 and height 3 (rows 4..6) give -7, moving the rows to -3..-1, so nothing of the
    // rectangle reaches row 0.
    return QPoint(0, saturated(-(qint64(rectangle.top()) + height(rectangle))));
}

QPointF TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin(const QRectF& rectangle)
{
    return QPointF(0, -(rectangle.y() + rectangle.height()));
}

}
