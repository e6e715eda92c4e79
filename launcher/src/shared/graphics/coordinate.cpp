/*
 * Implements integer 3D points and extents. Component arithmetic is done in 64 bits and clamped
 * back to int, so overflow saturates rather than wrapping. TExtent reuses TCoordinate's storage
 * and accessors and adds extent-plus-extent. Points move by extents, and the difference of two
 * points is an extent.
 */
#include "shared/graphics/coordinate.h"

#include <QDebug>

#include <algorithm>
#include <limits>
#include <tuple>

namespace shared {

namespace {

// Components are int; a sum or difference beyond that range stays at its end.
int saturated(qint64 value)
{
    // sum(2147483647, 5) computes 2147483652 in 64 bits and returns 2147483647.
    return static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int sum(int a, int b)
{
    return saturated(qint64(a) + b);
}

int difference(int a, int b)
{
    return saturated(qint64(a) - b);
}

}

TCoordinate::TCoordinate(int x, int y, int z)
    : m_x(x)
    , m_y(y)
    , m_z(z)
{
}

TCoordinate::~TCoordinate() = default;

TCoordinate TCoordinate::moveBy(const TExtent& extent) const
{
    return TCoordinate(sum(m_x, extent.x()), sum(m_y, extent.y()), sum(m_z, extent.z()));
}

TExtent TCoordinate::distanceTo(const TCoordinate& other) const
{
    // From (1,2,3) to (4,0,3) gives (3,-2,0).
    return TExtent(difference(other.m_x, m_x), difference(other.m_y, m_y), difference(other.m_z, m_z));
}

TExtent TCoordinate::operator-(const TCoordinate& other) const
{
    // The opposite sense to distanceTo: a - b equals b.distanceTo(a).
    return TExtent(difference(m_x, other.m_x), difference(m_y, other.m_y), difference(m_z, other.m_z));
}

TCoordinate TCoordinate::operator+(const TExtent& extent) const
{
    // Goes through the virtual moveBy, so a subclass's override applies here; subtracting an
    // extent does not use it.
    return moveBy(extent);
}

TCoordinate TCoordinate::operator-(const TExtent& extent) const
{
    // Each difference saturates like the sums, so INT_MIN minus 1 stays INT_MIN.
    return TCoordinate(difference(m_x, extent.x()), difference(m_y, extent.y()), difference(m_z, extent.z()));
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
    // (1,9,9) is less than (2,0,0) because x decides first.
    return std::tie(m_x, m_y, m_z) < std::tie(other.m_x, other.m_y, other.m_z);
}

TExtent::TExtent(int x, int y, int z)
    : TCoordinate(x, y, z)
{
}

TExtent TExtent::operator+(const TExtent& other) const
{
    return TExtent(sum(x(), other.x()), sum(y(), other.y()), sum(z(), other.z()));
}

QDebug operator<<(QDebug debug, const TCoordinate& coordinate)
{
    debug << coordinate.x() << "," << coordinate.y() << "," << coordinate.z();
    return debug;
}

std::ostream& operator<<(std::ostream& stream, const TCoordinate& coordinate)
{
    // No spaces here, unlike the QDebug version, which adds them between items.
    return stream << coordinate.x() << ',' << coordinate.y() << ',' << coordinate.z();
}

}
