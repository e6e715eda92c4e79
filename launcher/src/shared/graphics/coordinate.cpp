#include "shared/graphics/coordinate.h"

#include <QDebug>

#include <algorithm>
#include <tuple>

namespace shared {

TCoordinate::TCoordinate(int x, int y, int z)
    : m_x(x)
    , m_y(y)
    , m_z(z)
{
}

TCoordinate::~TCoordinate() = default;

TCoordinate TCoordinate::moveBy(const TExtent& extent) const
{
    return TCoordinate(m_x + extent.x(), m_y + extent.y(), m_z + extent.z());
}

TExtent TCoordinate::distanceTo(const TCoordinate& other) const
{
    return TExtent(other.m_x - m_x, other.m_y - m_y, other.m_z - m_z);
}

TExtent TCoordinate::operator-(const TCoordinate& other) const
{
    return TExtent(m_x - other.m_x, m_y - other.m_y, m_z - other.m_z);
}

TCoordinate TCoordinate::operator+(const TExtent& extent) const
{
    return moveBy(extent);
}

TCoordinate TCoordinate::operator-(const TExtent& extent) const
{
    return TCoordinate(m_x - extent.x(), m_y - extent.y(), m_z - extent.z());
}

TCoordinate TCoordinate::min(const TCoordinate& other) const
{
    return TCoordinate(std::min(m_x, other.m_x), std::min(m_y, other.m_y), std::min(m_z, other.m_z));
}

TCoordinate TCoordinate::max(const TCoordinate& other) const
{
    return TCoordinate(std::max(m_x, other.m_x), std::max(m_y, other.m_y), std::max(m_z, other.m_z));
}

bool TCoordinate::operator==(const TCoordinate& other) const
{
    return m_x == other.m_x && m_y == other.m_y && m_z == other.m_z;
}

bool TCoordinate::operator!=(const TCoordinate& other) const
{
    return !(*this == other);
}

bool TCoordinate::operator<(const TCoordinate& other) const
{
    return std::tie(m_x, m_y, m_z) < std::tie(other.m_x, other.m_y, other.m_z);
}

TExtent::TExtent(int x, int y, int z)
    : TCoordinate(x, y, z)
{
}

TExtent TExtent::operator+(const TExtent& other) const
{
    return TExtent(x() + other.x(), y() + other.y(), z() + other.z());
}

QDebug operator<<(QDebug debug, const TCoordinate& coordinate)
{
    debug << coordinate.x() << "," << coordinate.y() << "," << coordinate.z();
    return debug;
}

std::ostream& operator<<(std::ostream& stream, const TCoordinate& coordinate)
{
    return stream << coordinate.x() << ',' << coordinate.y() << ',' << coordinate.z();
}

}
