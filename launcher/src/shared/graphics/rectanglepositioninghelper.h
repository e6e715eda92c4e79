#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>

namespace shared {

// The offset by which a rectangle must be moved to centre it on, or align it with, the
// origin. Integer rectangles are inclusive (width = right - left + 1) and their halves
// truncated toward zero; an integer offset beyond the int range saturates at its ends.
class TRectanglePositioningHelper
{
public:
    static QPoint getOffsetToCenterHorizontalAroundOrigin(const QRect& rectangle);
    static QPointF getOffsetToCenterHorizontalAroundOrigin(const QRectF& rectangle);
    static QPoint getOffsetToCenterVerticalAroundOrigin(const QRect& rectangle);
    static QPointF getOffsetToCenterVerticalAroundOrigin(const QRectF& rectangle);
    static QPoint getOffsetToCenterAroundOrigin(const QRect& rectangle);
    static QPointF getOffsetToCenterAroundOrigin(const QRectF& rectangle);
    static QPoint getOffsetToAlignTopLineWithOrigin(const QRect& rectangle);
    static QPointF getOffsetToAlignTopLineWithOrigin(const QRectF& rectangle);
    // The moved rectangle ends just above the origin line.
    static QPoint getOffsetToAlignBottomLineWithOrigin(const QRect& rectangle);
    static QPointF getOffsetToAlignBottomLineWithOrigin(const QRectF& rectangle);
};

}
