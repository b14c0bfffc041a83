// Caller polygons and rectangles (region settings, frame regions) through the
// geometry: no out-of-bounds access, and the answers agree with each other.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv_ivs_geometric.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ST_IVS_POLYGON polygon = {};
    ST_IVS_POINT point = {};
    ST_IVS_RECT r[2] = {};
    uint16_t wh[2] = {};
    const size_t need = sizeof polygon + sizeof point + sizeof r + sizeof wh;
    if (size < need)
        return 0;
    memcpy(&polygon, data, sizeof polygon);
    data += sizeof polygon;
    memcpy(&point, data, sizeof point);
    data += sizeof point;
    memcpy(r, data, sizeof r);
    data += sizeof r;
    memcpy(wh, data, sizeof wh);

    uint32_t inside = QV_IVS_IsPtInPolygon(&polygon, point);
    ST_IVS_RECT box;
    QV_IVS_GetPolygonBoundingBox(&polygon, &box);
    if (QV_IVS_CheckPolygon(&polygon, wh[0], wh[1]) == 0) {
        // A valid polygon holds its own vertices, and what it holds lies in its box.
        for (uint32_t k = 0; k < polygon.uiPointNum; ++k) {
            if (QV_IVS_IsPtInPolygon(&polygon, polygon.astPoint[k]) != 1)
                abort();
        }
        // (a box 32768 wide does not fit the record)
        if (inside != 0 && box.w > 0 && box.h > 0 && (point.x < box.x || point.y < box.y || point.x >= box.x + box.w ||
                            point.y >= box.y + box.h))
            abort();
    }
    if (QV_IVS_IsInAreas(1, &polygon, point) != inside)
        abort();

    uint32_t a1 = 0, a2 = 0;
    ST_IVS_RECT i1 = {}, i2 = {};
    if (QV_IVS_IsRectOverlap(r[0], r[1], &a1, &i1) != QV_IVS_IsRectOverlap(r[1], r[0], &a2, &i2) || a1 != a2)
        abort();
    float f1 = 0.0f, f2 = 0.0f;
    if (QV_IVS_OverlapRect(r[0], r[1], &f1) != QV_IVS_OverlapRect(r[1], r[0], &f2))
        abort();
    return 0;
}
