/*
 * Box arithmetic on plain numbers: overlap ratios of centre-format boxes, a score order for qsort,
 * rescaling of corner rectangles and conversion of coordinates to whole pixels. Both overlap
 * functions take their intersection from the same edge helpers. Records and rectangles come in as
 * untyped memory and are read by word position, so their layout is a contract with the callers. No
 * state is kept between calls.
 */
#include "qv_det_com.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "qv_ivs_log.h"

namespace {

// Edges of a centre-format box: c - s/2 and c + s/2, each one fused multiply-add.
inline float low_edge(float c, float s)
{
    return fmaf(-0.5f, s, c);
}

inline float high_edge(float c, float s)
{
    return fmaf(0.5f, s, c);
}

inline float min_f(float a, float b)
{
    return a < b ? a : b;
}

inline float max_f(float a, float b)
{
    return a > b ? a : b;
}

// Not clamped: the result is zero or negative when the spans do not meet. Centres 0.5 and 0.6,
// both of size 0.2, give min(0.6, 0.7) - max(0.4, 0.5) = 0.1.
inline float overlap_len(float c1, float s1, float c2, float s2)
{
    return min_f(high_edge(c1, s1), high_edge(c2, s2)) - max_f(low_edge(c1, s1), low_edge(c2, s2));
}

// Truncation toward zero that saturates at the i32 range and gives 0 for NaN,
// as the target's conversion does.
inline int32_t trunc_i32(float v)
{
    if (std::isnan(v))
        return 0;
    // INT32_MAX has no exact float, so the test uses 2^31; a cast of a value outside the range
    // would be undefined.
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

constexpr size_t kScoreOffset = 4 * sizeof(int32_t);

inline float score_of(const void *record)
{
    float s;
    memcpy(&s, static_cast<const unsigned char *>(record) + kScoreOffset, sizeof s);
    return s;
}

} // namespace

float QV_BboxIOU(float cx1, float cy1, float w1, float h1, float cx2, float cy2, float w2, float h2)
{
    const float iw = overlap_len(cx1, w1, cx2, w2);
    const float ih = overlap_len(cy1, h1, cy2, h2);
    const float inter = iw * ih;
    const float uni = fmaf(w1, h1, w2 * h2) - inter;
    // Both lengths are tested because two negative ones multiply to a positive area. The negated
    // comparison also turns a NaN union into 0.
    if (iw <= 0.0f || ih <= 0.0f || !(uni > 0.0f))
        return 0.0f;
    return inter / uni;
}

float QV_BboxIOUExt(float cx1, float cy1, float w1, float h1, float cx2, float cy2, float w2, float h2,
                    int32_t mode)
{
    const float iw = overlap_len(cx1, w1, cx2, w2);
    const float ih = overlap_len(cy1, h1, cy2, h2);
    if (iw <= 0.0f || ih <= 0.0f)
        return 0.0f;
    const float area1 = w1 * h1;
    const float area2 = w2 * h2;
    float denom;
    switch (mode) {
    case QV_BBOX_IOU_AREA1:
        denom = area1;
        break;
    case QV_BBOX_IOU_AREA2:
        denom = area2;
        break;
    case QV_BBOX_IOU_AREA_MIN:
        denom = area1 <= area2 ? area1 : area2;
        break;
    default:
        denom = area1 + area2 - iw * ih;
        break;
    }
    if (!(denom > 0.0f))
        return 0.0f;
    return iw * ih / denom;
}

int32_t QV_ResultComparator(const void *a, const void *b)
{
    // A NaN difference fails both tests below and so counts as equal.
    const float d = score_of(a) - score_of(b);
    if (d < 0.0f)
        return 1;
    if (d > 0.0f)
        return -1;
    return 0;
}

void QV_RectTransform(void *rect, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight)
{
    if (rect == nullptr)
        return;
    if (srcWidth == 0) {
        QV_LOGE("src_width is Zero");
        return;
    }
    if (srcHeight == 0) {
        QV_LOGE("srcHeight is Zero");
        return;
    }
    const float sx = static_cast<float>(dstWidth) / static_cast<float>(srcWidth);
    const float sy = static_cast<float>(dstHeight) / static_cast<float>(srcHeight);
    int32_t c[4];
    // Working on a copy means rect needs no particular alignment. From width 1920 to 1280, a left
    // edge of 100 becomes 66.67 and is stored as 66.
    memcpy(c, rect, sizeof c);
    c[0] = trunc_i32(static_cast<float>(c[0]) * sx);
    c[1] = trunc_i32(static_cast<float>(c[1]) * sy);
    c[2] = trunc_i32(static_cast<float>(c[2]) * sx);
    c[3] = trunc_i32(static_cast<float>(c[3]) * sy);
    memcpy(rect, c, sizeof c);
}

bool QV_DET_PixelEdge(double v, int32_t *out)
{
    if (std::isnan(v))
        return false;
    if (v >= 2147483647.0)
        *out = INT32_MAX;
    else if (v <= -2147483648.0)
        *out = INT32_MIN;
    else
        *out = static_cast<int32_t>(v);
    return true;
}
