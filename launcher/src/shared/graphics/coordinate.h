#pragma once

#include <ostream>

class QDebug;

namespace shared {

class TExtent;

// A point in three-dimensional integer space. Sums and differences that leave the int
// range saturate at its ends.
class TCoordinate
{
public:
    TCoordinate() = default;
    TCoordinate(int x, int y, int z);
    virtual ~TCoordinate();
    TCoordinate(const TCoordinate&) = default;
    TCoordinate& operator=(const TCoordinate&) = default;

    int x() const { return m_x; }
    int y() const { return m_y; }
    int z() const { return m_z; }

    virtual TCoordinate moveBy(const TExtent& extent) const;

    // Other minus this.
    TExtent distanceTo(const TCoordinate& other) const;
    TExtent operator-(const TCoordinate& other) const;
    TCoordinate operator+(const TExtent& extent) const;
    TCoordinate operator-(const TExtent& extent) const;
    // Per component.
    TCoordinate min(const TCoordinate& other) const;
    TCoordinate max(const TCoordinate& other) const;

    bool operator==(const TCoordinate& other) const;
    bool operator!=(const TCoordinate& other) const;
    // Lexicographic on x, then y, then z.
    bool operator<(const TCoordinate& other) const;

private:
    int m_x = 0;
    int m_y = 0;
    int m_z = 0;
};

// The difference between two coordinates.
class TExtent : public TCoordinate
{
public:
    TExtent(int x, int y, int z);

    TExtent operator+(const TExtent& other) const;
};

// "x , y , z" with the debug stream's spaces; "x,y,z" on a standard stream.
QDebug operator<<(QDebug debug, const TCoordinate& coordinate);
std::ostream& operator<<(std::ostream& stream, const TCoordinate& coordinate);

}
