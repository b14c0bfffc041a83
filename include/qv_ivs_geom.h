/* Geometry records shared across the library boundary. */
#ifndef QV_IVS_GEOM_H
#define QV_IVS_GEOM_H

#include "qv_base.h"

QV_EXTERN_C_BEGIN

#define QV_IVS_POLYGON_MIN_POINTS 3
#define QV_IVS_POLYGON_MAX_POINTS 10

/* A pixel point; as a 32-bit word x is the low half. */
typedef struct {
    int16_t x;
    int16_t y;
} ST_IVS_POINT;

/* A pixel rectangle: left, top, width, height. */
typedef struct {
    int16_t x;
    int16_t y;
    int16_t w;
    int16_t h;
} ST_IVS_RECT;

/* A closed polygon: the first uiPointNum points are used (3 to 10 when valid). */
typedef struct {
    uint32_t uiPointNum;
    ST_IVS_POINT astPoint[QV_IVS_POLYGON_MAX_POINTS];
} ST_IVS_POLYGON;

QV_ABI_SIZE(ST_IVS_POINT, 4);
QV_ABI_OFFSET(ST_IVS_POINT, y, 2);
QV_ABI_SIZE(ST_IVS_RECT, 8);
QV_ABI_OFFSET(ST_IVS_RECT, y, 2);
QV_ABI_OFFSET(ST_IVS_RECT, w, 4);
QV_ABI_OFFSET(ST_IVS_RECT, h, 6);
QV_ABI_SIZE(ST_IVS_POLYGON, 44);
QV_ABI_OFFSET(ST_IVS_POLYGON, astPoint, 4);

QV_EXTERN_C_END

#endif
