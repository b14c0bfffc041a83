// Similarity matrices of the association steps: position, size, side exit,
// age and the face and body feature boosts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "guardc.h"
#include "qv_cmot.h"
#include "qv_ivs_log.h"
#include "qv_tbd.h"

namespace
{

// Exponent of a pair whose types cannot match. It lies far below the fixed global bounds, so such
// a pair gets no feature boost in the global step.
constexpr float kNoPair = -10000.0f;
// Position exponents are at most 0, so this bound lets no pair through and keeps the boost off.
constexpr double kNoBound = 10000.0;
// Lets the pair at the rank itself pass the strict comparison in boosted.
constexpr double kTieMargin = 0.00001;
constexpr uint32_t kMaxBoundValues = 50;
constexpr int32_t kFaceRank = 10;
constexpr int32_t kBodyRank = 3;
constexpr double kBodyBoundFloor = -16.0;
constexpr double kGlobalFaceBound = -16.0;
constexpr double kGlobalBodyBound = -32.0;
constexpr double kBodyRate = 0.663;
constexpr int32_t kLeftShift = -256;

struct Switches {
    bool reid;
    bool deep;
    bool predict;
};

// Position exponent and score of a pair.
struct Pair {
    float x;
    double s;
};

struct Cell {
    float s;
    float faceCos;
    float bodyCos;
};

Switches switches(const ST_TBDHANDLE *h)
{
    const ST_MOT_SYS_PARAM *p = h->pstSysParam;
    if (p == nullptr)
        return {false, false, false};
    return {p->bReidTkEnable != 0, p->bDeepTrkFeaEnable != 0, p->bPredictCheck != 0};
}

// Entries past the matrix size take no part in the scoring. The 64-bit input keeps a large
// unsigned count or a sum from wrapping before the clamp.
int32_t mat_dim(int64_t n)
{
    return static_cast<int32_t>(std::clamp<int64_t>(n, 0, QV_TBD_MAT_DIM));
}

int32_t main_count(const ST_TBDHANDLE *h)
{
    return mat_dim(h->pstTracker->TrackletList.stArray.u32Count);
}

int32_t temp_count(const ST_TBDHANDLE *h)
{
    return mat_dim(h->pstTracker->TempTrackletList.stArray.u32Count);
}

int32_t unmatched_count(const ST_TBDHANDLE *h)
{
    return std::clamp<int32_t>(h->iUnmatchedNum, 0, QV_TBD_MAX_DET);
}

// Detection of an unmatched-list column; null for an entry outside the list.
const ST_TBD_DETRECT *unmatched_det(const ST_TBDHANDLE *h, int32_t k)
{
    const int32_t idx = h->aiUnmatched[k];
    if (idx < 0 || idx >= QV_TBD_MAX_DET)
        return nullptr;
    return &h->astDetRes[idx];
}

// The builders skip some rows and columns, which would otherwise still hold the scores of an
// earlier step.
void clear_block(ST_TBD_TRACKERHANDLE *t, int32_t rows, int32_t cols, bool cosines)
{
    for (int32_t i = 0; i < rows; ++i) {
        std::fill(t->afSimMat[i], t->afSimMat[i] + cols, 0.0f);
        if (!cosines)
            continue;
        std::fill(t->afFaceCosMat[i], t->afFaceCosMat[i] + cols, 0.0f);
        std::fill(t->afBodyCosMat[i], t->afBodyCosMat[i] + cols, 0.0f);
    }
}

void store(ST_TBD_TRACKERHANDLE *t, int32_t i, int32_t j, const Cell &c)
{
    // An infinite or NaN score would upset later comparisons, so it is stored as no match.
    t->afSimMat[i][j] = std::isfinite(c.s) ? c.s : 0.0f;
    t->afFaceCosMat[i][j] = c.faceCos;
    t->afBodyCosMat[i][j] = c.bodyCos;
}

// Box against a reference centre and half sizes; a zero divisor scores 0.
Pair score(const ST_TBD_RECT &b, int32_t cx, int32_t cy, int32_t hx, int32_t hy)
{
    const int64_t w = int64_t{b.right} - b.left;
    const int64_t hgt = int64_t{b.bottom} - b.top;
    // The spread is the mean of the two half sizes. With hx 50 and a box from 100 to 199 sx is 50;
    // a centre at 200 is 50.5 away, which at equal height gives an exponent of about -0.51 and a
    // position factor of 0.6.
    const float sx = 0.5f * (static_cast<float>(hx) + 0.5f * static_cast<float>(w + 1));
    const float sy = 0.5f * (static_cast<float>(hy) + 0.5f * static_cast<float>(hgt + 1));
    if (sx == 0.0f || sy == 0.0f)
        return {kNoPair, 0.0};
    const float dx = static_cast<float>(cx) - 0.5f * static_cast<float>(int64_t{b.left} + b.right);
    const float dy = static_cast<float>(cy) - 0.5f * static_cast<float>(int64_t{b.top} + b.bottom);
    const float e = -0.5f * (dx * dx / (sx * sx) + dy * dy / (sy * sy));
    const int64_t dw = w + 2 * int64_t{hx};
    const int64_t dh = hgt + 2 * int64_t{hy};
    if (dw == 0 || dh == 0)
        return {e, 0.0};
    // Size difference relative to the sum: a width of 200 against a reference width of 100 gives
    // 100 / 300, which alone multiplies the score by exp(-0.5), about 0.61.
    const double rw = std::fabs(static_cast<double>(w - 2 * int64_t{hx})) / static_cast<double>(dw);
    const double rh = std::fabs(static_cast<double>(hgt - 2 * int64_t{hy})) / static_cast<double>(dh);
    return {e, std::exp(-1.5 * (rw + rh)) * std::exp(static_cast<double>(e))};
}

Pair main_pair(const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t)
{
    return score(d.stRect, t.iCx, t.iCy, t.iHalfW, t.iHalfH);
}

Pair body_pair(const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t)
{
    return score(d.stRect2, t.iBodyCx, t.iBodyCy, t.iBodyHalfW, t.iBodyHalfH);
}

// A vehicle near the left or right border moving sideways in the upper band.
double side_exit(const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t, double s)
{
    if (t.enClass != QV_TBD_TYPE_VEHICLE)
        return s;
    const bool side = t.iCx < 128 || QV_MOT_WORK_W - t.iCx < 128;
    if (!side || !(t.iCy < 153.6))
        return s;
    // The prediction runs on a copy, so scoring a pair does not advance the tracklet's own filter.
    ST_TBD_KALMAN4 k{};
    const int rc = memcpy_s(&k, sizeof k, &t.stKalman, sizeof t.stKalman);
    if (rc != 0)
        QV_LOGE("secure function error, %d", rc);
    QV_TBD_Kalman4_Predict(&k);
    // The state holds x, x speed, y, y speed; sideways means more than twice as fast in x as in y.
    if (!(std::fabs(k.afXPred[1]) > 2.0f * std::fabs(k.afXPred[3])))
        return s;
    if (t.iHalfH == 0)
        return 0.0;
    const int64_t mid = (int64_t{d.stRect.top} + d.stRect.bottom) / 2;
    const double dy = std::fabs(static_cast<double>(t.iCy - mid));
    // The factor is 0.8 at equal height, about 0.4 at a distance of one half height and about 0 at
    // two.
    s *= 0.4 + 0.4 * std::cos(dy * 3.14 / (2.0 * t.iHalfH));
    // The second factor applies to predicted motion to the right of a tracklet with a positive ID.
    // It peaks where the detection lies at the predicted step: with dist 10, an offset u of 10
    // gives 1.2, 5 gives 0.6, and -5 gives 0.25, because the negative parabola value is replaced
    // by 0.5 and the wrong direction halves it.
    const double dist = static_cast<double>(k.afXPred[0]) - t.iCx;
    if (dist > 0.0 && t.iTrackID >= 1) {
        const double u = 0.5 * static_cast<double>(int64_t{d.stRect.left} + d.stRect.right) - t.iCx;
        double f = 1.0 - 2.0 * (u - dist) * (u - dist) / (dist * dist);
        if (f < 0.0)
            f = 0.5;
        f *= dist * u < 0.0 ? 0.5 : 1.2;
        s *= f;
    }
    return s;
}

// Old large vehicles at the bottom of the frame do not take cars or vans.
bool too_old(const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t)
{
    const bool carOrVan = d.enDetailClass == QV_TBD_CLASS_CAR || d.enDetailClass == QV_TBD_CLASS_VAN;
    const bool truckOrBus = t.enDetailClass == QV_TBD_CLASS_TRUCK || t.enDetailClass == QV_TBD_CLASS_BUS;
    return t.uiCurFrame - t.uiBirthFrame > 100u && t.iBottom > 460.8 && carOrVan && truckOrBus;
}

// Zeroing the score does not close the pair. The exponent stays, so a feature match in boosted can
// still raise the score to 1.
Pair same_type(const Switches &sw, const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t)
{
    Pair p = main_pair(d, t);
    if (sw.predict)
        p.s = side_exit(d, t, p.s);
    if (too_old(d, t))
        p.s = 0.0;
    return p;
}

// Chooses the boxes by type. Equal types compare main boxes; a person tracklet meets a face or
// head, and a face tracklet meets a person, through the body boxes, since their main boxes show
// different parts. Other mixes, apart from face against head, cannot match.
Pair local_pair(const Switches &sw, const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t)
{
    const int32_t dt = d.enType;
    if (t.enClass == dt)
        return same_type(sw, d, t);
    if (t.enClass == QV_TBD_TYPE_PERSON && (dt == QV_TBD_TYPE_FACE || dt == QV_TBD_TYPE_HEAD))
        return body_pair(d, t);
    if (t.enClass == QV_TBD_TYPE_FACE && dt == QV_TBD_TYPE_PERSON) {
        Pair p = body_pair(d, t);
        if (d.bOccluded != 0)
            p.s = 0.0;
        return p;
    }
    if (t.enClass == QV_TBD_TYPE_FACE && dt == QV_TBD_TYPE_HEAD) {
        // Both counters rise together in QV_CMOT_ResetTrackletList, so their difference changes
        // when one is set anew or reaches its cap. A paired head, or a difference below 3, uses
        // the main boxes; otherwise the body boxes decide.
        const bool recent = d.iBodyFlag != 0 || t.iNoFaceFrames - t.iNoUnpairedFrames < 3;
        return recent ? main_pair(d, t) : body_pair(d, t);
    }
    return {kNoPair, 0.0};
}

// Differs from local_pair: a face tracklet meets a head by the main boxes whatever the counters
// say, occlusion is not looked at, and a person tracklet does not pair with a head.
Pair global_pair(const Switches &sw, const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t)
{
    const int32_t dt = d.enType;
    if (t.enClass == dt || (t.enClass == QV_TBD_TYPE_FACE && dt == QV_TBD_TYPE_HEAD))
        return same_type(sw, d, t);
    if ((dt == QV_TBD_TYPE_FACE && t.enClass == QV_TBD_TYPE_PERSON) ||
        (dt == QV_TBD_TYPE_PERSON && t.enClass == QV_TBD_TYPE_FACE))
        return body_pair(d, t);
    return {kNoPair, 0.0};
}

// Largest dot product with the ring's features, newest first; one not above 0 counts as 0.
float best_dot(ST_TBDHANDLE *h, const ST_TBD_HIS_RING &ring, const float *fea, uint32_t dim)
{
    const uint32_t len = std::min<uint32_t>(dim, QV_TBD_FEA_LEN);
    const uint32_t n = std::min<uint32_t>(ring.stArray.u32Count, QV_TBD_HIS_FEA_NUM);
    if (len == 0 || n == 0 || ring.pData == nullptr)
        return 0.0f;
    // The features are copied into a scratch area of the handle that the next call overwrites, so
    // two calls must not run on one handle at the same time.
    QV_IVS_GetArrayData(ring.pData, h->afFeaScratch, sizeof h->afFeaScratch[0], n, ring.stArray);
    float best = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
        float dot = 0.0f;
        for (uint32_t i = 0; i < len; ++i)
            dot += fea[i] * h->afFeaScratch[k][i];
        if (dot > best)
            best = dot;
    }
    return best;
}

struct Bounds {
    double face;
    double body;
};

// The position exponent at the given rank among the values, less a margin.
double ranked_bound(float *values, uint32_t n, int32_t rank)
{
    // DIST_COMP puts the larger value first, so the order is descending and closer pairs come
    // first.
    std::sort(values, values + n, [](float a, float b) { return DIST_COMP(&a, &b) < 0; });
    // Needs n above 0, or the index would wrap. With fewer values than the rank the last one is
    // used: -4, -1, -9 at rank 10 give -9 less the margin, and all three pairs pass.
    const uint32_t at = std::min<uint32_t>(n, static_cast<uint32_t>(rank)) - 1u;
    return static_cast<double>(values[at]) - kTieMargin;
}

// Both bounds start closed and open only if the feature is enabled and valid and at least one main
// tracklet qualifies. This limits the feature comparison to the nearest candidates; the body bound
// is also kept at -16 or above.
Bounds local_bounds(const Switches &sw, const ST_TBD_DETRECT &d, const ST_TBD_LIST &main, int32_t nMain)
{
    Bounds b = {kNoBound, kNoBound};
    float values[kMaxBoundValues];
    if (sw.reid && d.bReidValid != 0 && d.iKind == QV_TBD_KIND_FACE && nMain > 0) {
        uint32_t n = 0;
        for (int32_t j = 0; j < nMain && n < kMaxBoundValues; ++j) {
            if (main.pstData[j].iHaveFace != 0)
                values[n++] = main_pair(d, main.pstData[j]).x;
        }
        if (n > 0)
            b.face = ranked_bound(values, n, kFaceRank);
    }
    if (sw.deep && d.bDeepValid != 0 && nMain > 0) {
        uint32_t n = 0;
        for (int32_t j = 0; j < nMain && n < kMaxBoundValues; ++j) {
            if (main.pstData[j].enClass == QV_TBD_TYPE_PERSON)
                values[n++] = body_pair(d, main.pstData[j]).x;
        }
        if (n > 0)
            b.body = std::max(ranked_bound(values, n, kBodyRank), kBodyBoundFloor);
    }
    return b;
}

// Face boost first; the body boost only for pairs the face did not boost.
Cell boosted(ST_TBDHANDLE *h, const Switches &sw, const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t,
             const Pair &p, const Bounds &b, float rate)
{
    double s = p.s;
    Cell c = {0.0f, 0.0f, 0.0f};
    bool faced = false;
    if (sw.reid && d.bReidValid != 0 && t.iHaveFace != 0 && b.face < p.x) {
        const float sim = best_dot(h, t.stReidTkFeasInfo, d.afReidFea, h->u32ReidDim);
        if (sim > rate) {
            // A positive ID gets at least 1, others stay below it: a score of 0.1 becomes 1.0 or
            // 0.909, and 0.4 becomes 1.6 or 0.939. On a face match an established tracklet thus
            // outranks a temporary one.
            s = t.iTrackID >= 1 ? std::max(4.0 * s, 1.0) : 0.1 * s + 0.9 - 0.001;
            c.faceCos = sim;
            faced = true;
        }
    }
    if (!faced && sw.deep && d.bDeepValid != 0 && t.stDeepTrkFeasInfo.stArray.u32Count >= 1 && b.body < p.x) {
        const float sim = best_dot(h, t.stDeepTrkFeasInfo, d.afDeepFea, h->u32DeepDim);
        if (sim > kBodyRate) {
            s = std::max(4.0 * s, 1.0);
            c.bodyCos = sim;
        }
    }
    c.s = static_cast<float>(s);
    return c;
}

// True for a vehicle more than 256 to the left of its start, such as 700 to 440. The global
// builders then leave its whole row at 0.
bool moved_far_left(const ST_TBD_TRACKLET &t)
{
    return t.enClass == QV_TBD_TYPE_VEHICLE && t.iCx - t.sStartCx < kLeftShift;
}

// Accepts the vehicle and non-motor mixes that the ordinary pairings refuse, if the non-motor side
// is marked as a tricycle. Both match marks must be up to date, as pairs with a matched side are
// left out.
bool tricycle_pair(const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t)
{
    if (d.bMatched != 0 || t.bStepMatched != 0)
        return false;
    const bool tricycleDet =
        d.enType == QV_TBD_TYPE_NONMOTOR && d.bTricycle != 0 && t.enClass == QV_TBD_TYPE_VEHICLE;
    const bool tricycleTrk =
        d.enType == QV_TBD_TYPE_VEHICLE && t.enClass == QV_TBD_TYPE_NONMOTOR && t.bTricycle != 0;
    return tricycleDet || tricycleTrk;
}

float tricycle_score(const ST_TBD_DETRECT &d, const ST_TBD_TRACKLET &t)
{
    return tricycle_pair(d, t) ? static_cast<float>(main_pair(d, t).s) : 0.0f;
}

} // namespace

// Has the signature of a qsort comparator and sorts in descending order; ranked_bound looks only
// at whether the result is negative.
int32_t DIST_COMP(const void *a, const void *b)
{
    float x;
    float y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x > y ? -1 : 1;
}

// Rows are detections and columns main tracklets. The handle and its tracker must not be null.
void QV_CMOT_BuildLocalSimilarityMatrix(ST_TBDHANDLE *pstTBDHandle)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    const int32_t rows = mat_dim(h->iDetNum);
    if (rows == 0)
        return;
    const int32_t cols = main_count(h);
    const ST_TBD_LIST &main = t->TrackletList;
    const Switches sw = switches(h);
    clear_block(t, rows, cols, true);
    for (int32_t i = 0; i < rows; ++i) {
        const ST_TBD_DETRECT &d = h->astDetRes[i];
        // Worked out once per row, because the bounds depend on all main tracklets and not on the
        // single pair.
        const Bounds b = local_bounds(sw, d, main, cols);
        for (int32_t j = 0; j < cols; ++j) {
            const ST_TBD_TRACKLET &k = main.pstData[j];
            store(t, i, j, boosted(h, sw, d, k, local_pair(sw, d, k), b, h->fLocalReidRate));
        }
    }
}

// Rows are temp tracklets, and the unmatched detections sit behind the main tracklets' columns.
// With 5 main tracklets, unmatched entry 2 is in column 7; columns 0 to 4 stay 0. Whoever reads
// the matrix has to subtract the same main count.
void QV_CMOT_BuildGlobalSimilarityMatrix(ST_TBDHANDLE *pstTBDHandle)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    const int32_t rows = temp_count(h);
    if (rows == 0)
        return;
    const int32_t nMain = main_count(h);
    const int32_t cols = mat_dim(int64_t{nMain} + unmatched_count(h));
    const Switches sw = switches(h);
    const Bounds b = {kGlobalFaceBound, kGlobalBodyBound};
    clear_block(t, rows, cols, true);
    for (int32_t i = 0; i < rows; ++i) {
        const ST_TBD_TRACKLET &k = t->TempTrackletList.pstData[i];
        if (moved_far_left(k))
            continue;
        for (int32_t j = nMain; j < cols; ++j) {
            const ST_TBD_DETRECT *d = unmatched_det(h, j - nMain);
            if (d != nullptr)
                store(t, i, j, boosted(h, sw, *d, k, global_pair(sw, *d, k), b, h->fGlobalReidRate));
        }
    }
}

// Writes into the same matrices as the ordinary local step, so the results of that step must have
// been used before this call.
void QV_CMOT_BuildLocalTricycleSimilarityMatrix(ST_TBDHANDLE *pstTBDHandle)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    const int32_t rows = mat_dim(h->iDetNum);
    const int32_t cols = main_count(h);
    // No boost here: the cosines of these pairs are 0.
    clear_block(t, rows, cols, true);
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j)
            store(t, i, j, {tricycle_score(h->astDetRes[i], t->TrackletList.pstData[j]), 0.0f, 0.0f});
    }
}

// Uses the same column offset as the ordinary global step and likewise replaces its matrices.
void QV_CMOT_BuildGlobalTricycleSimilarityMatrix(ST_TBDHANDLE *pstTBDHandle)
{
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    const int32_t rows = temp_count(h);
    const int32_t nMain = main_count(h);
    const int32_t cols = mat_dim(int64_t{nMain} + unmatched_count(h));
    clear_block(t, rows, cols, true);
    for (int32_t i = 0; i < rows; ++i) {
        const ST_TBD_TRACKLET &k = t->TempTrackletList.pstData[i];
        if (moved_far_left(k))
            continue;
        for (int32_t j = nMain; j < cols; ++j) {
            const ST_TBD_DETRECT *d = unmatched_det(h, j - nMain);
            if (d != nullptr)
                store(t, i, j, {tricycle_score(*d, k), 0.0f, 0.0f});
        }
    }
}
