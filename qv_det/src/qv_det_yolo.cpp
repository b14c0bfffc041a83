/*
 * Loads anchor sets, turns float thresholds and box extents into integer bounds, and checks a
 * model's outputs against the anchors. A decoder takes its loop limits from the anchor counts, so
 * the sets must be filled before the output check compares them with the channel's attributes.
 */
#include "qv_det_yolo.h"

#include <algorithm>

#include "qv_det_com.h"
#include "qv_ivs_log.h"

namespace {

int32_t I(uint32_t v)
{
    return static_cast<int32_t>(v);
}

} // namespace

uint32_t QV_DET_SetAnchors(ST_DET_ANCHOR *pastSet, const QvDetAnchorTable &table)
{
    uint32_t total = 0;
    for (uint32_t b = 0; b < table.blobs && b < QV_DET_MAX_BLOB; ++b) {
        ST_DET_ANCHOR &a = pastSet[b];
        a.u32Num = std::min<uint32_t>(table.perBlob[b], QV_DET_MAX_ANCHOR);
        for (uint32_t k = 0; k < a.u32Num; ++k) {
            a.afWidth[k] = table.wh[total + k][0];
            a.afHeight[k] = table.wh[total + k][1];
        }
        // Advances by the table's full count even when the set was clipped, so the next blob still
        // starts at its own pairs. With 3 anchors per blob, blob 1 reads pairs 3 to 5.
        total += table.perBlob[b];
    }
    return total;
}

int32_t QV_DET_RawAbove(float thr)
{
    // Starts just below the estimate and steps up with the same float division the planes use: 0.5
    // starts at 2046 and ends at 2049.
    double start = static_cast<double>(thr) * 4096.0 - 2.0;
    // Written negated so that a NaN threshold also ends here.
    if (!(start < 2147483000.0))
        return INT32_MAX;
    if (start < -2147483000.0)
        start = -2147483000.0;
    int32_t v = static_cast<int32_t>(start);
    while (v < INT32_MAX && !(static_cast<float>(v) / kQvDetFix > thr))
        ++v;
    return v;
}

bool QV_DET_PixelSpan(float c, float s, uint32_t px, int32_t *lo, int32_t *hi)
{
    const double size = static_cast<double>(px);
    int32_t a;
    int32_t b;
    if (!QV_DET_PixelEdge((static_cast<double>(c) - static_cast<double>(s) / 2.0) * size, &a) ||
        !QV_DET_PixelEdge((static_cast<double>(c) + static_cast<double>(s) / 2.0) * size, &b))
        return false;
    // Clamps to the frame: centre 0, size 0.5 on 1920 pixels gives -480 to 480, then [0, 480).
    const int64_t left = std::max<int64_t>(a, 0);
    const int64_t right = std::min<int64_t>(b, px);
    if (right - left <= 0)
        return false;
    *lo = static_cast<int32_t>(left);
    *hi = static_cast<int32_t>(right);
    return true;
}

bool QV_DET_BlobFits(const ST_DET_ANCHOR *pastSet, uint32_t idx, uint32_t type, uint32_t channels,
                     uint32_t planesPerAnchor)
{
    if (idx >= QV_DET_MAX_BLOB)
        return false;
    const uint32_t anchors = pastSet[idx].u32Num;
    // Without anchors there is nothing to decode, so type and channels don't matter.
    if (anchors == 0)
        return true;
    return type == 0 && uint64_t{channels} >= uint64_t{anchors} * planesPerAnchor;
}

uint32_t QV_DET_CheckOutputs(QV_MDL_CHN_HANDLE pChn, const ST_DET_ANCHOR *pastSet, uint32_t planesPerAnchor)
{
    ST_MDL_CHN_ATTR attr;
    memset(&attr, 0, sizeof attr);
    const uint32_t ret = QV_MDL_GetChnAttr(pChn, 0, &attr);
    if (ret != 0) {
        QV_LOGE("QV_MDL_GetChnAttr error");
        return ret;
    }
    // Must precede the loop, which indexes the anchor sets by output number.
    if (attr.uiOutNum > QV_DET_MAX_BLOB) {
        QV_LOGE("out blob num %d error, at most %d", I(attr.uiOutNum), QV_DET_MAX_BLOB);
        return QV_DET_ERR_VALUE;
    }
    for (uint32_t i = 0; i < attr.uiOutNum; ++i) {
        const ST_MDL_NODE_ATTR &o = attr.astOut[i];
        if (!QV_DET_BlobFits(pastSet, i, o.uiBlobType, o.uiChannels, planesPerAnchor)) {
            QV_LOGE("out blob %d type %d channels %d error, need type 0 and %d channels", I(i), I(o.uiBlobType),
                    I(o.uiChannels), I(pastSet[i].u32Num * planesPerAnchor));
            return QV_DET_ERR_VALUE;
        }
    }
    return 0;
}
