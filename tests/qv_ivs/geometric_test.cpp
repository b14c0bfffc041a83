/*
 * Checks the integer geometry on points, rectangles and polygons: containment, overlap, bounding
 * boxes and the validation of a region drawn on an image. Small builders turn plain ints into the
 * packed 16-bit records, and tables run each function over ordinary shapes and edge cases. The
 * functions do not share one idea of a rectangle's extent: QV_IVS_IsRectOverlap treats the right
 * and bottom edges as exclusive, while QV_IVS_OverlapRect measures between inclusive corners.
 * Output variables are preset to impossible values to show whether a call wrote them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "log_capture.h"
#include "qv_ivs_geometric.h"

using qvtest::LogCapture;

namespace {

ST_IVS_POLYGON poly(std::initializer_list<ST_IVS_POINT> pts)
{
    // The count starts at zero and doubles as the write index. The list has to fit into astPoint,
    // as nothing here limits it; tests that want a count of 11 set uiPointNum afterwards.
    ST_IVS_POLYGON p = {};
    for (ST_IVS_POINT q : pts)
        p.astPoint[p.uiPointNum++] = q;
    return p;
}

ST_IVS_POINT pt(int x, int y)
{
    // Coordinates are cut to 16 bits, so callers stay within -32768 to 32767.
    return stPoint(static_cast<int16_t>(x), static_cast<int16_t>(y));
}

ST_IVS_RECT rc(int x, int y, int w, int h)
{
    return stRect(static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                  static_cast<int16_t>(h));
}

bool same(const ST_IVS_RECT &a, const ST_IVS_RECT &b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

TEST(GeomRecords, PackedLayout)
{
    ST_IVS_POINT p = pt(0x1234, -2);
    uint32_t word;
    memcpy(&word, &p, sizeof word);
    // -2 is 0xFFFE in 16 bits and fills the high half. Changing the order or width of the members
    // would break this word.
    EXPECT_EQ(word, 0xFFFE1234u) << "x is the low half";
    ST_IVS_RECT r = rc(1, 2, 3, 4);
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.h, 4);
}

struct PtCase {
    const char *what;
    ST_IVS_POLYGON polygon;
    int x, y;
    uint32_t inside;
};

TEST(PointInPolygon, Table)
{
    const ST_IVS_POLYGON square = poly({pt(0, 0), pt(10, 0), pt(10, 10), pt(0, 10)});
    // The long edge is the line x = y and the inside lies to its left, so at y = 5 the border is
    // at x = 5: 4 is inside, 5 is on the edge and 6 is outside.
    const ST_IVS_POLYGON slanted = poly({pt(0, 0), pt(10, 10), pt(0, 10)});
    // Bottom edge with a notch whose tip (10,5) only touches the line y = 5.
    const ST_IVS_POLYGON notch = poly({pt(0, 0), pt(20, 0), pt(20, 10), pt(10, 5), pt(0, 10)});
    // Diamond: the ray y = 5 passes through the crossing vertices (0,5) and (10,5).
    const ST_IVS_POLYGON diamond = poly({pt(5, 0), pt(10, 5), pt(5, 10), pt(0, 5)});
    // A step: the boundary crosses y = 5 along the horizontal edge (10,5)-(20,5).
    const ST_IVS_POLYGON step = poly({pt(0, 0), pt(10, 0), pt(10, 5), pt(20, 5), pt(20, 10), pt(0, 10)});
    // A flat-topped notch: the run (20,5)-(10,5) only touches y = 5.
    const ST_IVS_POLYGON flat =
        poly({pt(0, 0), pt(30, 0), pt(30, 10), pt(20, 10), pt(20, 5), pt(10, 5), pt(10, 10), pt(0, 10)});
    ST_IVS_POLYGON empty = {};
    // Keeps four valid vertices and changes just the count. The point (5,5) does lie in the
    // square, so the expected 0 can come only from refusing the count.
    ST_IVS_POLYGON tooMany = square;
    tooMany.uiPointNum = 11;

    // Points on an edge or a vertex count as inside. Most of the other rows put the point level
    // with a vertex or a horizontal edge, where counting crossings is delicate: a tip that is
    // merely touched must not flip the answer, while a vertex where the boundary passes through
    // must flip it once. From (-2,5) the diamond is met at (0,5) and at (10,5), two flips, so the
    // point is outside.
    const PtCase cases[] = {
        {"square centre", square, 5, 5, 1},
        {"square right edge", square, 10, 5, 1},
        {"square right of edge", square, 11, 5, 0},
        {"square top edge", square, 5, 0, 1},
        {"square bottom edge", square, 5, 10, 1},
        {"square vertex", square, 0, 0, 1},
        {"square left outside", square, -1, 5, 0},
        {"top edge extended right", square, 15, 0, 0},
        {"top edge extended left", square, -3, 0, 0},
        {"below square", square, 5, 11, 0},
        {"slanted edge crossing at px", slanted, 5, 5, 1},
        {"left of slanted edge", slanted, 4, 5, 1},
        {"right of slanted edge", slanted, 6, 5, 0},
        {"touching vertex to the right", notch, 5, 5, 1},
        {"touching vertex to the left", notch, 15, 5, 1},
        {"below the touching vertex", notch, 10, 6, 0},
        {"through crossing vertex", diamond, 2, 5, 1},
        {"through two crossing vertices", diamond, -2, 5, 0},
        {"ray along a crossing run", step, 5, 5, 1},
        {"on the run", step, 15, 5, 1},
        {"beyond the run", step, 25, 5, 0},
        {"above the run, inside", step, 5, 4, 1},
        {"above the run, outside", step, 15, 4, 0},
        {"ray along a touching run", flat, 5, 5, 1},
        {"right of a touching run", flat, 25, 5, 1},
        {"inside the flat notch", flat, 15, 7, 0},
        {"empty polygon", empty, 0, 0, 0},
        {"count beyond the record", tooMany, 5, 5, 0},
    };
    for (const PtCase &c : cases)
        EXPECT_EQ(QV_IVS_IsPtInPolygon(&c.polygon, pt(c.x, c.y)), c.inside) << c.what;
}

TEST(PointInPolygon, LargeCoordinatesDoNotOverflow)
{
    // Coordinate differences reach 65535 here, and the product of two of them, about 4.29e9, no
    // longer fits a signed 32-bit integer. The triangle holds the points with y <= x, which puts
    // the first probe inside and the second outside.
    const ST_IVS_POLYGON big = poly({pt(-32768, -32768), pt(32767, -32768), pt(32767, 32767)});
    EXPECT_EQ(QV_IVS_IsPtInPolygon(&big, pt(32000, -32000)), 1u);
    EXPECT_EQ(QV_IVS_IsPtInPolygon(&big, pt(-32000, 32000)), 0u);
}

TEST(InAreas, AnyOfConsecutivePolygons)
{
    ST_IVS_POLYGON areas[2] = {poly({pt(0, 0), pt(10, 0), pt(10, 10), pt(0, 10)}),
                               poly({pt(100, 100), pt(200, 100), pt(150, 200)})};
    EXPECT_EQ(QV_IVS_IsInAreas(2, areas, pt(150, 150)), 1u) << "inside only the second";
    EXPECT_EQ(QV_IVS_IsInAreas(2, areas, pt(5, 5)), 1u);
    EXPECT_EQ(QV_IVS_IsInAreas(2, areas, pt(50, 50)), 0u);
    // The same point as in the first check, but with a count of 1 the second polygon is not
    // consulted.
    EXPECT_EQ(QV_IVS_IsInAreas(1, areas, pt(150, 150)), 0u);
    EXPECT_EQ(QV_IVS_IsInAreas(0, areas, pt(5, 5)), 0u);
}

TEST(RectOverlap, Table)
{
    // Right and bottom edges are exclusive. Squares at 0 and 5 with side 10 share 5 to 10 on both
    // axes, so 5 * 5 = 25, while one that starts at x = 10 shares nothing.
    struct Case {
        ST_IVS_RECT a, b;
        uint32_t overlap;
        uint32_t area;
        ST_IVS_RECT inter;
    } cases[] = {
        {rc(0, 0, 10, 10), rc(5, 5, 10, 10), 1, 25, rc(5, 5, 5, 5)},
        {rc(5, 5, 10, 10), rc(0, 0, 10, 10), 1, 25, rc(5, 5, 5, 5)},
        {rc(0, 0, 10, 10), rc(2, 3, 4, 5), 1, 20, rc(2, 3, 4, 5)},
        {rc(0, 0, 10, 10), rc(9, 9, 10, 10), 1, 1, rc(9, 9, 1, 1)},
        {rc(0, 0, 10, 10), rc(10, 0, 5, 5), 0, 0, rc(-1, -1, -1, -1)},
        {rc(0, 0, 10, 10), rc(0, 10, 10, 10), 0, 0, rc(-1, -1, -1, -1)},
        {rc(0, 0, 10, 10), rc(20, 20, 5, 5), 0, 0, rc(-1, -1, -1, -1)},
        // A rectangle without width or height shares no area, even inside another.
        {rc(0, 0, 10, 10), rc(5, 5, 0, 0), 0, 0, rc(-1, -1, -1, -1)},
        {rc(0, 0, 10, 10), rc(5, 5, 0, 3), 0, 0, rc(-1, -1, -1, -1)},
        {rc(0, 0, 30000, 30000), rc(1, 1, 30000, 30000), 1, 29999u * 29999u, rc(1, 1, 29999, 29999)},
    };
    for (const Case &c : cases) {
        // Neither preset is a valid answer. The area must be overwritten even without overlap, by
        // 0, whereas the rectangle must then keep its -1 values.
        uint32_t area = 77;
        ST_IVS_RECT inter = rc(-1, -1, -1, -1);
        EXPECT_EQ(QV_IVS_IsRectOverlap(c.a, c.b, &area, &inter), c.overlap);
        EXPECT_EQ(area, c.area);
        EXPECT_TRUE(same(inter, c.inter)) << "untouched without overlap";
        // Both outputs are optional, and leaving them out must not change the answer.
        EXPECT_EQ(QV_IVS_IsRectOverlap(c.a, c.b, nullptr, nullptr), c.overlap);
    }
}

TEST(OverlapRect, InclusiveCorners)
{
    // With inclusive corners a side of 10 runs from 0 to 9 and measures 9, so each square has area
    // 81. The ratio is the shared area over the union plus 1. Equal squares give 81 / (81 + 81 -
    // 81 + 1) = 81/82; shifted by 5 they share 4 * 4 = 16, which gives 16 / (81 + 81 - 16 + 1) =
    // 16/147. A single shared column or a 1 by 1 rectangle measures 0 and does not count as
    // overlap.
    struct Case {
        ST_IVS_RECT a, b;
        float ratio;
        uint32_t result;
    } cases[] = {
        {rc(0, 0, 10, 10), rc(0, 0, 10, 10), 81.0f / 82.0f, 1},
        {rc(0, 0, 10, 10), rc(5, 5, 10, 10), 16.0f / 147.0f, 1},
        {rc(0, 0, 10, 10), rc(9, 0, 10, 10), 0.0f, 0},   // one shared column
        {rc(0, 0, 10, 10), rc(10, 0, 10, 10), 0.0f, 0},  // touching
        {rc(0, 0, 10, 10), rc(30, 30, 5, 5), 0.0f, 0},
        {rc(0, 0, 1, 1), rc(0, 0, 1, 1), 0.0f, 0},
    };
    for (const Case &c : cases) {
        // A negative preset proves that the ratio is set to 0 when there is no overlap.
        float ratio = -1.0f;
        EXPECT_EQ(QV_IVS_OverlapRect(c.a, c.b, &ratio), c.result);
        EXPECT_FLOAT_EQ(ratio, c.ratio);
    }
}

TEST(PolygonBoundingBox, Table)
{
    // Sizes include both ends: x from 2 to 10 gives a width of 10 - 2 + 1 = 9. The expected values
    // imply a minimum that starts at 32767 and a maximum that starts at 0. An empty polygon thus
    // yields 0 - 32767 + 1 = -32766, and one with only negative coordinates yields a box that
    // reaches up to 0, with 0 + 5 + 1 = 6.
    struct Case {
        ST_IVS_POLYGON polygon;
        ST_IVS_RECT box;
    } cases[] = {
        {poly({pt(2, 3), pt(10, 1), pt(5, 8)}), rc(2, 1, 9, 8)},
        {poly({pt(0, 0), pt(640, 0), pt(640, 512), pt(0, 512)}), rc(0, 0, 641, 513)},
        {ST_IVS_POLYGON{}, rc(32767, 32767, -32766, -32766)},
        {poly({pt(-5, -5), pt(-1, -2), pt(-3, -1)}), rc(-5, -5, 6, 6)},
    };
    for (const Case &c : cases) {
        ST_IVS_RECT box = {};
        QV_IVS_GetPolygonBoundingBox(&c.polygon, &box);
        EXPECT_TRUE(same(box, c.box)) << box.x << "," << box.y << "," << box.w << "," << box.h;
    }
}

TEST(CheckPolygon, Table)
{
    // The messages print codes in decimal, and these names carry the last two hex digits:
    // 134217762 is 0x8000022.
    const std::string code22 = "error code 134217762";
    const std::string code23 = "error code 134217763";
    const std::string code24 = "error code 134217764";
    // Ten vertices are filled in and the count is raised to 11 by hand. The points also lie on one
    // line, so the row shows that the count is refused before the shape.
    ST_IVS_POLYGON eleven = poly({pt(0, 0), pt(1, 0), pt(2, 0), pt(3, 0), pt(4, 0), pt(5, 0), pt(6, 0), pt(7, 0),
                                  pt(8, 0), pt(9, 0)});
    eleven.uiPointNum = 11;
    // The limits are inclusive: for a 640 by 512 image, x = 640 and y = 512 pass, 641 and 513 do
    // not. An angle is zero when both edges at a vertex leave in the same direction, as (10,20)
    // and (20,40) do from (0,0). Opposite directions make a straight angle, which is accepted.
    struct Case {
        const char *what;
        ST_IVS_POLYGON polygon;
        uint32_t code;
        std::string message;
    } cases[] = {
        {"square", poly({pt(0, 0), pt(10, 0), pt(10, 10), pt(0, 10)}), 0, ""},
        {"concave", poly({pt(0, 0), pt(20, 0), pt(20, 10), pt(10, 5), pt(0, 10)}), 0, ""},
        {"vertex at (w, h)", poly({pt(0, 0), pt(640, 0), pt(640, 512)}), 0, ""},
        {"no vertices", ST_IVS_POLYGON{}, QV_ERR_ROI_POINT_NUM, "input roi vertex num 0 overflow, return on error: " + code24},
        {"two vertices", poly({pt(0, 0), pt(5, 5)}), QV_ERR_ROI_POINT_NUM,
         "input roi vertex num 2 overflow, return on error: " + code24},
        {"eleven vertices", eleven, QV_ERR_ROI_POINT_NUM, "input roi vertex num 11 overflow, return on error: " + code24},
        {"x beyond w", poly({pt(0, 0), pt(641, 0), pt(640, 512)}), QV_ERR_ROI_POINT_OUT,
         "input roi point [641,0] beyound input image, return on error: " + code22},
        {"negative x", poly({pt(-1, 0), pt(10, 0), pt(10, 10)}), QV_ERR_ROI_POINT_OUT,
         "input roi point [-1,0] beyound input image, return on error: " + code22},
        {"y beyond h", poly({pt(0, 0), pt(10, 0), pt(10, 513)}), QV_ERR_ROI_POINT_OUT,
         "input roi point [10,513] beyound input image, return on error: " + code22},
        {"duplicated vertex", poly({pt(0, 0), pt(10, 0), pt(10, 10), pt(0, 0)}), QV_ERR_ROI_SHAPE,
         "input roi point duplicated, return on error: " + code23},
        {"bow tie", poly({pt(0, 0), pt(10, 10), pt(10, 0), pt(0, 10)}), QV_ERR_ROI_SHAPE,
         "input roi line intersection, return on error: " + code23},
        {"vertex on a far edge", poly({pt(0, 0), pt(20, 0), pt(20, 10), pt(10, 0)}), QV_ERR_ROI_SHAPE,
         "input roi line intersection, return on error: " + code23},
        {"angle zero", poly({pt(0, 0), pt(10, 0), pt(5, 0)}), QV_ERR_ROI_SHAPE,
         "input roi angle zero, return on error: " + code23},
        {"angle zero, slanted", poly({pt(0, 0), pt(10, 20), pt(40, 40), pt(20, 40)}), QV_ERR_ROI_SHAPE,
         "input roi angle zero, return on error: " + code23},
        {"opposite directions at vertex 0", poly({pt(5, 5), pt(10, 5), pt(5, 10), pt(0, 5)}), 0, ""},
    };
    for (const Case &c : cases) {
        // A new capture for each row, so that the line count belongs to this polygon alone. Level
        // 1 lets errors through.
        LogCapture cap(1);
        EXPECT_EQ(QV_IVS_CheckPolygon(&c.polygon, 640, 512), c.code) << c.what;
        auto lines = LogCapture::all();
        if (c.message.empty()) {
            EXPECT_TRUE(lines.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find("ERR"), std::string::npos);
        const std::string &l = lines[0];
        // Comparing the tail skips the prefix, whose sequence number and line vary, and fails if
        // anything follows the message.
        EXPECT_EQ(l.substr(l.size() - c.message.size()), c.message) << c.what << ": no newline, exact text";
    }
}

} // namespace
