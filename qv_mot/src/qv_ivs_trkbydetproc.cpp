/*
 * Turns the tracker's two tracklet lists into a flat array of output records for the current
 * frame. QV_IVS_GetTrackByDetectTarget clears the records it may need, then clips each tracklet's
 * boxes and hands them to main_target or temp_target, which share fill_common and add the fields
 * of their own list. MAIN is written before TEMP, and both draw confirmed indices from the counter
 * in the output. Helpers leave a field untouched when they have no data, so they rely on the
 * initial clear. The tracklets are only read, except that judge_person stores its latest judgement
 * for comparison in the next frame.
 */
#include "qv_ivs_trkbydetproc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "guardc.h"
#include "qv_cmot.h"
#include "qv_ivs_log.h"
#include "qv_tbd.h"

namespace
{

constexpr int32_t kSceneDirection = 12;
constexpr int32_t kRiderSlotLast = QV_TBD_MAX_CYCLIST - 1;

// Difference of two frame indices, wrap-safe.
int32_t frame_diff(uint32_t a, uint32_t b)
{
    // Unsigned subtraction wraps, so the difference stays right across a counter overflow: a = 2
    // and b = 0xFFFFFFFE give 4. It holds while the two frames are less than 2^31 apart.
    return static_cast<int32_t>(a - b);
}

// In these scenes main_target judges rider or pedestrian on every frame. In the others it does so
// only when the track is deleted.
bool person_scene(int32_t scene)
{
    return scene == 0 || scene == 1 || scene == 9;
}

// Both boxes in 16-bit form, clipped to the work frame.
void get_boxes(const ST_TBDHANDLE *h, const ST_TBD_TRACKLET &k, ST_IVS_RECT *main, ST_IVS_RECT *body)
{
    ST_TBD_RECT m = {k.iLeft, k.iTop, k.iRight, k.iBottom};
    ST_TBD_RECT b = {k.iBodyLeft, k.iBodyTop, k.iBodyRight, k.iBodyBottom};
    // Without detections the remainders are added to the left and top edges only. With left 100,
    // right 150 and iRemW 2 the box becomes 102 to 150.
    if (h->iDetNum == 0) {
        m.left += k.iRemW;
        m.top += k.iRemH;
        b.left += k.iBodyRemW;
        b.top += k.iBodyRemH;
    }
    ST_TBD_RECT clip;
    QV_IVS_RectChangeByResolution(&m, &clip, h->fScaleX, h->fScaleY, QV_MOT_WORK_W, QV_MOT_WORK_H);
    QV_TBD_RectChange(main, &clip, QV_TBD_CORNER_TO_RECT);
    QV_IVS_RectChangeByResolution(&b, &clip, h->fScaleX, h->fScaleY, QV_MOT_WORK_W, QV_MOT_WORK_H);
    QV_TBD_RectChange(body, &clip, QV_TBD_CORNER_TO_RECT);
}

int32_t direction(const ST_TBDHANDLE *h, const ST_TBD_TRACKLET &k)
{
    if (h->iSceneType != kSceneDirection)
        return k.iDirection;
    if (k.iTrackID < 0)
        return 0;
    // Scene 12 reports 4 once the centre is at least one pixel below its start, otherwise 3. A
    // start at 200 gives 3 for a centre at 200 and 4 at 201.
    return int64_t{k.iCy} - k.sStartCy < 1 ? 3 : 4;
}

// The predicted horizontal speed must be more than twice the vertical one, so a target at rest is
// not sideways.
bool moves_sideways(const ST_TBD_TRACKLET &k)
{
    return std::fabs(k.stKalman.afXPred[1]) > std::fabs(2.0f * k.stKalman.afXPred[3]);
}

// Fetches one record of four floats. With an empty ring the output keeps the zeros of the initial
// clear.
void kalman_state(const ST_TBD_TRACKLET &k, float *out)
{
    const ST_TBD_HIS_RING &r = k.stFWKalmanTrajInfo;
    if (r.stArray.u32Count == 0 || r.pData == nullptr || r.stArray.u32Capacity == 0)
        return;
    QV_IVS_GetArrayData(r.pData, out, 4 * sizeof(float), 1, r.stArray);
}

// Translates the matched detection index to the caller's input order through aiIndexMap, with -1
// when the index is outside the map.
int32_t input_index(const ST_TBDHANDLE *h, const ST_TBD_TRACKLET &k)
{
    if (k.iMatchedDetIdx < 0 || k.iMatchedDetIdx >= QV_MOT_MAX_TGT)
        return -1;
    return h->aiIndexMap[k.iMatchedDetIdx];
}

// The fields both lists write.
void fill_common(const ST_TBDHANDLE *h, const ST_TBD_TRACKLET &k, const ST_IVS_RECT &main,
                 const ST_IVS_RECT &body, ST_MOT_TARGET *t)
{
    t->iTrackID = k.iTrackID;
    t->iPreID = k.iPreID;
    t->uiCurFrame = k.uiCurFrame;
    t->stMainRect = main;
    t->stBodyRect = body;
    t->enClass = k.enClass;
    t->enDetailClass = k.enDetailClass;
    t->enLastDetClass = k.enLastDetClass;
    t->fDetConf = k.fDetConf;
    t->iHaveFace = k.iHaveFace;
    t->fBodyConf = k.fBodyConf;
    t->bMatched = k.bMatched;
    t->bDetOverlapped = k.bDetOverlapped;
    t->iInputIdx = input_index(h, k);
    t->bFaceCheck = k.enClass == QV_TBD_TYPE_FACE && k.iFaceMatchCnt < 3 ? 0 : 1;
    t->iCyclistNum = k.iCyclistNum;
    t->fCollisionScore = k.fCollisionScore;
    t->bDeleted = k.bDeleted;
    t->bCloseToBorder = k.bCloseToBorder;
    kalman_state(k, t->afKalmanState);
    t->iDirection = direction(h, k);
    t->sStartCx = k.sStartCx;
    t->sStartCy = k.sStartCy;
}

// Best rider slot of a non-motor tracklet, relative to its box.
void rider_box(const ST_TBD_TRACKLET &k, ST_MOT_TARGET *t)
{
    if (k.iCyclistNum == 0) {
        if (memset_s(&t->stRiderRect, sizeof t->stRiderRect, 0, sizeof t->stRiderRect) != 0)
            QV_LOGE("MOTERR: memset error!");
        return;
    }
    auto live = [&k](int32_t s) { return k.abCyclistUsed[s] != 0 && k.abCyclistUpdated[s] != 0; };
    int32_t best = 0;
    // Slot 0 is the starting choice with confidence 0, so its position is also what gets exported
    // when no live slot has a positive confidence. The strict comparison in the loop gives ties to
    // the lower slot.
    float bestConf = k.afCyclistConf[0] > 0.0f && live(0) ? k.afCyclistConf[0] : 0.0f;
    for (int32_t s = 1; s <= kRiderSlotLast; ++s) {
        if (k.afCyclistConf[s] > bestConf && live(s)) {
            best = s;
            bestConf = k.afCyclistConf[s];
        }
    }
    const int32_t *p = k.astCyclistPos[best];
    // Slots store two corners, while the record wants origin and size.
    t->stRiderRect.x = static_cast<int16_t>(p[0]);
    t->stRiderRect.y = static_cast<int16_t>(p[1]);
    t->stRiderRect.w = static_cast<int16_t>(p[2] - p[0]);
    t->stRiderRect.h = static_cast<int16_t>(p[3] - p[1]);
}

// Persons seen on a non-motor tracklet often enough over a long enough span.
void linked_persons(const ST_TBD_TRACKLET &k, ST_MOT_TARGET *t)
{
    // The link must cover at least half of the shorter of the two identities' lifetimes. With a =
    // 100 and b = 60 a link span of 30 passes, as 60 <= 2 * 30, and 29 fails. More than three
    // sightings are needed as well.
    const int64_t a = frame_diff(k.uiLinkCheckFrame, k.uiIdFrame);
    int32_t n = 0;
    for (const ST_TBD_PERSON_LINK &e : k.astPersonLink) {
        // An ID of zero ends the used part of the table.
        if (e.iPersonID == 0)
            break;
        const int64_t b = frame_diff(e.uiLastSeenFrame, e.uiPersonIdFrame);
        const int64_t c = frame_diff(e.uiLastFrame, e.uiFirstFrame);
        const int64_t m = a < b ? a : b;
        if (m <= 2 * c && m > 0 && e.iCount > 3 && c > 0)
            t->aiLinkedPersonID[n++] = e.iPersonID;
    }
}

void non_motor(const ST_TBD_TRACKLET &k, ST_MOT_TARGET *t)
{
    if (k.enClass != QV_TBD_TYPE_NONMOTOR)
        return;
    rider_box(k, t);
    // Links are reported only once the track is deleted, when their spans are final.
    if (k.bDeleted != 0)
        linked_persons(k, t);
}

// A person seen on a non-motor vehicle long enough and often enough.
bool linked_to_nmv(const ST_TBD_TRACKLET &k)
{
    if (k.astNmvLink[0].iNmvID == 0)
        return false;
    int64_t span = 0;
    int32_t count = 0;
    for (const ST_TBD_NMV_LINK &e : k.astNmvLink) {
        if (e.iNmvID == 0)
            break;
        const int64_t s = frame_diff(e.uiLastFrame, e.uiFirstFrame);
        // The longest span and the highest count are tracked separately, so they may come from
        // different vehicles.
        span = s > span ? s : span;
        count = e.iCount > count ? e.iCount : count;
    }
    // For a lifetime of 100 frames this needs a span of at least 50 and a count of at least 4.
    return 2 * span >= frame_diff(k.uiLinkCheckFrame, k.uiIdFrame) && count > 3;
}

// Rider or pedestrian, judged at the end of the track.
int32_t final_person_flag(const ST_TBD_TRACKLET &k)
{
    const int64_t r2 = 2 * int64_t{k.iRiderVotes};
    const int64_t p = k.iPersonVotes;
    if (k.enDetailClass == QV_TBD_CLASS_PERSON)
        return linked_to_nmv(k) || p < r2 ? 1 : 0;
    if (k.enDetailClass == QV_TBD_CLASS_RIDER)
        return p > r2 ? 1 : 0;
    return 0;
}

// Rider or pedestrian, judged every frame; keeps the judgement in the tracklet.
void judge_person(ST_TBD_TRACKLET &k, ST_MOT_TARGET *t)
{
    const int64_t r2 = 2 * int64_t{k.iRiderVotes};
    const int64_t p = k.iPersonVotes;
    const int32_t c = k.enDetailClass;
    // Tracklets that are neither person nor rider are stored as person, but the check on c keeps
    // their flag at 0.
    int32_t j = QV_TBD_CLASS_PERSON;
    if (c == QV_TBD_CLASS_PERSON)
        j = linked_to_nmv(k) || p < r2 ? QV_TBD_CLASS_RIDER : QV_TBD_CLASS_PERSON;
    else if (c == QV_TBD_CLASS_RIDER)
        j = p > r2 ? QV_TBD_CLASS_PERSON : QV_TBD_CLASS_RIDER;
    t->bPersonClassFlag = (c == QV_TBD_CLASS_RIDER || c == QV_TBD_CLASS_PERSON) && j != c ? 1 : 0;
    const int32_t other = j == QV_TBD_CLASS_PERSON ? QV_TBD_CLASS_RIDER : QV_TBD_CLASS_PERSON;
    // Compared with the opposite class rather than tested for inequality, so a stored value that
    // is neither of the two does not count as a change. It must precede the store below, which
    // overwrites the previous judgement.
    t->bPersonClassChanged = k.enPersonClass == other ? 1 : 0;
    k.enPersonClass = j;
}

// Features come from this frame's detection, not from the tracklet, so an unmatched tracklet
// exports none. The deep feature fills the body fields and the reid feature the face fields.
void copy_features(const ST_TBDHANDLE *h, const ST_TBD_TRACKLET &k, ST_MOT_TARGET *t)
{
    const int32_t num = h->iDetNum < QV_TBD_MAX_DET ? h->iDetNum : QV_TBD_MAX_DET;
    if (k.bMatched == 0 || k.iMatchedDetIdx < 0 || k.iMatchedDetIdx >= num)
        return;
    const ST_TBD_DETRECT &d = h->astDetRes[k.iMatchedDetIdx];
    if (d.bDeepValid != 0) {
        t->bBodyFeaValid = d.bDeepValid;
        if (memcpy_s(t->afBodyFea, sizeof t->afBodyFea, d.afDeepFea, sizeof d.afDeepFea) != 0)
            QV_LOGE("MOTERR: memcpy_s ped reid error!");
    }
    if (d.bReidValid != 0) {
        t->bFaceFeaValid = d.bReidValid;
        if (memcpy_s(t->afFaceFea, sizeof t->afFaceFea, d.afReidFea, sizeof d.afReidFea) != 0)
            QV_LOGE("MOTERR: memcpy_s face reid error!");
    }
}

void trajectory(const ST_TBD_TRACKLET &k, ST_MOT_TARGET *t)
{
    const ST_TBD_HIS_RING &r = k.stAyTrajectory;
    if (r.pData == nullptr || r.stArray.u32Capacity == 0)
        return;
    // The ring may hold more points than the record, so the copy is cut to QV_MOT_TRAJ_LEN.
    const uint32_t n = r.stArray.u32Count < QV_MOT_TRAJ_LEN ? r.stArray.u32Count : QV_MOT_TRAJ_LEN;
    QV_IVS_GetArrayData(r.pData, t->astTrajectory, sizeof(ST_IVS_POINT), n, r.stArray);
    t->iTrajectoryNum = static_cast<int32_t>(n);
}

void set_confirmed(ST_MOT_OUTPUT *out, ST_MOT_TARGET *t, bool confirmed)
{
    t->bConfirmed = confirmed ? 1 : 0;
    // The shared counter gives gapless indices across MAIN and TEMP in the order the records are
    // written.
    t->iConfirmedIdx = confirmed ? static_cast<int32_t>(out->uiConfirmedNum++) : -1;
}

void main_target(const ST_TBDHANDLE *h, ST_TBD_TRACKLET &k, const ST_IVS_RECT &main, const ST_IVS_RECT &body,
                 ST_MOT_OUTPUT *out, ST_MOT_TARGET *t)
{
    fill_common(h, k, main, body, t);
    t->bLive = 1;
    const int32_t dx = std::abs(main.x - k.sStartCx);
    const int32_t dy = std::abs(main.y - k.sStartCy);
    t->bHorizontalMove = moves_sideways(k) && dx > 3 * dy ? 1 : 0;
    t->iLastArea = k.iLastArea;
    t->fReidSim = k.fReidSim;
    t->fDeepSim = k.fDeepSim;
    t->fOverlapScore = k.fOverlapScore;
    t->bDeepFeaUpdated = k.bDeepFeaUpdated;
    t->stPreRect = k.stMainRect16;
    t->uiIdFrame = k.uiIdFrame;
    set_confirmed(out, t, k.iTrackID > 0);
    copy_features(h, k, t);
    non_motor(k, t);
    trajectory(k, t);
    // Tracklets without a positive ID get no rider or pedestrian judgement.
    if (k.iTrackID <= 0)
        return;
    if (person_scene(h->iSceneType))
        judge_person(k, t);
    else if (k.bDeleted != 0)
        t->bPersonClassFlag = final_person_flag(k);
}

void temp_target(const ST_TBDHANDLE *h, const ST_TBD_TRACKLET &k, const ST_IVS_RECT &main,
                 const ST_IVS_RECT &body, ST_MOT_OUTPUT *out, ST_MOT_TARGET *t)
{
    fill_common(h, k, main, body, t);
    t->bLive = 0;
    t->bHorizontalMove = moves_sideways(k) ? 1 : 0;
    non_motor(k, t);
    // A TEMP tracklet gets a confirmed index only when it ends while holding a positive ID.
    const bool ended = k.bDeleted != 0 && k.iTrackID > 0;
    set_confirmed(out, t, ended);
    if (ended)
        t->bPersonClassFlag = final_person_flag(k);
}

} // namespace

void QV_IVS_GetTrackByDetectTarget(ST_IVSHANDLE *pIVSHandle, ST_MOT_OUTPUT *pstOutput, int32_t, int32_t)
{
    if (pstOutput == nullptr)
        return;
    // Reset before the handle is checked, so every later early return leaves an empty result
    // rather than the previous frame's counts.
    pstOutput->uiTargetNum = 0;
    pstOutput->uiConfirmedNum = 0;
    if (pIVSHandle == nullptr || pIVSHandle->pstTBDHandle == nullptr ||
        pIVSHandle->pstTBDHandle->pstTracker == nullptr)
        return;
    ST_TBDHANDLE *h = pIVSHandle->pstTBDHandle;
    ST_TBD_LIST &mainList = h->pstTracker->TrackletList;
    ST_TBD_LIST &tempList = h->pstTracker->TempTrackletList;
    const uint32_t mainNum = mainList.pstData != nullptr ? mainList.stArray.u32Count : 0u;
    const uint32_t tempNum = tempList.pstData != nullptr ? tempList.stArray.u32Count : 0u;
    const uint64_t total = uint64_t{mainNum} + tempNum;
    if (total == 0)
        return;
    // More than the record holds fails the clear.
    if (memset_s(pstOutput->astTarget, sizeof pstOutput->astTarget, 0, total * sizeof(ST_MOT_TARGET)) != 0) {
        QV_LOGE("MOTERR: memset error!");
        return;
    }

    uint32_t n = 0;
    for (uint32_t i = 0; i < mainNum; ++i) {
        ST_TBD_TRACKLET &k = mainList.pstData[i];
        ST_IVS_RECT main;
        ST_IVS_RECT body;
        get_boxes(h, k, &main, &body);
        // A box with nothing left after clipping is dropped without advancing n, so the records
        // stay contiguous.
        if (main.w == 0 || main.h == 0)
            continue;
        main_target(h, k, main, body, pstOutput, &pstOutput->astTarget[n++]);
    }
    for (uint32_t i = 0; i < tempNum; ++i) {
        const ST_TBD_TRACKLET &k = tempList.pstData[i];
        ST_IVS_RECT main;
        ST_IVS_RECT body;
        get_boxes(h, k, &main, &body);
        temp_target(h, k, main, body, pstOutput, &pstOutput->astTarget[n++]);
    }
    // Set last from the records actually written, which can be fewer than the tracklets counted
    // above.
    pstOutput->uiTargetNum = n;
}
