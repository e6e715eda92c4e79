/*
 * Checks how TCoordinate and TExtent behave: ordering and equality, arithmetic between coordinates
 * and extents, clamping to the int range instead of wrapping, operator+ reaching a subclass's
 * moveBy, and their text form for std::ostream and QDebug.
 */
#include "shared/graphics/coordinate.h"

#include <QDebug>

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace {

using shared::TCoordinate;
using shared::TExtent;

// Comparison goes by x, then y, then z, so (0, 9, 9) is below (1, 0, 0) because x alone decides.
TEST(CoordinateTest, OrdersLexicographically)
{
    struct TCase
    {
        TCoordinate left;
        TCoordinate right;
        bool less;
        bool equal;
    };
    const std::vector<TCase> cases = {
        {TCoordinate(1, 2, 3), TCoordinate(1, 3, 0), true, false},
        {TCoordinate(1, 2, 2), TCoordinate(1, 2, 3), true, false},
        {TCoordinate(1, 2, 3), TCoordinate(1, 2, 2), false, false},
        {TCoordinate(0, 9, 9), TCoordinate(1, 0, 0), true, false},
        {TCoordinate(1, 2, 3), TCoordinate(1, 2, 3), false, true},
    };
    for (const TCase& c : cases) {
        // Tags each failed expectation with the pair compared, since the loop shares one test
        // name.
        SCOPED_TRACE(::testing::PrintToString(c.left) + " vs " + ::testing::PrintToString(c.right));
        EXPECT_EQ(c.left < c.right, c.less);
        EXPECT_EQ(c.left == c.right, c.equal);
        EXPECT_EQ(c.left != c.right, !c.equal);
    }
}

TEST(CoordinateTest, ComputesDistancesMovesAndBounds)
{
    const TCoordinate a(1, 2, 3);
    const TCoordinate b(4, 0, 5);
    // distanceTo gives the target minus this coordinate per component: (4-1, 0-2, 5-3) = (3, -2,
    // 2), while a - b gives the opposite sign.
    EXPECT_EQ(a.distanceTo(b), TExtent(3, -2, 2));
    EXPECT_EQ(a - b, TExtent(-3, 2, -2));
    EXPECT_EQ(a + TExtent(3, -2, 2), b);
    EXPECT_EQ(a.moveBy(TExtent(1, 1, 1)), TCoordinate(2, 3, 4));
    EXPECT_EQ(b - TExtent(3, -2, 2), a);
    // min and max pick each component on its own, so the result can match neither input: min takes
    // x 1 from a, y 0 from b and z 3 from a.
    EXPECT_EQ(a.min(b), TCoordinate(1, 0, 3));
    EXPECT_EQ(a.max(b), TCoordinate(4, 2, 5));
    EXPECT_EQ(TExtent(1, 2, 3) + TExtent(10, 20, 30), TExtent(11, 22, 33));
}

// Each overflowing component is clamped to INT_MAX or INT_MIN, and the other components keep their
// exact values.
TEST(CoordinateTest, ResultsBeyondTheIntRangeSaturate)
{
    struct TCase
    {
        const char* name;
        TCoordinate result;
        TCoordinate expected;
    };
    const TCoordinate top(INT_MAX, INT_MAX, 0);
    const TCoordinate bottom(INT_MIN, INT_MIN, 0);
    // INT_MAX - INT_MIN would need 2^32 - 1, so the difference of the ends clamps to INT_MAX. In
    // the last case INT_MAX + INT_MIN = -1 and INT_MAX - 1 both fit, so nothing is clamped.
    const std::vector<TCase> cases = {
        {"move past the top", top.moveBy(TExtent(1, INT_MAX, 5)), TCoordinate(INT_MAX, INT_MAX, 5)},
        {"plus past the bottom", bottom + TExtent(-1, INT_MIN, -5), TCoordinate(INT_MIN, INT_MIN, -5)},
        {"minus past the top", top - TExtent(-1, INT_MIN, 0), TCoordinate(INT_MAX, INT_MAX, 0)},
        {"difference of the ends", top - bottom, TExtent(INT_MAX, INT_MAX, 0)},
        {"distance of the ends", top.distanceTo(bottom), TExtent(INT_MIN, INT_MIN, 0)},
        {"extents summed", TExtent(INT_MAX, INT_MIN, 1) + TExtent(1, -1, 1), TExtent(INT_MAX, INT_MIN, 2)},
        {"back inside the range", top.moveBy(TExtent(INT_MIN, -1, 0)), TCoordinate(-1, INT_MAX - 1, 0)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
}

// A subclass's moveBy also drives operator+.
class TShiftedCoordinate : public TCoordinate
{
public:
    using TCoordinate::TCoordinate;
    // Overrides the virtual moveBy, shifting every result 100 further along x, so the test can see
    // which moveBy operator+ calls.
    TCoordinate moveBy(const TExtent& extent) const override
    {
        return TCoordinate::moveBy(extent).moveBy(TExtent(100, 0, 0));
    }
};

TEST(CoordinateTest, PlusGoesThroughMoveBy)
{
    const TShiftedCoordinate shifted(0, 0, 0);
    const TCoordinate& coordinate = shifted;
    // The call goes through a base reference. The base step gives (1, 2, 3), and the override's
    // extra 100 in x can only show up if operator+ dispatches to the virtual moveBy.
    EXPECT_EQ(coordinate + TExtent(1, 2, 3), TCoordinate(101, 2, 3));
}

TEST(CoordinateTest, WritesItsComponents)
{
    std::ostringstream standard;
    standard << TCoordinate(1, -2, 3);
    // std::ostream gets the components joined by commas with no spaces.
    EXPECT_EQ(standard.str(), "1,-2,3");

    QString debugText;
    QDebug(&debugText) << TCoordinate(1, -2, 3);
    // QDebug puts a space after each streamed item, which gives "1 , -2 , 3". trimmed() then drops
    // the space that follows the last item.
    EXPECT_EQ(debugText.trimmed(), "1 , -2 , 3");
}

}
