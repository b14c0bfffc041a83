// The last steps of a frame: unmatched tracklets follow their filter, and
// every tracklet appends the frame's values to its history rings.
#include <cmath>
#include <initializer_list>

#include "qv_cmot.h"
#include "qv_ivs_log.h"

namespace
{

// Margin handed to the border test in follow_filter.
constexpr int32_t kBorderMargin = 10;
// In this scene type, unmatched tracklets add nothing to their similarity history.
constexpr int32_t kSceneBeh = 11;

// Truncation toward zero, defined for every value: NaN gives 0.
int32_t trunc_i32(float v)
{
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so these cases
    // are settled before the cast.
    if (std::isnan(v))
        return 0;
    // This is the largest float below 2^31. It and everything above it saturate.
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void follow_filter(ST_TBD_TRACKLET &k)
{
    // The border flag is refreshed for matched tracklets too, and it is taken from the box before
    // the filter moves it.
    k.bCloseToBorder = QV_SOT_ObjCloseToBoder(&k, kBorderMargin);
    // A matched tracklet already has its box, unless it is deleted, in which case it follows the
    // filter as well.
    if (k.bMatched != 0 && k.bDeleted == 0)
        return;
    const float x = k.stKalman.afX[0];
    const float y = k.stKalman.afX[2];
    // The old centre is kept because the body box below is shifted by the same step.
    const int32_t oldCx = k.iCx;
    const int32_t oldCy = k.iCy;
    k.iLeft = trunc_i32(x - static_cast<float>(k.iHalfW));
    k.iTop = trunc_i32(y - static_cast<float>(k.iHalfH));
    // Right and bottom are built from the truncated left and top, so the size does not flicker
    // with rounding. For x = 10.5 and a half width of 20, left is -9, right is 31 and iCx is 10.
    k.iRight = k.iLeft + 2 * k.iHalfW;
    k.iBottom = k.iTop + 2 * k.iHalfH;
    k.iCx = trunc_i32(x);
    k.iCy = trunc_i32(y);
    QV_IVS_ArrayPush(&k.stFWKalmanTrajInfo.stArray, k.stFWKalmanTrajInfo.pData, k.stKalman.afX);
    // With a face, the main box is not the body, so the body keeps its own size and moves along.
    // Otherwise both boxes are one and the same.
    if (k.iHaveFace > 0) {
        k.iBodyCx += k.iCx - oldCx;
        k.iBodyCy += k.iCy - oldCy;
        k.iBodyLeft = k.iBodyCx - k.iBodyHalfW;
        k.iBodyRight = k.iBodyCx + k.iBodyHalfW;
        k.iBodyTop = k.iBodyCy - k.iBodyHalfH;
        k.iBodyBottom = k.iBodyCy + k.iBodyHalfH;
    } else {
        k.iBodyLeft = k.iLeft;
        k.iBodyTop = k.iTop;
        k.iBodyRight = k.iRight;
        k.iBodyBottom = k.iBottom;
        k.iBodyCx = k.iCx;
        k.iBodyCy = k.iCy;
    }
}

// The element pointer is untyped, so the caller must pass the kind of value that the ring was set
// up to hold.
void push(ST_TBD_HIS_RING &r, const void *elem)
{
    QV_IVS_ArrayPush(&r.stArray, r.pData, elem);
}

void save_history(const ST_TBDHANDLE *h, ST_TBD_TRACKLET &k)
{
    if (k.bDeleted != 0)
        return;
    // Both edges count as part of the box: left 10 and right 50 give a width of 41.
    const int32_t w = k.iRight - k.iLeft + 1;
    const int32_t ht = k.iBottom - k.iTop + 1;
    const int32_t area = ht * w;
    const ST_IVS_POINT size = {static_cast<int16_t>(w), static_cast<int16_t>(ht)};
    const ST_IVS_POINT centre = {static_cast<int16_t>((k.iLeft + k.iRight) / 2),
                                 static_cast<int16_t>((k.iTop + k.iBottom) / 2)};
    const ST_MOT_SYS_PARAM *sys = h->pstSysParam;
    // The index is checked against iDetNum before it is used on astDetRes. A feature is stored
    // just for frames in which the matched detection got a face feature.
    if (sys != nullptr && sys->bReidTkEnable != 0 && k.bMatched != 0 && k.iMatchedDetIdx >= 0 &&
        k.iMatchedDetIdx < h->iDetNum && h->astDetRes[k.iMatchedDetIdx].bReidValid != 0)
        push(k.stReidTkFeasInfo, k.afReidFea);
    if (sys != nullptr && sys->bDeepTrkFeaEnable != 0 && k.bDeepFeaUpdated == 1)
        push(k.stDeepTrkFeasInfo, k.afDeepFea);
    // These four rings grow for matched and unmatched tracklets alike, so they advance together.
    push(k.stAyAreaGroup, &area);
    push(k.stAyCurWHSeq, &size);
    push(k.stAyTrajectory, &centre);
    push(k.stTrkHisConfListInfo, &k.fConfidence);
    // matched_confidence averages this ring back to the first value under its floor, so what is
    // pushed here decides how long that run can be.
    if (!(h->iSceneType == kSceneBeh && k.bMatched == 0))
        push(k.stSimilarityHisListInfo, &k.fCurSimilarity);
}

} // namespace

// Call this before QV_CMOT_SaveTrackletListHistoryData, which records the box as it then stands.
void QV_CMOT_UpdateTrackletListMotionModel(ST_TBDHANDLE *pstTBDHandle)
{
    ST_TBD_TRACKERHANDLE *t = pstTBDHandle->pstTracker;
    for (ST_TBD_LIST *l : {&t->TrackletList, &t->TempTrackletList}) {
        for (uint32_t i = 0; i < l->stArray.u32Count; ++i)
            follow_filter(l->pstData[i]);
    }
}

void QV_CMOT_SaveTrackletListHistoryData(ST_TBDHANDLE *pstTBDHandle)
{
    ST_TBD_TRACKERHANDLE *t = pstTBDHandle->pstTracker;
    for (ST_TBD_LIST *l : {&t->TrackletList, &t->TempTrackletList}) {
        for (uint32_t i = 0; i < l->stArray.u32Count; ++i)
            save_history(pstTBDHandle, l->pstData[i]);
    }
}
