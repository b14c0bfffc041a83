// Integer geometry: points, rectangles, polygons and region tests.
#pragma once

#include <cstdint>

#include "qv_ivs_geom.h"

// Polygon validation codes.
#define QV_ERR_ROI_POINT_OUT 0x8000022u  // a vertex lies outside the image
#define QV_ERR_ROI_SHAPE 0x8000023u      // duplicated vertex, crossing edges or a zero angle
#define QV_ERR_ROI_POINT_NUM 0x8000024u  // vertex count outside 3..10

inline ST_IVS_POINT stPoint(int16_t x, int16_t y)
{
    ST_IVS_POINT p;
    p.x = x;
    p.y = y;
    return p;
}

inline ST_IVS_RECT stRect(int16_t x, int16_t y, int16_t w, int16_t h)
{
    ST_IVS_RECT r;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
}

extern "C" {
// 1 when the point is inside the polygon or on its boundary. A polygon with
// no vertices, or with more than it can hold, contains nothing.
uint32_t QV_IVS_IsPtInPolygon(const ST_IVS_POLYGON *polygon, ST_IVS_POINT point);
// 1 when the point lies in at least one of num consecutive polygons.
uint32_t QV_IVS_IsInAreas(uint32_t num, const ST_IVS_POLYGON *areas, ST_IVS_POINT point);
// 1 when the rectangles share a positive area; then writes the area and the
// intersection where the pointers are set. Otherwise writes 0 to area.
uint32_t QV_IVS_IsRectOverlap(ST_IVS_RECT r1, ST_IVS_RECT r2, uint32_t *area, ST_IVS_RECT *rect);
// Intersection over union with inclusive corners; 1 when it is above 0.
uint32_t QV_IVS_OverlapRect(ST_IVS_RECT r1, ST_IVS_RECT r2, float *ratio);
// Smallest rectangle holding every vertex, with inclusive size.
void QV_IVS_GetPolygonBoundingBox(const ST_IVS_POLYGON *polygon, ST_IVS_RECT *rect);
// Validates a caller's polygon against a w x h image: 0 or a QV_ERR_ROI_* code.
uint32_t QV_IVS_CheckPolygon(const ST_IVS_POLYGON *polygon, int32_t w, int32_t h);
}
