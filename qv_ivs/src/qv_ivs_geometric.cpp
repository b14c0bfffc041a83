/*
 * Answers questions about points, rectangles and polygons in integer coordinates, turning to float
 * or double for ratios, ray crossings and the angle test. Polygon checks rest on two small tools:
 * the sign of a cross product, which tells the side of a line, and a bounding-box test for points
 * on that line. The functions keep no state. The point and bounding-box queries treat an oversized
 * vertex count as an empty polygon, whereas validation rejects it with a code, so a caller's
 * polygon should be validated before it is used.
 */
#include "qv_ivs_geometric.h"

#include <cmath>

#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

namespace {

inline int32_t min_i(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

inline int32_t max_i(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

inline bool same_point(ST_IVS_POINT a, ST_IVS_POINT b)
{
    return a.x == b.x && a.y == b.y;
}

// Vertices a polygon record really holds: none when its count is beyond the record.
inline uint32_t used_points(const ST_IVS_POLYGON *polygon)
{
    return polygon->uiPointNum <= QV_IVS_POLYGON_MAX_POINTS ? polygon->uiPointNum : 0u;
}

// Cross product of (a - o) and (b - o); its sign tells the turn o -> a -> b.
inline int64_t orientation(ST_IVS_POINT o, ST_IVS_POINT a, ST_IVS_POINT b)
{
    // The products are formed in 64 bits because differences of 16-bit coordinates can reach
    // 65535, and the product of two such values does not fit in 32 bits.
    int64_t ax = a.x - o.x;
    int64_t ay = a.y - o.y;
    int64_t bx = b.x - o.x;
    int64_t by = b.y - o.y;
    return ax * by - ay * bx;
}

// p lies within the bounding box of segment a-b, ends included.
inline bool within_box(ST_IVS_POINT a, ST_IVS_POINT b, ST_IVS_POINT p)
{
    return p.x >= min_i(a.x, b.x) && p.x <= max_i(a.x, b.x) && p.y >= min_i(a.y, b.y) && p.y <= max_i(a.y, b.y);
}

// Comparing signs avoids multiplying two large products, and a zero on either side counts as not
// opposite.
inline bool opposite(int64_t d1, int64_t d2)
{
    return (d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0);
}

// Two segments cross when each one's ends lie on different sides of the other. For (0,0)-(4,4) and
// (0,4)-(4,0) the values are -16, 16 and 16, -16, so they meet.
bool segments_meet(ST_IVS_POINT a1, ST_IVS_POINT a2, ST_IVS_POINT b1, ST_IVS_POINT b2)
{
    int64_t d1 = orientation(b1, b2, a1);
    int64_t d2 = orientation(b1, b2, a2);
    int64_t d3 = orientation(a1, a2, b1);
    int64_t d4 = orientation(a1, a2, b2);
    if (opposite(d1, d2) && opposite(d3, d4))
        return true;
    // A zero means that the end lies on the other segment's line, and the box test then tells
    // whether it lies on the segment itself. This covers touching ends and collinear overlaps.
    return (d1 == 0 && within_box(b1, b2, a1)) || (d2 == 0 && within_box(b1, b2, a2)) ||
           (d3 == 0 && within_box(a1, a2, b1)) || (d4 == 0 && within_box(a1, a2, b2));
}

} // namespace

extern "C" {

uint32_t QV_IVS_IsPtInPolygon(const ST_IVS_POLYGON *polygon, ST_IVS_POINT point)
{
    if (polygon == nullptr)
        return 0;
    uint32_t n = used_points(polygon);
    if (n == 0)
        return 0;
    const ST_IVS_POINT *v = polygon->astPoint;
    const int32_t px = point.x;
    const int32_t py = point.y;
    // Vertices are settled first, since the strict comparisons in the edge loop would not
    // recognise a point that equals a vertex.
    for (uint32_t k = 0; k < n; ++k) {
        if (same_point(v[k], point))
            return 1;
    }

    // Horizontal ray from the point to the right; count the boundary crossings.
    uint32_t parity = 0;
    // j trails i by one and starts at the last vertex, so the closing edge is included.
    for (uint32_t i = 0, j = n - 1; i < n; j = i++) {
        const int32_t xi = v[i].x;
        const int32_t yi = v[i].y;
        const int32_t xj = v[j].x;
        const int32_t yj = v[j].y;
        if ((yi > py && yj < py) || (yi < py && yj > py)) {
            // With both ends left of the point, the edge cannot cross the ray.
            if (px > xi && px > xj)
                continue;
            int64_t prod = static_cast<int64_t>(xj - xi) * static_cast<int64_t>(py - yi);
            // For the edge (0,0)-(10,10), the point (3,5) gives a crossing at x = 5, right of the
            // point, and flips the parity. The point (5,5) gives equality and lies on the
            // boundary.
            float cross = static_cast<float>(xi) + static_cast<float>(prod) / static_cast<float>(yj - yi);
            if (cross == static_cast<float>(px))
                return 1;
            if (cross > static_cast<float>(px))
                parity ^= 1u;
        } else if (yi == py && yj == py) {
            // A horizontal edge level with the point counts only when it contains the point;
            // otherwise its neighbours decide the parity.
            if ((px > xi && px < xj) || (px < xi && px > xj))
                return 1;
        } else if (yi == py || yj == py) {
            // One end on the ray's line: that end counts as lying below the
            // line. A boundary that crosses the line at a vertex, or along a
            // horizontal run, then flips the parity once; one that only touches
            // it flips twice or not at all.
            const int32_t xOn = yi == py ? xi : xj;
            const int32_t yOff = yi == py ? yj : yi;
            // In the triangle (0,0), (10,5), (0,10) with the point (2,5), the edge from the vertex
            // (10,5) up to (0,0) flips the parity and the one to (0,10) does not, so the point is
            // inside.
            if (yOff < py && xOn > px)
                parity ^= 1u;
        }
    }
    return parity;
}

uint32_t QV_IVS_IsInAreas(uint32_t num, const ST_IVS_POLYGON *areas, ST_IVS_POINT point)
{
    if (areas == nullptr)
        return 0;
    for (uint32_t k = 0; k < num; ++k) {
        if (QV_IVS_IsPtInPolygon(&areas[k], point) != 0)
            return 1;
    }
    return 0;
}

uint32_t QV_IVS_IsRectOverlap(ST_IVS_RECT r1, ST_IVS_RECT r2, uint32_t *area, ST_IVS_RECT *rect)
{
    // Doubled centres avoid halving odd sizes. Rectangles of width 10 at x = 0 and x = 5 give dx =
    // 10, below 20, and share 5 columns; at x = 10 dx is 20 and they only touch.
    const int32_t dx = (2 * r2.x + r2.w) - (2 * r1.x + r1.w);
    const int32_t dy = (2 * r2.y + r2.h) - (2 * r1.y + r1.h);
    bool overlap = std::abs(dx) < r1.w + r2.w && std::abs(dy) < r1.h + r2.h;
    int32_t ox = max_i(r1.x, r2.x);
    int32_t oy = max_i(r1.y, r2.y);
    int32_t ow = min_i(r1.x + r1.w, r2.x + r2.w) - ox;
    int32_t oh = min_i(r1.y + r1.h, r2.y + r2.h) - oy;
    // A rectangle without size shares no area even when its centre lies inside.
    if (!overlap || ow <= 0 || oh <= 0) {
        // The rect output is left unwritten in this case, so the caller must look at the return
        // value first.
        if (area != nullptr)
            *area = 0;
        return 0;
    }
    if (area != nullptr)
        *area = static_cast<uint32_t>(ow) * static_cast<uint32_t>(oh);
    if (rect != nullptr)
        *rect = stRect(static_cast<int16_t>(ox), static_cast<int16_t>(oy), static_cast<int16_t>(ow),
                       static_cast<int16_t>(oh));
    return 1;
}

uint32_t QV_IVS_OverlapRect(ST_IVS_RECT r1, ST_IVS_RECT r2, float *ratio)
{
    float value = 0.0f;
    uint32_t result = 0;
    const int32_t right1 = r1.x + r1.w - 1;
    const int32_t right2 = r2.x + r2.w - 1;
    const int32_t bottom1 = r1.y + r1.h - 1;
    const int32_t bottom2 = r2.y + r2.h - 1;
    // Extents run from first to last pixel, so a width of 11 counts as 10. Two 11 x 11 rectangles
    // shifted by 5 in x share 5 x 10 = 50, and the ratio is 50 / 151, about 0.33.
    const int32_t iw = min_i(right1, right2) - max_i(r1.x, r2.x);
    const int32_t ih = min_i(bottom1, bottom2) - max_i(r1.y, r2.y);
    if (iw >= 0 && ih >= 0) {
        float inter = static_cast<float>(iw) * static_cast<float>(ih);
        int64_t areas = static_cast<int64_t>(r1.w - 1) * (r1.h - 1) + static_cast<int64_t>(r2.w - 1) * (r2.h - 1);
        // The added 1 keeps the divisor at 1 for two single-pixel rectangles, whose areas are 0.
        // It also holds identical rectangles just below a ratio of 1: 100 / 101 for 11 x 11.
        float uni = static_cast<float>(areas) - inter + 1.0f;
        if (std::fabs(uni) >= 1e-5f) {
            value = inter / uni;
            result = value > 0.0f ? 1u : 0u;
        }
    }
    if (ratio != nullptr)
        *ratio = value;
    return result;
}

void QV_IVS_GetPolygonBoundingBox(const ST_IVS_POLYGON *polygon, ST_IVS_RECT *rect)
{
    if (polygon == nullptr || rect == nullptr)
        return;
    // The start values suit coordinates from 0 to 32767. The 1 added to the size below counts both
    // end pixels, so x from 2 to 8 gives a width of 7.
    int32_t minX = 32767;
    int32_t minY = 32767;
    int32_t maxX = 0;
    int32_t maxY = 0;
    uint32_t n = used_points(polygon);
    for (uint32_t k = 0; k < n; ++k) {
        minX = min_i(minX, polygon->astPoint[k].x);
        minY = min_i(minY, polygon->astPoint[k].y);
        maxX = max_i(maxX, polygon->astPoint[k].x);
        maxY = max_i(maxY, polygon->astPoint[k].y);
    }
    *rect = stRect(static_cast<int16_t>(minX), static_cast<int16_t>(minY), static_cast<int16_t>(maxX + 1 - minX),
                   static_cast<int16_t>(maxY + 1 - minY));
}

uint32_t QV_IVS_CheckPolygon(const ST_IVS_POLYGON *polygon, int32_t w, int32_t h)
{
    if (polygon == nullptr) {
        QV_LOGE("pstPolygon is null");
        return QV_ERR_NULL_PTR;
    }
    const uint32_t n = polygon->uiPointNum;
    // The count is checked first because the loops below index the vertex array with it.
    if (n < QV_IVS_POLYGON_MIN_POINTS || n > QV_IVS_POLYGON_MAX_POINTS) {
        QV_LOGE("input roi vertex num %d overflow, return on error: error code %d", static_cast<int32_t>(n),
                static_cast<int32_t>(QV_ERR_ROI_POINT_NUM));
        return QV_ERR_ROI_POINT_NUM;
    }
    const ST_IVS_POINT *v = polygon->astPoint;
    for (uint32_t k = 0; k < n; ++k) {
        // The far border is allowed: x may equal w and y may equal h.
        if (v[k].x < 0 || v[k].x > w || v[k].y < 0 || v[k].y > h) {
            QV_LOGE("input roi point [%d,%d] beyound input image, return on error: error code %d", v[k].x, v[k].y,
                    static_cast<int32_t>(QV_ERR_ROI_POINT_OUT));
            return QV_ERR_ROI_POINT_OUT;
        }
    }
    for (uint32_t i = 0; i + 1 < n; ++i) {
        // Each pair of vertices also stands for the pair of edges that start there. The modulo
        // closes the polygon from the last vertex back to the first.
        for (uint32_t j = i + 1; j < n; ++j) {
            if (same_point(v[i], v[j])) {
                QV_LOGE("input roi point duplicated, return on error: error code %d",
                        static_cast<int32_t>(QV_ERR_ROI_SHAPE));
                return QV_ERR_ROI_SHAPE;
            }
            const ST_IVS_POINT aFar = v[i + 1];
            const ST_IVS_POINT bFar = v[(j + 1) % n];
            // Neighbouring edges always meet at their common vertex, so pairs sharing an end are
            // excused. The bow-tie (0,0), (4,4), (4,0), (0,4) fails at i = 0, j = 2, where the
            // edges share no end.
            if (segments_meet(v[i], aFar, v[j], bFar) && !same_point(v[i], bFar) && !same_point(v[j], aFar) &&
                !same_point(aFar, bFar)) {
                QV_LOGE("input roi line intersection, return on error: error code %d",
                        static_cast<int32_t>(QV_ERR_ROI_SHAPE));
                return QV_ERR_ROI_SHAPE;
            }
            if (i == 0 && j == n - 1) {
                const double ux = v[j].x - v[0].x;
                const double uy = v[j].y - v[0].y;
                const double vx = v[1].x - v[0].x;
                const double vy = v[1].y - v[0].y;
                const double dot = ux * vx + uy * vy;
                // Equality means that the two edges at the first vertex are parallel, and a
                // positive dot product that they point the same way. With neighbours (4,0) and
                // (2,0) of (0,0), dot is 8 and 64 equals 4 * 16, so the polygon is rejected.
                if (dot > 0.0 && dot * dot == (ux * ux + uy * uy) * (vx * vx + vy * vy)) {
                    QV_LOGE("input roi angle zero, return on error: error code %d",
                            static_cast<int32_t>(QV_ERR_ROI_SHAPE));
                    return QV_ERR_ROI_SHAPE;
                }
            }
        }
    }
    return 0;
}

} // extern "C"
