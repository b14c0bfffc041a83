/*
 * Keeps a constant-velocity Kalman filter for each tracklet and moves the tracklet's boxes to the
 * predicted place. Init fills the matrices, Predict advances the state by one step, and Correct
 * blends in a measured centre using the prediction held in afXPred, so a Predict belongs before
 * it. QV_TBD_SOT_Process resets the per-frame flags, then predicts and moves the tracklets of the
 * main list and of the temporary list. Boxes are integers truncated from the float prediction, and
 * two border tests work on those integers.
 */
#include <cmath>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_tbd.h"

namespace
{

struct Shift {
    int32_t x;
    int32_t y;
};

constexpr float kQ = 0.0025f;
constexpr float kP0 = 5.0f;
// Correct divides by the determinant only when its magnitude is above this.
constexpr float kDetEps = 0.000001f;
// Float to int conversion is only defined in range; no box gets near this.
constexpr float kCoordLimit = 16777216.0f;

// c (r x n) = a (r x k) * b (k x n), accumulated on top of seed (r x n) when given.
void MatMul(const float *a, const float *b, float *c, int r, int k, int n, const float *seed)
{
    // c is written while a and b are still being read, so it must not overlap either of them;
    // callers go through afWork or a local array for that reason.
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < n; ++j) {
            float acc = seed != nullptr ? seed[i * n + j] : 0.0f;
            for (int l = 0; l < k; ++l)
                acc = fmaf(a[i * k + l], b[l * n + j], acc);
            c[i * n + j] = acc;
        }
    }
}

int32_t TruncCoord(float v)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it, so it
    // becomes 0 here.
    if (std::isnan(v))
        return 0;
    if (v > kCoordLimit)
        v = kCoordLimit;
    if (v < -kCoordLimit)
        v = -kCoordLimit;
    return static_cast<int32_t>(v);
}

void ForEachTracklet(ST_TBD_LIST *pstList, void (*fn)(ST_TBD_TRACKLET *))
{
    if (pstList->pstData == nullptr)
        return;
    for (uint32_t i = 0; i < pstList->stArray.u32Count; ++i)
        fn(&pstList->pstData[i]);
}

void ResetSot(ST_TBD_TRACKLET *pstTracklet)
{
    pstTracklet->iSotMethod = 0;
    pstTracklet->bDetOverlapped = 0;
}

// Moves the main box to the predicted centre, half sizes kept; returns the centre displacement.
Shift MoveMainBox(ST_TBD_TRACKLET *t)
{
    // State elements 0 and 2 are the centre x and y; 1 and 3 are their velocities per step.
    const float px = t->stKalman.afXPred[0];
    const float py = t->stKalman.afXPred[2];
    const Shift old = {t->iCx, t->iCy};
    t->iCx = TruncCoord(px);
    t->iCy = TruncCoord(py);
    // Left and top are truncated towards zero on their own, and right and bottom are built from
    // them so the size stays exactly twice the half size. With px 10.5 and half width 20, iCx is
    // 10, iLeft is -9 (from -9.5) and iRight is 31.
    t->iLeft = TruncCoord(px - static_cast<float>(t->iHalfW));
    t->iTop = TruncCoord(py - static_cast<float>(t->iHalfH));
    t->iRight = t->iLeft + 2 * t->iHalfW;
    t->iBottom = t->iTop + 2 * t->iHalfH;
    return {t->iCx - old.x, t->iCy - old.y};
}

// Riders and persons carry their body box along with the main centre.
void MoveByPrediction(ST_TBD_TRACKLET *t)
{
    const Shift d = MoveMainBox(t);
    // Other classes stop here, with the body box left where it was.
    if (t->enDetailClass != QV_TBD_CLASS_RIDER && t->enDetailClass != QV_TBD_CLASS_PERSON)
        return;
    t->iBodyCx += d.x;
    t->iBodyCy += d.y;
    // Rebuilding the edges makes them symmetric about the body centre, whereas MoveOutOfScene
    // keeps whatever offsets they had.
    t->iBodyLeft = t->iBodyCx - t->iBodyHalfW;
    t->iBodyTop = t->iBodyCy - t->iBodyHalfH;
    t->iBodyRight = t->iBodyCx + t->iBodyHalfW;
    t->iBodyBottom = t->iBodyCy + t->iBodyHalfH;
}

// Any class: the body box is shifted by the main centre's displacement.
void MoveOutOfScene(ST_TBD_TRACKLET *t)
{
    const Shift d = MoveMainBox(t);
    t->iBodyCx += d.x;
    t->iBodyCy += d.y;
    t->iBodyLeft += d.x;
    t->iBodyTop += d.y;
    t->iBodyRight += d.x;
    t->iBodyBottom += d.y;
}

} // namespace

void QV_TBD_Kalman4_Init(ST_TBD_KALMAN4 *pstKalman, const float *pfState, uint32_t n)
{
    if (memset_s(pstKalman, sizeof(ST_TBD_KALMAN4), 0, sizeof(ST_TBD_KALMAN4)) != GUARDC_EOK) {
        QV_LOGE("memset_s is error!");
        return;
    }
    ST_TBD_KALMAN4 &k = *pstKalman;
    // Fewer than four inputs leave the remaining elements at zero from the memset. With n above 4
    // nothing is copied, and the set-up goes on from a zero state.
    if (n > 4u || memcpy_s(k.afX, sizeof(k.afX), pfState, n * sizeof(float)) != GUARDC_EOK) {
        QV_LOGE("memcpy failed!");
    }
    for (int i = 0; i < 4; ++i)
        k.afXPred[i] = k.afX[i];

    for (int i = 0; i < 4; ++i) {
        k.afA[i * 4 + i] = 1.0f;
        k.afP[i * 4 + i] = kP0;
    }
    // Each step adds the velocity to its position: x 100 with velocity 3 predicts 103.
    k.afA[0 * 4 + 1] = 1.0f;
    k.afA[2 * 4 + 3] = 1.0f;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            k.afAt[j * 4 + i] = k.afA[i * 4 + j];
    }
    // Only the centre is measured, so H picks out state elements 0 and 2.
    k.afH[0 * 4 + 0] = 1.0f;
    k.afH[1 * 4 + 2] = 1.0f;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 4; ++j)
            k.afHt[j * 2 + i] = k.afH[i * 4 + j];
    }
    // One 2x2 noise block per axis; with no cross terms between them, x and y are filtered
    // independently.
    for (int b = 0; b < 4; b += 2) {
        k.afQ[b * 4 + b] = kQ;
        k.afQ[b * 4 + b + 1] = kQ;
        k.afQ[(b + 1) * 4 + b] = kQ;
        k.afQ[(b + 1) * 4 + b + 1] = kQ;
    }
    k.afR[0] = 1.0f;
    k.afR[3] = 1.0f;
}

void QV_TBD_Kalman4_Predict(ST_TBD_KALMAN4 *pstKalman)
{
    if (pstKalman == nullptr)
        return;
    ST_TBD_KALMAN4 &k = *pstKalman;
    // The product cannot be written over afX, which it reads, so it goes to afXPred first.
    // Afterwards both hold the prediction, and Correct overwrites only afX.
    MatMul(k.afA, k.afX, k.afXPred, 4, 4, 1, nullptr);
    for (int i = 0; i < 4; ++i)
        k.afX[i] = k.afXPred[i];
    MatMul(k.afA, k.afP, k.afWork, 4, 4, 4, nullptr);
    // P becomes A P At + Q. Straight after Init, the block 5, 0, 0, 5 of one axis turns into
    // 10.0025, 5.0025, 5.0025, 5.0025.
    MatMul(k.afWork, k.afAt, k.afP, 4, 4, 4, k.afQ);
}

void QV_TBD_Kalman4_Correct(ST_TBD_KALMAN4 *pstKalman, const float *pfMeasure, uint32_t m)
{
    // Only a two-element measurement is accepted; otherwise the filter stays at its prediction.
    if (pstKalman == nullptr || pfMeasure == nullptr || m != 2u)
        return;
    ST_TBD_KALMAN4 &k = *pstKalman;

    float pht[8];
    MatMul(k.afP, k.afHt, pht, 4, 4, 2, nullptr);
    MatMul(k.afH, pht, k.afS, 2, 4, 2, k.afR);

    const float det = fmaf(k.afS[0], k.afS[3], -(k.afS[1] * k.afS[2]));
    // A determinant this close to zero skips the division, and afSInv keeps the values it had.
    if (std::fabs(det) > kDetEps) {
        const float inv = 1.0f / det;
        k.afSInv[0] = inv * k.afS[3];
        k.afSInv[1] = -inv * k.afS[1];
        k.afSInv[2] = -inv * k.afS[2];
        k.afSInv[3] = inv * k.afS[0];
    }
    // After Init and one Predict, S is 11.0025 on each axis, so the gain is about 0.909 for
    // position and 0.455 for velocity.
    MatMul(pht, k.afSInv, k.afK, 4, 2, 2, nullptr);

    float hx[2];
    MatMul(k.afH, k.afXPred, hx, 2, 4, 1, nullptr);
    const float innov[2] = {pfMeasure[0] - hx[0], pfMeasure[1] - hx[1]};
    // The correction is added to the prediction through the seed argument. With the gains above, a
    // predicted x of 103 and a measured 105 give about 104.82.
    MatMul(k.afK, innov, k.afX, 4, 2, 1, k.afXPred);

    // afWork := I - K H, then P := afWork P
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float acc = i == j ? 1.0f : 0.0f;
            for (int l = 0; l < 2; ++l)
                acc = fmaf(-k.afK[i * 2 + l], k.afH[l * 4 + j], acc);
            k.afWork[i * 4 + j] = acc;
        }
    }
    // afP is an input of this product, so the result is collected in a local array and copied
    // back.
    float p[16];
    MatMul(k.afWork, k.afP, p, 4, 4, 4, nullptr);
    for (int i = 0; i < 16; ++i)
        k.afP[i] = p[i];
}

void QV_TBD_SOT_Initialize(ST_TBDHANDLE *pstTBDHandle)
{
    if (pstTBDHandle == nullptr || pstTBDHandle->pstTracker == nullptr)
        return;
    ForEachTracklet(&pstTBDHandle->pstTracker->TrackletList, ResetSot);
    ForEachTracklet(&pstTBDHandle->pstTracker->TempTrackletList, ResetSot);
}

void QV_TBD_SOT_Process(ST_TBDHANDLE *pstTBDHandle)
{
    if (pstTBDHandle == nullptr || pstTBDHandle->pstTracker == nullptr)
        return;
    QV_TBD_SOT_Initialize(pstTBDHandle);

    ST_TBD_LIST &mainList = pstTBDHandle->pstTracker->TrackletList;
    if (mainList.pstData != nullptr) {
        for (uint32_t i = 0; i < mainList.stArray.u32Count; ++i) {
            ST_TBD_TRACKLET *t = &mainList.pstData[i];
            QV_TBD_Kalman4_Predict(&t->stKalman);
            MoveByPrediction(t);
            t->bDetOverlapped = 0;
        }
    }

    const ST_IVS_POINT p1 = {0, 0};
    // The working size comes from QV_IVS_PreProcess. If it were still zero, p2 would be (-1, -1)
    // and no box would count as inside.
    const ST_IVS_POINT p2 = {static_cast<int16_t>(pstTBDHandle->iWorkW - 1),
                             static_cast<int16_t>(pstTBDHandle->iWorkH - 1)};
    ST_TBD_LIST &tempList = pstTBDHandle->pstTracker->TempTrackletList;
    if (tempList.pstData == nullptr)
        return;
    for (uint32_t i = 0; i < tempList.stArray.u32Count; ++i) {
        ST_TBD_TRACKLET *t = &tempList.pstData[i];
        QV_TBD_Kalman4_Predict(&t->stKalman);
        // Copied before the move, so the out-of-scene test looks at the box as the last frame left
        // it, not at the new prediction.
        const ST_TBD_RECT box = {t->iLeft, t->iTop, t->iRight, t->iBottom};
        if (pstTBDHandle->bNoDet != 0 && MOT_IsOutScene(&box, p1, p2) != 0) {
            MoveOutOfScene(t);
        } else {
            MoveByPrediction(t);
            t->bDetOverlapped = 0;
        }
    }
}

void QV_SOT_CreateHandle(ST_TBD_TRACKLET *pstTracklet, const ST_TBD_DETRECT *pstDet,
                         ST_TBDHANDLE *pstTBDHandle)
{
    (void)pstTracklet;
    (void)pstDet;
    (void)pstTBDHandle;
}

void QV_TBD_Set_SOT_Method(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstTracklet)
{
    (void)pstTBDHandle;
    if (pstTracklet != nullptr)
        pstTracklet->iSotMethod = 0;
}

void QV_SOT_ReInitializeByDet(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstTracklet)
{
    (void)pstTBDHandle;
    if (pstTracklet != nullptr)
        pstTracklet->iSotMethod = 0;
}

// Tests the left, bottom and right borders of the work area, not the top; exactly reaching the
// margin counts as close. The sums use 64 bits so that extreme coordinates cannot overflow.
int32_t QV_SOT_ObjCloseToBoder(const ST_TBD_TRACKLET *pstTracklet, int32_t iMargin)
{
    if (pstTracklet == nullptr)
        return 0;
    const int64_t cx = pstTracklet->iCx;
    const int64_t cy = pstTracklet->iCy;
    const int64_t hw = pstTracklet->iHalfW;
    const int64_t hh = pstTracklet->iHalfH;
    const int64_t margin = iMargin;
    if (cx - hw <= margin || cy + hh >= QV_MOT_WORK_H - margin || cx + hw >= QV_MOT_WORK_W - margin)
        return 1;
    return 0;
}

// Returns 0 only for a box strictly inside both points, so a box that touches or partly crosses
// the border is out. With stP1.x 0 and stP2.x 99, left 0 is out, while left 1 with right 98 is
// inside on x.
int32_t MOT_IsOutScene(const ST_TBD_RECT *pstRect, ST_IVS_POINT stP1, ST_IVS_POINT stP2)
{
    if (pstRect == nullptr)
        return 1;
    const bool inX = stP1.x < pstRect->left && pstRect->left < stP2.x && stP1.x < pstRect->right &&
                     pstRect->right < stP2.x;
    const bool inY = stP1.y < pstRect->top && pstRect->top < stP2.y && stP1.y < pstRect->bottom &&
                     pstRect->bottom < stP2.y;
    return inX && inY ? 0 : 1;
}
