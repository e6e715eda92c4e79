#include "shared/graphics/rectanglepositioninghelper.h"

namespace shared {

QPoint TRectanglePositioningHelper::getOffsetToCenterHorizontalAroundOrigin(const QRect& rectangle)
{
    return QPoint(-rectangle.left() - rectangle.width() / 2, 0);
}

QPointF TRectanglePositioningHelper::getOffsetToCenterHorizontalAroundOrigin(const QRectF& rectangle)
{
    return QPointF(-rectangle.x() - rectangle.width() / 2, 0);
}

QPoint TRectanglePositioningHelper::getOffsetToCenterVerticalAroundOrigin(const QRect& rectangle)
{
    return QPoint(0, -rectangle.top() - rectangle.height() / 2);
}

QPointF TRectanglePositioningHelper::getOffsetToCenterVerticalAroundOrigin(const QRectF& rectangle)
{
    return QPointF(0, -rectangle.y() - rectangle.height() / 2);
}

QPoint TRectanglePositioningHelper::getOffsetToCenterAroundOrigin(const QRect& rectangle)
{
    return getOffsetToCenterHorizontalAroundOrigin(rectangle) + getOffsetToCenterVerticalAroundOrigin(rectangle);
}

QPointF TRectanglePositioningHelper::getOffsetToCenterAroundOrigin(const QRectF& rectangle)
{
    return getOffsetToCenterHorizontalAroundOrigin(rectangle) + getOffsetToCenterVerticalAroundOrigin(rectangle);
}

QPoint TRectanglePositioningHelper::getOffsetToAlignTopLineWithOrigin(const QRect& rectangle)
{
    return QPoint(0, -rectangle.top());
}

QPointF TRectanglePositioningHelper::getOffsetToAlignTopLineWithOrigin(const QRectF& rectangle)
{
    return QPointF(0, -rectangle.y());
}

QPoint TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin(const QRect& rectangle)
{
    return QPoint(0, -(rectangle.top() + rectangle.height()));
}

QPointF TRectanglePositioningHelper::getOffsetToAlignBottomLineWithOrigin(const QRectF& rectangle)
{
    return QPointF(0, -(rectangle.y() + rectangle.height()));
}

}
