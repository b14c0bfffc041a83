// Confidence of the tracklets, their moves between the MAIN and TEMP lists,
// leaving the region of interest, and confirmed identities.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qv_cmot.h"
#include "qv_ivs_geometric.h"
#include "qv_ivs_log.h"

namespace
{

// An unmatched tracklet at 0.9 goes to 0.765, 0.650, 0.553 and 0.470, so it drops under kKeepConf
// on the fourth frame.
constexpr double kUnmatchedDecay = 0.85;
constexpr float kSimFloor = 0.000001f;
// The main list is left below this value and rejoined above it. A tracklet at exactly 0.5 stays in
// whichever list holds it.
constexpr float kKeepConf = 0.5f;
constexpr uint32_t kTempLife = 51;
constexpr int32_t kOutSceneFrames = 9;
constexpr uint32_t kPersonOutFrames = 6;
constexpr uint32_t kVehicleOutFrames = 21;
constexpr int32_t kIdLast = QV_TBD_ID_MAX;

// Saturates instead of wrapping: 40000 becomes 32767. A wrapped coordinate could land a far point
// inside the region.
int16_t s16(int32_t v)
{
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

bool inside(const ST_IVS_POLYGON &roi, int32_t x, int32_t y)
{
    return QV_IVS_IsPtInPolygon(&roi, stPoint(s16(x), s16(y))) != 0;
}

// The score is the mean similarity of the current frame and the unbroken run before it, scaled by
// a factor that grows towards 1 with the length of the run.
float matched_confidence(const ST_TBD_TRACKLET &k)
{
    const ST_TBD_HIS_RING &r = k.stSimilarityHisListInfo;
    double sum = k.fCurSimilarity;
    uint32_t n = 1;
    // A ring that is absent, empty of capacity or not made of floats is ignored, and the score
    // rests on the current similarity alone. The capacity test also guards the modulo below.
    if (r.pData != nullptr && r.stArray.u32Capacity != 0 && r.stArray.u32ElemSize == sizeof(float)) {
        const uint32_t cap = r.stArray.u32Capacity;
        // The count is capped at the capacity, so no slot is read twice.
        const uint32_t held = r.stArray.u32Count < cap ? r.stArray.u32Count : cap;
        const float *v = static_cast<const float *>(r.pData);
        // The run of newest values, newest first.
        uint32_t idx = r.stArray.u32Newest % cap;
        for (uint32_t i = 0; i < held; ++i) {
            if (v[idx] < kSimFloor)
                break;
            sum += v[idx];
            ++n;
            // Stepping back from slot 0 wraps to the last slot of the ring.
            idx = idx == 0 ? cap - 1 : idx - 1;
        }
    }
    const double mean = sum / n;
    // With similarities of 0.8 throughout, n = 1 gives about 0.56 and n = 4 about 0.73, so a long
    // run earns more than a single good match.
    return static_cast<float>((1.0 - std::exp(-1.2 * std::sqrt(static_cast<double>(n)))) * mean);
}

// Codes 1 and 2 are for mostly sideways travel to smaller or larger x, 3 and 4 for the rest by the
// sign of dy. A shift of 70 by 10 gives 2, one of 50 by 10 gives 4, and no movement gives 3. The
// 64-bit sums keep the differences from overflowing.
int32_t direction(const ST_TBD_TRACKLET &k)
{
    const int64_t dx = int64_t{k.iCx} - k.sStartCx;
    const int64_t dy = int64_t{k.iCy} - k.sStartCy;
    if (std::llabs(dx) > 6 * std::llabs(dy))
        return dx <= 0 ? 1 : 2;
    return dy <= 0 ? 3 : 4;
}

// Moves the record at i of from onto to; the slot then holds from's former last record.
void move(ST_TBD_LIST &from, ST_TBD_LIST &to, uint32_t i)
{
    // The copy must come before the erase, which reuses the slot. References to the record no
    // longer point to it afterwards.
    QV_IVS_ArrayPush(&to.stArray, to.pstData, &from.pstData[i]);
    QV_IVS_ArrayEraseMb(&from.stArray, from.pstData, i);
}

void mark_deleted(const ST_TBDHANDLE *h, ST_TBD_TRACKLET &k)
{
    // Only the flag is set; the record stays in its list.
    k.bDeleted = 1;
    QV_IVS_LOG(QV_LOG_DBG, "MOT: iChannel = %d iFrame = %u, Tracklet = %d is deleted for low Confidence",
               h->iChn, h->uiFrame, k.iTrackID);
}

bool lists_ok(const ST_TBDHANDLE *h)
{
    if (h == nullptr || h->pstTracker == nullptr)
        return false;
    const ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    // A null array is accepted as long as its count is zero, since the loops then never touch it.
    return (t->TrackletList.pstData != nullptr || t->TrackletList.stArray.u32Count == 0) &&
           (t->TempTrackletList.pstData != nullptr || t->TempTrackletList.stArray.u32Count == 0);
}

// A vehicle is kept while its four corners lie in the region.
bool corners_inside(const ST_IVS_POLYGON &roi, const ST_TBD_TRACKLET &k)
{
    return inside(roi, k.iLeft, k.iTop) && inside(roi, k.iRight, k.iTop) &&
           inside(roi, k.iRight, k.iBottom) && inside(roi, k.iLeft, k.iBottom);
}

} // namespace

void CMOT_UpdateTrackletConfidence(ST_TBDHANDLE *pstTBDHandle, ST_TBD_TRACKLET *pstList, uint32_t u32Num)
{
    (void)pstTBDHandle;
    if (pstList == nullptr)
        return;
    for (uint32_t i = 0; i < u32Num; ++i) {
        ST_TBD_TRACKLET &k = pstList[i];
        if (k.bDeleted != 0)
            continue;
        if (k.bMatched == 0) {
            // This decay is the one way down here, as a match can only raise the confidence.
            k.fConfidence = static_cast<float>(k.fConfidence * kUnmatchedDecay);
            continue;
        }
        const float c = matched_confidence(k);
        // A short new run often scores less than what the tracklet has already earned, so the
        // higher value is kept.
        if (c > k.fConfidence)
            k.fConfidence = c;
    }
}

void QV_CMOT_UpdateTrackletListConfidence(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *)
{
    // A frame flagged bNoDet leaves the confidences alone, so tracklets are not decayed for it.
    if (!lists_ok(pstTBDHandle) || pstTBDHandle->bNoDet != 0)
        return;
    ST_TBD_TRACKERHANDLE *t = pstTBDHandle->pstTracker;
    CMOT_UpdateTrackletConfidence(pstTBDHandle, t->TrackletList.pstData, t->TrackletList.stArray.u32Count);
    CMOT_UpdateTrackletConfidence(pstTBDHandle, t->TempTrackletList.pstData,
                                  t->TempTrackletList.stArray.u32Count);
}

uint32_t QV_CMOT_UpdateTrackletListType(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *)
{
    if (!lists_ok(pstTBDHandle))
        return 0;
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_LIST &mainList = h->pstTracker->TrackletList;
    ST_TBD_LIST &tempList = h->pstTracker->TempTrackletList;

    // The index advances only when the record stays, because a move puts a different record into
    // slot i that still has to be examined.
    for (uint32_t i = 0; i < mainList.stArray.u32Count;) {
        ST_TBD_TRACKLET &k = mainList.pstData[i];
        if (!(k.fConfidence < kKeepConf) && k.bDeleted == 0) {
            ++i;
            continue;
        }
        // The stamp and the direction must be written before the move, which copies the record.
        // The stamp starts the age counted in the TEMP list.
        k.uiLeaveMainFrame = h->uiFrame;
        k.iDirection = k.iTrackID >= 0 ? direction(k) : 0;
        QV_IVS_LOG(QV_LOG_DBG, "MOT: iChannel = %d iFrame = %u, Tracklet = %d Jump to TempTrackletList",
                   h->iChn, h->uiFrame, k.iTrackID);
        move(mainList, tempList, i);
    }

    // This runs after the main loop, so tracklets that have just arrived are judged in the same
    // frame. One without an identity is marked deleted at once.
    for (uint32_t i = 0; i < tempList.stArray.u32Count;) {
        ST_TBD_TRACKLET &k = tempList.pstData[i];
        if (k.fConfidence > kKeepConf && k.bDeleted == 0) {
            QV_IVS_LOG(QV_LOG_DBG, "MOT: iChannel = %d iFrame = %u, Tracklet = %d Jump to TrackletList",
                       h->iChn, h->uiFrame, k.iTrackID);
            move(tempList, mainList, i);
            continue;
        }
        // A tracklet that left at frame 100 survives frame 150 and is marked at frame 151.
        if (h->uiFrame - k.uiLeaveMainFrame >= kTempLife || k.iTrackID < 0)
            mark_deleted(h, k);
        ++i;
    }
    return 0;
}

void QV_CMOT_CheckTrackletListOutScene(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *)
{
    if (!lists_ok(pstTBDHandle))
        return;
    ST_TBDHANDLE *h = pstTBDHandle;
    const ST_IVS_POLYGON &roi = h->stRoiArea;
    ST_TBD_LIST &mainList = h->pstTracker->TrackletList;
    ST_TBD_LIST &tempList = h->pstTracker->TempTrackletList;

    for (uint32_t i = 0; i < mainList.stArray.u32Count;) {
        ST_TBD_TRACKLET &k = mainList.pstData[i];
        bool gone = false;
        // iPreID becomes non-zero when QV_CMOT_UpdateTrackletListID gives an identity, so
        // tracklets still waiting for one are not counted as outside.
        if (!inside(roi, k.iCx, k.iCy) && k.iPreID != 0) {
            k.iOutSceneCnt++;
            // The count is not reset here when the centre comes back, so the nine frames need not
            // be consecutive.
            gone = k.iOutSceneCnt >= kOutSceneFrames;
        }
        if (gone || k.bDeleted != 0)
            move(mainList, tempList, i);
        else
            ++i;
    }

    ST_IVS_RECT box;
    QV_IVS_GetPolygonBoundingBox(&roi, &box);
    // The limit scales with the region: a bounding box 400 high allows a vertical shift of 80.
    const double maxRise = 0.2 * box.h;
    for (uint32_t i = 0; i < tempList.stArray.u32Count; ++i) {
        ST_TBD_TRACKLET &k = tempList.pstData[i];
        const uint32_t away = h->uiFrame - k.uiLeaveMainFrame;
        bool keep;
        if (k.enClass != QV_TBD_TYPE_VEHICLE) {
            // Either centre inside the region is enough, and outside it the tracklet still has
            // frames 0 to 5 after leaving the main list.
            keep = inside(roi, k.iCx, k.iCy) || inside(roi, k.iBodyCx, k.iBodyCy) || away < kPersonOutFrames;
        } else {
            const double rise = static_cast<double>(std::llabs(int64_t{k.iCy} - k.sStartCy));
            // A vehicle with a corner outside goes only when it has both shifted far enough
            // vertically, in either direction, and been away for 21 frames or more.
            keep = corners_inside(roi, k) || !(rise > maxRise && away >= kVehicleOutFrames);
        }
        if (!keep)
            mark_deleted(h, k);
    }
}

void QV_CMOT_UpdateTrackletListID(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *)
{
    if (!lists_ok(pstTBDHandle))
        return;
    ST_TBDHANDLE *h = pstTBDHandle;
    ST_TBD_TRACKERHANDLE *t = h->pstTracker;
    ST_TBD_LIST &mainList = t->TrackletList;
    for (uint32_t i = 0; i < mainList.stArray.u32Count; ++i) {
        ST_TBD_TRACKLET &k = mainList.pstData[i];
        // Only valid tracklets that still hold a negative provisional ID are served, so an
        // identity once given is not replaced here.
        if (k.bValid <= 0 || k.iTrackID >= 0)
            continue;
        // The provisional ID has to be saved before it is overwritten.
        k.iPreID = k.iTrackID;
        // Identities run 1 to 65535, then start again at 1.
        if (t->iNextId >= 1 && t->iNextId <= kIdLast) {
            k.iTrackID = t->iNextId;
            t->iNextId++;
        } else {
            // After 65535 is handed out, iNextId is 65536 and fails the range test, so the next
            // tracklet gets 1 and the counter continues at 2. A counter below 1 is repaired in the
            // same way.
            k.iTrackID = 1;
            t->iNextId = 2;
        }
        QV_IVS_LOG(QV_LOG_DBG, "MOT_ID normal = %d, preID:%d frameIndex:%d\n", k.iTrackID, k.iPreID,
                   static_cast<int32_t>(h->uiFrame));
        k.uiIdFrame = h->uiFrame;
    }
}
