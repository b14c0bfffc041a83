// Box geometry shared by the detectors and their users.
#pragma once

#include <cstdint>

// Overlap of two centre-format boxes (cx, cy, w, h) over their union.
float QV_BboxIOU(float cx1, float cy1, float w1, float h1, float cx2, float cy2, float w2, float h2);

// Denominator modes of QV_BboxIOUExt; any other value divides by the union.
#define QV_BBOX_IOU_AREA1 1
#define QV_BBOX_IOU_AREA2 2
#define QV_BBOX_IOU_AREA_MIN 3

// Overlap of two centre-format boxes over the denominator chosen by mode.
float QV_BboxIOUExt(float cx1, float cy1, float w1, float h1, float cx2, float cy2, float w2, float h2,
                    int32_t mode);

// qsort order, highest score first, of records whose fifth 32-bit word is an
// f32 score (the detector boxes).
int32_t QV_ResultComparator(const void *a, const void *b);

// Scales in place the pixel rectangle held in the first four 32-bit words of
// rect (left, top, right, bottom) from srcWidth x srcHeight to
// dstWidth x dstHeight, truncating toward zero.
void QV_RectTransform(void *rect, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);

// Pixel edge of a box from its coordinate in pixels: truncated toward zero and
// saturated to the i32 range; false for NaN, which the caller drops.
bool QV_DET_PixelEdge(double v, int32_t *out);
