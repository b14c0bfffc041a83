/*
 * Turns the raw fixed-point output planes of two plate detectors into boxes whose centre and size
 * are fractions of the detector input, then prepares such boxes for cropping. The per-vehicle path
 * ranks cells by raw objectness, decodes the ones it holds and, with bMulti set, suppresses
 * overlaps; the full-frame path appends to a record the caller has already initialised and sorts
 * it by confidence. Widening and clustering rewrite a record in place. Both suppressions compare a
 * box with later ones, so they need the strongest box first. Rectangle restriction and cropping
 * work on pixels and share no state with the decoders.
 */
#include "qv_rec_lpr_com.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_kera_comm.h"
#include "qv_opx_alg.h"

namespace
{

constexpr float kFix = 4096.0f; // one in the network's fixed point
// Capacity of a record's arrays; counts taken from callers or records are clamped to it before
// they index anything.
constexpr uint32_t kMaxBox = QV_REC_LPD_MAX_BOX;
constexpr float kLpdOverlap = 0.4f;
// A fraction of the detector input: on a 960 pixel side it is about 2.2 pixels.
constexpr float kMinSize = 0.0023f;
// Largest float below 1: s / (1 - s) stays finite (about 1.68e7) for a
// saturated size output.
constexpr float kBelowOne = 0x1.fffffep-1f;
// Offsets inside an anchor's group of six planes: the objectness of anchor 2 is plane 2 x 6 + 4 =
// 16. The sixth plane of a group is not read by the decoders.
constexpr uint32_t kPlaneX = 0;
constexpr uint32_t kPlaneY = 1;
constexpr uint32_t kPlaneW = 2;
constexpr uint32_t kPlaneH = 3;
constexpr uint32_t kPlaneObj = 4;

// Per-vehicle anchors in grid cells, (width, height).
const float kCarAnchors[QV_REC_LPD_ANCHORS][2] = {
    {0.54f, 0.21f}, {0.54f, 0.36f}, {1.08f, 0.42f}, {1.08f, 0.72f}, {2.2f, 0.84f}, {2.2f, 1.47f},
    {3.42f, 1.32f}, {3.42f, 2.28f}, {6.63f, 2.55f}, {9.0f, 3.0f},   {4.1f, 4.0f},  {2.8f, 2.7f},
};
// A candidate's uiAnchor picks both the row here and the plane group in the blob, so the order of
// the rows has to match the network's output.
const float kMotoAnchors[QV_REC_LPD_ANCHORS][2] = {
    {0.54f, 0.36f}, {1.08f, 0.72f}, {1.5f, 1.5f},  {2.2f, 1.47f}, {2.2f, 2.0f},   {2.8f, 2.8f},
    {3.42f, 2.2f},  {4.1f, 2.54f},  {4.1f, 2.24f}, {5.22f, 3.3f}, {6.63f, 4.22f}, {9.0f, 5.7f},
};
// Full-frame anchors in network input pixels.
const float kFullAnchors[QV_REC_LPD_FULL_ANCHORS][2] = {
    {17.0f, 5.0f},   {31.0f, 9.0f},   {48.0f, 15.0f},   {61.0f, 33.0f},  {72.0f, 18.0f},
    {92.0f, 24.0f},  {94.0f, 50.0f},  {117.0f, 29.0f},  {135.0f, 73.0f}, {136.0f, 36.0f},
    {153.0f, 49.0f}, {169.0f, 40.0f}, {184.0f, 101.0f}, {194.0f, 62.0f}, {194.0f, 48.0f},
};

// For the %d conversions of the log calls; values above INT32_MAX print as negative numbers.
int32_t I(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// Item n of an s32 blob: plane p, row y at the item's start + (p x height + y) x stride.
struct Planes {
    // Points into the blob's own memory, so the view must not outlive the blob.
    const uint8_t *base;
    uint64_t planeBytes;
    uint32_t stride;

    // Starting each product with a 64-bit factor keeps large blobs from wrapping. With 72
    // channels, stride 64 and height 10, item 1 begins 72 x 64 x 10 = 46080 bytes after item 0.
    Planes(const ST_MDL_BLOB &blob, uint32_t n)
        : base(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(blob.u64VirAddr)) +
               uint64_t{n} * blob.uiChannels * blob.uiStride * blob.uiHeight),
          planeBytes(uint64_t{blob.uiStride} * blob.uiHeight), stride(blob.uiStride)
    {
    }
    // Has no bounds check: callers keep plane and y inside the counts that blob_readable has
    // accepted.
    const uint8_t *row(uint32_t plane, uint32_t y) const
    {
        return base + plane * planeBytes + uint64_t{y} * stride;
    }
    int32_t at(uint32_t plane, uint32_t y, uint32_t x) const
    {
        // Copying the four bytes instead of casting the pointer keeps the read valid whatever the
        // alignment of the address.
        int32_t v;
        memcpy(&v, row(plane, y) + uint64_t{x} * 4, sizeof v);
        return v;
    }
};

// Whether the blob has data, a grid and the planes of every anchor.
bool blob_readable(const ST_MDL_BLOB &blob, uint32_t anchors, const char *who)
{
    // 72 planes for the 12 per-vehicle anchors, 90 for the 15 full-frame ones; a blob with more is
    // accepted. The row size is compared in 64 bits, so a huge width cannot wrap to a small one.
    const uint32_t need = anchors * QV_REC_LPD_PLANES;
    if (blob.u64VirAddr != 0 && blob.uiChannels >= need && blob.uiWidth != 0 && blob.uiHeight != 0 &&
        uint64_t{blob.uiStride} >= uint64_t{blob.uiWidth} * 4)
        return true;
    QV_LOGE("%s: blob %dx%d stride %d channels %d (need %d) data 0x%llx unreadable, no boxes", who,
            I(blob.uiWidth), I(blob.uiHeight), I(blob.uiStride), I(blob.uiChannels), I(need),
            static_cast<unsigned long long>(blob.u64VirAddr));
    return false;
}

// Raw 0 gives 0.5 and raw 4096 gives about 0.731. Extreme inputs saturate to 0 or 1, because the
// exponential becomes infinite or zero.
float sigmoid(int32_t v)
{
    return 1.0f / (1.0f + std::exp(-(static_cast<float>(v) / kFix)));
}

// log(t / (1 - t)) in Q12, truncated toward zero; 1 and above (or not a
// number) lets no cell pass, 0 and below every cell above INT32_MIN.
int32_t q12_logit(float thr)
{
    // The negated comparison is what catches a NaN threshold, since every ordered comparison with
    // NaN is false.
    if (!(thr < 1.0f))
        return INT32_MAX;
    if (!(thr > 0.0f))
        return INT32_MIN;
    // The sigmoid rises with its input, so comparing raw values with this limit selects the same
    // cells without an exponential for each. A threshold of 0.5 gives 0; 0.9 gives ln 9 x 4096 =
    // 8999.8, stored as 8999.
    const double t = static_cast<double>(thr);
    const double v = std::log(t / (1.0 - t)) * 4096.0;
    return static_cast<int32_t>(std::min(std::max(v, -2147483648.0), 2147483647.0));
}

// Intersection over union of two centre-format boxes; 0 without an intersection.
float box_overlap(const float *a, const float *b)
{
    // Boxes centred at (0.5, 0.5) and (0.6, 0.5), both 0.2 x 0.2, share 0.1 x 0.2 = 0.02 of a
    // union of 0.06. The result of 0.33 is below the 0.4 limit, so lpd_suppress would keep both.
    const float left = std::max(a[0] - a[2] / 2.0f, b[0] - b[2] / 2.0f);
    const float right = std::min(a[0] + a[2] / 2.0f, b[0] + b[2] / 2.0f);
    const float top = std::max(a[1] - a[3] / 2.0f, b[1] - b[3] / 2.0f);
    const float bottom = std::min(a[1] + a[3] / 2.0f, b[1] + b[3] / 2.0f);
    const float iw = right - left;
    const float ih = bottom - top;
    // Written as negations so that NaN edges count as no intersection; boxes that merely touch go
    // on and yield 0.
    if (!(iw >= 0.0f) || !(ih >= 0.0f))
        return 0.0f;
    const float inter = iw * ih;
    const float uni = a[2] * a[3] + b[2] * b[3] - inter;
    // Two boxes of zero area have a zero union, which must not become a divisor.
    return uni > 0.0f ? inter / uni : 0.0f;
}

void copy_box(float *dst, const float *src)
{
    for (int k = 0; k < 4; ++k)
        dst[k] = src[k];
}

// Follows the loop nesting of lpd_candidates: anchor, then row, then column. No two candidates
// share all three, so a tie in objectness is always settled.
bool scanned_before(const QV_REC_LPD_CAND &a, const QV_REC_LPD_CAND &b)
{
    if (a.uiAnchor != b.uiAnchor)
        return a.uiAnchor < b.uiAnchor;
    if (a.uiRow != b.uiRow)
        return a.uiRow < b.uiRow;
    return a.uiCol < b.uiCol;
}

// Higher objectness first, equal objectness in scan order.
bool ranks_before(const QV_REC_LPD_CAND &a, const QV_REC_LPD_CAND &b)
{
    const int32_t c = QV_REC_LpdComp(&a, &b);
    return c != 0 ? c < 0 : scanned_before(a, b);
}

// Index of the entry that ranks behind the rest, found by a linear pass. For n of 0 or 1 the loop
// does not run and the index is 0.
uint32_t last_ranked(const QV_REC_LPD_CAND *cand, uint32_t n)
{
    uint32_t w = 0;
    for (uint32_t i = 1; i < n; ++i) {
        if (ranks_before(cand[w], cand[i]))
            w = i;
    }
    return w;
}

// The best k cells above t, in output order; returns their number.
uint32_t lpd_candidates(const Planes &img, const ST_MDL_BLOB &blob, int32_t t, uint32_t k,
                        QV_REC_LPD_CAND *cand)
{
    // Needs k of at least 1, because a full list is compared with its weakest entry; the caller
    // returns early when no boxes are wanted. The index weak has a meaning only once held has
    // reached k.
    uint32_t held = 0;
    uint32_t weak = 0;
    for (uint32_t a = 0; a < QV_REC_LPD_ANCHORS; ++a) {
        for (uint32_t r = 0; r < blob.uiHeight; ++r) {
            const uint8_t *row = img.row(a * QV_REC_LPD_PLANES + kPlaneObj, r);
            for (uint32_t c = 0; c < blob.uiWidth; ++c) {
                int32_t v;
                memcpy(&v, row + uint64_t{c} * 4, sizeof v);
                // A cell exactly at the limit is dropped, which is how a limit of INT32_MAX lets
                // nothing pass.
                if (v <= t)
                    continue;
                // The first k passing cells are taken unconditionally. With k = 2 and raw values
                // 5, 9, 7, the list fills with 5 and 9, then 7 replaces 5 and becomes the weakest
                // itself.
                if (held < k) {
                    cand[held++] = {a, c, r, v};
                    if (held == k)
                        weak = last_ranked(cand, held);
                } else if (v > cand[weak].iObj) {
                    // Strictly greater is enough: a cell of equal objectness comes later in the
                    // scan and therefore ranks behind the one already held.
                    cand[weak] = {a, c, r, v};
                    weak = last_ranked(cand, held);
                }
            }
        }
    }
    // Replacement leaves the slots in no useful order, so an insertion sort restores the ranking
    // that lpd_suppress and the callers' output depend on.
    for (uint32_t i = 1; i < held; ++i) {
        const QV_REC_LPD_CAND c = cand[i];
        uint32_t j = i;
        for (; j > 0 && ranks_before(c, cand[j - 1]); --j)
            cand[j] = cand[j - 1];
        cand[j] = c;
    }
    return held;
}

// Writes the boxes, confidences and count of one record and leaves clusterId alone. The
// candidates' order carries over to the record.
void lpd_decode(QV_REC_LPD_INFO *info, const Planes &img, const ST_MDL_BLOB &blob, const float (*anchors)[2],
                const QV_REC_LPD_CAND *cand, uint32_t n)
{
    const float gw = static_cast<float>(blob.uiWidth);
    const float gh = static_cast<float>(blob.uiHeight);
    for (uint32_t i = 0; i < n; ++i) {
        const QV_REC_LPD_CAND &c = cand[i];
        const uint32_t p = c.uiAnchor * QV_REC_LPD_PLANES;
        float *box = info->box[i];
        // The sigmoid places the centre within its cell, then the cell index is added: raw 0 in
        // column 7 of a 15 column grid gives (0.5 + 7) / 15 = 0.5.
        box[0] = (sigmoid(img.at(p + kPlaneX, c.uiRow, c.uiCol)) + static_cast<float>(c.uiCol)) / gw;
        box[1] = (sigmoid(img.at(p + kPlaneY, c.uiRow, c.uiCol)) + static_cast<float>(c.uiRow)) / gh;
        // The anchor is in grid cells and scales by an exponential: raw 0 with a width of 2.2 on
        // 15 columns gives 2.2 / 15 = 0.147. Nothing is clipped here, so a box may reach past the
        // frame; QV_REC_LpdExpendBoxes clips its edges.
        box[2] = anchors[c.uiAnchor][0] *
                 std::exp(static_cast<float>(img.at(p + kPlaneW, c.uiRow, c.uiCol)) / kFix) / gw;
        box[3] = anchors[c.uiAnchor][1] *
                 std::exp(static_cast<float>(img.at(p + kPlaneH, c.uiRow, c.uiCol)) / kFix) / gh;
        info->conf[i] = sigmoid(c.iObj);
    }
    info->num = static_cast<int32_t>(n);
}

// Drops every box overlapping a stronger kept one above 0.4, keeps at most max.
void lpd_suppress(QV_REC_LPD_INFO *info, uint32_t max)
{
    // Expects the record in descending confidence, with a count no larger than the flag array.
    const uint32_t n = static_cast<uint32_t>(info->num);
    bool gone[kMaxBox] = {};
    for (uint32_t i = 0; i < n; ++i) {
        // A dropped box drops no others. If A overlaps B and B overlaps C, but A does not overlap
        // C, then A and C both stay.
        if (gone[i])
            continue;
        for (uint32_t j = i + 1; j < n; ++j) {
            if (!gone[j] && box_overlap(info->box[i], info->box[j]) > kLpdOverlap)
                gone[j] = true;
        }
    }
    // The limit applies after suppression, so duplicates do not use up places. As kept never
    // exceeds i, moving a box forward cannot overwrite one that is still to be read.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n && kept < max; ++i) {
        if (gone[i])
            continue;
        if (kept != i) {
            copy_box(info->box[kept], info->box[i]);
            info->conf[kept] = info->conf[i];
        }
        ++kept;
    }
    info->num = static_cast<int32_t>(kept);
}

// Brings a record's count into 0..128 before it is used as a loop bound.
int32_t box_count(int32_t num)
{
    return std::min(std::max(num, 0), static_cast<int32_t>(kMaxBox));
}

} // namespace

// Compares instead of subtracting, since the difference of two int32_t values can overflow. Ties
// return 0 and are settled by scan order in ranks_before.
int32_t QV_REC_LpdComp(const void *a, const void *b)
{
    const int32_t va = static_cast<const QV_REC_LPD_CAND *>(a)->iObj;
    const int32_t vb = static_cast<const QV_REC_LPD_CAND *>(b)->iObj;
    if (va > vb)
        return -1;
    return va < vb ? 1 : 0;
}

// Runs threshold conversion, candidate selection, decoding and optional suppression for each item
// in turn. pstInfo must have room for pstBlob->uiNum records.
uint32_t QvRecLpdComGetBbox(QV_REC_LPD_INFO *pstInfo, const ST_MDL_BLOB *pstBlob,
                            const QV_REC_LPD_PARAM *pstParam, uint32_t bMulti)
{
    if (pstInfo == nullptr || pstBlob == nullptr || pstParam == nullptr) {
        QV_LOGE("QvRecLpdComGetBbox: null argument");
        return QV_LPR_ERR_NULL;
    }
    const float(*anchors)[2] = nullptr;
    if (pstParam->uiAnchorMode == QV_REC_LPD_ANCHOR_CAR)
        anchors = kCarAnchors;
    else if (pstParam->uiAnchorMode == QV_REC_LPD_ANCHOR_MOTO)
        anchors = kMotoAnchors;
    else
        return QV_LPR_ERR_ANCHOR_MODE;

    uint32_t lpdNum = pstParam->uiLpdNum;
    // Asking for no boxes counts as success and leaves the records as they were.
    if (lpdNum == 0) {
        QV_LOGW("QvRecLpdComGetBbox: lpdNum is (%d)", I(lpdNum));
        return 0;
    }
    if (lpdNum > kMaxBox) {
        QV_LOGW("QvRecLpdComGetBbox: lpdNum(%d) exceeds limit(%d)!", I(lpdNum), I(kMaxBox));
        lpdNum = kMaxBox;
    }
    // With bMulti the whole pool of 128 enters suppression and lpdNum limits the survivors.
    // Otherwise the best lpdNum cells are returned, overlapping or not.
    const uint32_t k = bMulti != 0 ? kMaxBox : lpdNum;
    const ST_MDL_BLOB &blob = *pstBlob;
    if (!blob_readable(blob, QV_REC_LPD_ANCHORS, "QvRecLpdComGetBbox")) {
        // Clearing the counts keeps callers from reading boxes of an earlier frame, as the return
        // code still reports success.
        for (uint32_t n = 0; n < blob.uiNum; ++n)
            pstInfo[n].num = 0;
        return 0;
    }
    const int32_t t = q12_logit(pstParam->fThresh);
    // Shared by the items one after another; lpd_candidates starts filling it from the front each
    // time.
    QV_REC_LPD_CAND cand[kMaxBox];
    for (uint32_t n = 0; n < blob.uiNum; ++n) {
        const Planes img(blob, n);
        const uint32_t held = lpd_candidates(img, blob, t, k, cand);
        lpd_decode(&pstInfo[n], img, blob, anchors, cand, held);
        if (bMulti != 0)
            lpd_suppress(&pstInfo[n], lpdNum);
    }
    return 0;
}

uint32_t QV_REC_LpdGetBbox(QV_REC_LPD_INFO *pstInfo, const ST_MDL_BLOB *pstBlob,
                           const QV_REC_LPD_PARAM *pstParam, uint32_t bMulti)
{
    const uint32_t ret = QvRecLpdComGetBbox(pstInfo, pstBlob, pstParam, bMulti);
    if (ret != 0)
        QV_LOGE("QV_REC_LpdGetBbox error!");
    return ret;
}

// Reads item 0 of the blob and appends after the boxes already in pstInfo, so the caller must set
// num, to 0 for a fresh record. Unlike the per-vehicle decoder it applies no sigmoid: the planes
// are used directly as Q12 fractions.
uint32_t QV_DET_LpdGetYoloDetections(QV_REC_LPD_INFO *pstInfo, const ST_MDL_BLOB *pstBlob,
                                     const QV_REC_LPD_YOLO_PARAM *pstParam)
{
    if (pstInfo == nullptr || pstBlob == nullptr || pstParam == nullptr) {
        QV_LOGE("QV_DET_LpdGetYoloDetections: null argument");
        return QV_LPR_ERR_NULL;
    }
    const bool tall = pstParam->uiLpdMode == 2 || pstParam->uiLpdMode == 4;
    // The caller's input size: portrait sources get the swapped input.
    const float netW =
        static_cast<float>(pstParam->uiNetWidth != 0 ? pstParam->uiNetWidth : (tall ? 896u : 960u));
    const float netH =
        static_cast<float>(pstParam->uiNetHeight != 0 ? pstParam->uiNetHeight : (tall ? 512u : 320u));
    const ST_MDL_BLOB &blob = *pstBlob;
    if (!blob_readable(blob, QV_REC_LPD_FULL_ANCHORS, "QV_DET_LpdGetYoloDetections"))
        return 0;

    const Planes img(blob, 0);
    const float gw = static_cast<float>(blob.uiWidth);
    const float gh = static_cast<float>(blob.uiHeight);
    const float thr = pstParam->fThresh;
    // A record that arrives with 100 boxes has 28 places left. Once it is full all three loops
    // end, so places go to cells in scan order.
    uint32_t num = static_cast<uint32_t>(box_count(pstInfo->num));
    for (uint32_t a = 0; a < QV_REC_LPD_FULL_ANCHORS && num < kMaxBox; ++a) {
        const uint32_t p = a * QV_REC_LPD_PLANES;
        for (uint32_t r = 0; r < blob.uiHeight && num < kMaxBox; ++r) {
            for (uint32_t c = 0; c < blob.uiWidth && num < kMaxBox; ++c) {
                // Raw 2048 is a probability of 0.5. The negated test also rejects every cell when
                // the threshold is NaN.
                const float prob = static_cast<float>(img.at(p + kPlaneObj, r, c)) / kFix;
                if (!(prob > thr))
                    continue;
                // The size formula s / (1 - s) divides by zero at raw 4096, which is exactly 1,
                // hence the cap.
                const float sw = std::min(static_cast<float>(img.at(p + kPlaneW, r, c)) / kFix, kBelowOne);
                const float sh = std::min(static_cast<float>(img.at(p + kPlaneH, r, c)) / kFix, kBelowOne);
                float *box = pstInfo->box[num];
                box[0] = (static_cast<float>(img.at(p + kPlaneX, r, c)) / kFix + static_cast<float>(c)) / gw;
                box[1] = (static_cast<float>(img.at(p + kPlaneY, r, c)) / kFix + static_cast<float>(r)) / gh;
                // An output of 0.5 gives the anchor itself and 0.75 three times the anchor. The 17
                // pixel anchor at 0.5 on a 960 wide input becomes 17 / 960 = 0.0177.
                box[2] = sw / (1.0f - sw) * kFullAnchors[a][0] / netW;
                box[3] = sh / (1.0f - sh) * kFullAnchors[a][1] / netH;
                pstInfo->conf[num] = prob;
                ++num;
            }
        }
    }
    // Exchange sort: an earlier entry swaps with any later one of higher conf.
    for (uint32_t i = 0; i < num; ++i) {
        // Runs over the boxes that were there before as well, so the whole record ends in
        // descending confidence. clusterId is not moved along; QV_REC_LprLpdNMS resets it.
        for (uint32_t j = i + 1; j < num; ++j) {
            if (!(pstInfo->conf[j] > pstInfo->conf[i]))
                continue;
            float tmp[4];
            copy_box(tmp, pstInfo->box[i]);
            copy_box(pstInfo->box[i], pstInfo->box[j]);
            copy_box(pstInfo->box[j], tmp);
            std::swap(pstInfo->conf[i], pstInfo->conf[j]);
        }
    }
    pstInfo->num = static_cast<int32_t>(num);
    return 0;
}

// Checks just the forward result; pstInfo and pstParam are checked by the decoder it hands the
// first blob to.
uint32_t QV_REC_LpdGetBbox_YoloV3(QV_REC_LPD_INFO *pstInfo, const ST_MDL_RESULT *pstFwd,
                                  const QV_REC_LPD_YOLO_PARAM *pstParam)
{
    if (pstFwd == nullptr) {
        QV_LOGE("QV_REC_LpdGetBbox_YoloV3: null argument");
        return QV_LPR_ERR_NULL;
    }
    if (pstFwd->uiOutNum < 1) {
        QV_LOGE("QV_REC_LpdGetBbox_YoloV3: out blob num %d error", I(pstFwd->uiOutNum));
        return QV_LPR_ERR_BLOBS;
    }
    return QV_DET_LpdGetYoloDetections(pstInfo, &pstFwd->astOut[0], pstParam);
}

void QV_REC_LpdExpendBoxes(uint32_t uiNum, QV_REC_LPD_INFO *pastInfo, float fExpandX, float fExpandY)
{
    if (pastInfo == nullptr) {
        QV_LOGE("QV_REC_LpdExpendBoxes: null records");
        return;
    }
    for (uint32_t n = 0; n < uiNum; ++n) {
        QV_REC_LPD_INFO &info = pastInfo[n];
        const int32_t count = box_count(info.num);
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            const float *b = info.box[i];
            // Tested on the size before widening, so a large expansion cannot rescue a sliver.
            if (b[2] < kMinSize || b[3] < kMinSize)
                continue;
            // The expansion is a share of the box added on each side: 0.1 on a width of 0.2 gives
            // a half width of 1.2 x 0.2 / 2 = 0.12.
            const float halfW = (1.0f + 2.0f * fExpandX) * b[2] / 2.0f;
            const float halfH = (1.0f + 2.0f * fExpandY) * b[3] / 2.0f;
            // Clipping moves the centre, so it is recomputed from the edges. With no expansion,
            // centre 0.05 and width 0.2 give edges 0 and 0.15, hence centre 0.075 and width 0.15.
            const float left = std::max(b[0] - halfW, 0.0f);
            const float right = std::min(b[0] + halfW, 1.0f);
            const float top = std::max(b[1] - halfH, 0.0f);
            const float bottom = std::min(b[1] + halfH, 1.0f);
            // This may be the same row as b, so all four edges are computed before the first
            // write.
            float *out = info.box[kept];
            out[0] = (left + right) / 2.0f;
            out[1] = (top + bottom) / 2.0f;
            out[2] = right - left;
            out[3] = bottom - top;
            info.conf[kept] = info.conf[i];
            ++kept;
        }
        info.num = kept;
    }
}

uint32_t QV_REC_LprLpdNMS(QV_REC_LPD_INFO *pstInfo, float fIouThresh, int32_t iMaxClusters,
                          int32_t iMaxPerCluster, int32_t n)
{
    if (pstInfo == nullptr) {
        QV_LOGE("QV_REC_LprLpdNMS: null record");
        return QV_LPR_ERR_NULL;
    }
    // Output is grouped by cluster, an order that differs from the input's, so it is built apart
    // and copied over at the end.
    QV_REC_LPD_INFO result;
    memset(&result, 0, sizeof result);
    const int32_t limit = box_count(n);
    for (int32_t i = 0; i < limit; ++i) {
        pstInfo->clusterId[i] = -1;
        result.clusterId[i] = -1;
    }
    // Both the caller's n and the record's own count limit the boxes that take part.
    const int32_t count = std::min(limit, box_count(pstInfo->num));
    int32_t clusters = 0;
    int32_t out = 0;
    // Copies box i of the input to the next free output slot together with its cluster number.
    auto append = [&](int32_t i, int32_t id) {
        copy_box(result.box[out], pstInfo->box[i]);
        result.conf[out] = pstInfo->conf[i];
        result.clusterId[out] = id;
        ++out;
    };
    for (int32_t i = 0; i < count; ++i) {
        if (pstInfo->clusterId[i] != -1)
            continue;
        // Boxes not yet assigned when the cluster limit is reached are left out of the result.
        if (clusters >= iMaxClusters)
            break;
        const int32_t id = clusters++;
        pstInfo->clusterId[i] = id;
        append(i, id);
        // The seed counts as a member, so a limit of 1 gives plain non-maximum suppression.
        // Candidates are compared with the seed alone, not with the other members.
        int32_t members = 1;
        for (int32_t j = i + 1; j < count; ++j) {
            if (pstInfo->clusterId[j] != -1 || !(box_overlap(pstInfo->box[i], pstInfo->box[j]) > fIouThresh))
                continue;
            if (members < iMaxPerCluster) {
                pstInfo->clusterId[j] = id;
                append(j, id);
                ++members;
            } else {
                // Marked so that it can neither be output nor seed a later cluster. With three
                // mutually overlapping boxes and a limit of 2, the first two come out as cluster 0
                // and the third vanishes.
                pstInfo->clusterId[j] = -2;
            }
        }
    }
    result.num = out;
    const int ret = memcpy_s(pstInfo, sizeof *pstInfo, &result, sizeof result);
    if (ret != 0) {
        QV_LOGE("memcpy_s lpd result error");
        return static_cast<uint32_t>(ret);
    }
    return 0;
}

void QV_REC_LprRestrict(ST_LPR_SIZE stSize, ST_IVS_RECT *pstRect)
{
    if (pstRect == nullptr) {
        QV_LOGE("QV_REC_LprRestrict: null rectangle");
        return;
    }
    // Integer division rounds toward zero: 103 becomes 100 and -3 becomes 0.
    int32_t x = pstRect->x / 4 * 4;
    int32_t y = pstRect->y / 4 * 4;
    int32_t w = pstRect->w / 4 * 4;
    int32_t h = pstRect->h / 4 * 4;
    // The lower limits come after the rounding, so a width of 30 goes through 28 to 32.
    x = std::max(x, 0);
    y = std::max(y, 0);
    w = std::max(w, 32);
    h = std::max(h, 32);
    // A rectangle of minimum width slides left, a wider one keeps its x and gives up width. In a
    // 1920 wide image, x 1900 with w 32 moves to 1888, while x 1800 with w 200 shrinks to 120.
    if (x + w > stSize.iWidth) {
        if (w == 32)
            x = stSize.iWidth - 32;
        else
            w = stSize.iWidth - x;
    }
    if (y + h > stSize.iHeight) {
        if (h == 32)
            y = stSize.iHeight - 32;
        else
            h = stSize.iHeight - y;
    }
    pstRect->x = static_cast<int16_t>(x);
    pstRect->y = static_cast<int16_t>(y);
    pstRect->w = static_cast<int16_t>(w);
    pstRect->h = static_cast<int16_t>(h);
}

uint32_t QV_REC_LprCropImage(const ST_DL_IMAGE *pastSrc, ST_DL_IMAGE *pastDst, const ST_IVS_RECT *pastRect,
                             uint32_t n)
{
    // Tested before the pointers, so an empty request may come with null arrays.
    if (n == 0)
        return 0;
    if (pastSrc == nullptr || pastDst == nullptr || pastRect == nullptr) {
        QV_LOGE("QV_REC_LprCropImage: null argument");
        return QV_LPR_ERR_NULL;
    }
    if (n > QV_REC_LPD_MAX_CROP) {
        QV_LOGE("QV_REC_LprCropImage: uiNum %d above %d", I(n), QV_REC_LPD_MAX_CROP);
        return QV_LPR_ERR_IMAGE;
    }
    // All n crops go to the scaler in one call; if it fails, nothing is flushed.
    const uint32_t ret = QV_RSZ_RoiResize(pastSrc, pastRect, pastDst, static_cast<int32_t>(n));
    if (ret != 0) {
        QV_LOGE("QV_RSZ_RoiResize uiNum: %d error: 0x%x", I(n), ret);
        return ret;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const ST_DL_IMAGE &d = pastDst[k];
        // One and a half bytes per pixel, the size of a 4:2:0 image: 160 x 48 needs 11520 bytes.
        // Negative dimensions count as 0, and the 64-bit product is capped before it is narrowed.
        const uint64_t bytes = uint64_t{static_cast<uint32_t>(std::max(d.iWidth, 0))} *
                               static_cast<uint32_t>(std::max(d.iHeight, 0)) * 3 / 2;
        const uint32_t flush = QV_KERA_FlushCache(
            d.u64PhyAddr, d.pucImageData, static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)), 0);
        // A failed flush is logged but does not stop the remaining ones or change the return
        // value.
        if (flush != 0)
            QV_LOGE("QV_KERA_FlushCache [%d] error: 0x%x", I(k), flush);
    }
    return 0;
}
