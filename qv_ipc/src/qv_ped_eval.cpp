// Per-frame best-frame evaluation of tracked persons.
#include "qv_ped_eval.h"

#include <algorithm>
#include <cmath>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

namespace
{

// A border band this wide on the left and right makes a person cut off.
const int32_t kBorderPixels = 4;

// Linear search that returns the first match, or null. The pointer aims into the caller's array,
// so it stops being reliable once update_tracklets moves the records.
ST_PEDEVAL_TRACKLET *find_tracklet(ST_PEDEVAL_TRACKLET *pastTracklet, uint32_t uiNum, uint32_t uiTrackID)
{
    for (uint32_t i = 0; i < uiNum; ++i) {
        if (pastTracklet[i].uiTrackID == uiTrackID)
            return &pastTracklet[i];
    }
    return nullptr;
}

// Keeps the tracklets seen in this frame's list, in their order, then
// appends the list's new persons. Removing before appending keeps the count
// at the number of distinct persons of the list, so it never passes 50.
void update_tracklets(QV_PEDEVAL_HANDLE *pHandle, const ST_PEDEVAL_LIST *pstList)
{
    // The clamp keeps the loops inside astEntry whatever count the list carries.
    const uint32_t uiEntryNum = std::min<uint32_t>(pstList->uiNum, QV_PEDEVAL_MAX_NUM);
    for (uint32_t i = 0; i < uiEntryNum; ++i) {
        ST_PEDEVAL_TRACKLET *pst =
            find_tracklet(pHandle->astTracklet, pHandle->uiTrackletNum, pstList->astEntry[i].uiTrackID);
        if (pst != nullptr) {
            // Each frame starts again from 1.0, because the pair pass can only lower the value;
            // without the reset an old overlap would stick to the person.
            pst->fOverlapConf = 1.0f;
            pst->bSeen = 1;
        }
    }

    // In-place compaction: uiKept never runs ahead of i, so no record is overwritten before it has
    // been read. With seen flags 1, 0, 1 the third record moves to slot 1 and the count becomes 2.
    uint32_t uiKept = 0;
    for (uint32_t i = 0; i < pHandle->uiTrackletNum; ++i) {
        if (pHandle->astTracklet[i].bSeen == 0)
            continue;
        pHandle->astTracklet[uiKept] = pHandle->astTracklet[i];
        // The flag is cleared for the next frame, whose list must set it again for the tracklet to
        // stay.
        pHandle->astTracklet[uiKept].bSeen = 0;
        ++uiKept;
    }
    pHandle->uiTrackletNum = uiKept;

    for (uint32_t i = 0; i < uiEntryNum; ++i) {
        const ST_PEDEVAL_ENTRY &stEntry = pstList->astEntry[i];
        // This skips the tracklets just kept and also a track ID that occurs twice in the list, so
        // an ID gets one tracklet.
        if (find_tracklet(pHandle->astTracklet, pHandle->uiTrackletNum, stEntry.uiTrackID) != nullptr)
            continue;
        if (pHandle->uiTrackletNum >= QV_PEDEVAL_MAX_NUM)
            break;
        ST_PEDEVAL_TRACKLET &stNew = pHandle->astTracklet[pHandle->uiTrackletNum++];
        // The best frame starts at the current frame, so the first scoring sees an age of 0
        // frames.
        stNew.uiBestFrame = stEntry.uiFrameIndex;
        stNew.fBestScore = 0.0f;
        stNew.fOverlapConf = 1.0f;
        stNew.bSeen = 0; // must be seen again next frame to stay
        stNew.uiTrackID = stEntry.uiTrackID;
    }
}

} // namespace

uint32_t QV_PedEval_Create(QV_PEDEVAL_HANDLE **ppHandle)
{
    if (ppHandle == nullptr) {
        QV_LOGE("phandle NULL\n");
        return QV_PEDEVAL_ERR_MALLOC;
    }
    QV_PEDEVAL_HANDLE *pHandle =
        static_cast<QV_PEDEVAL_HANDLE *>(QV_MALLOC(static_cast<uint32_t>(sizeof(QV_PEDEVAL_HANDLE))));
    if (pHandle == nullptr) {
        QV_LOGE("alloc hdl NULL\n");
        return QV_PEDEVAL_ERR_MALLOC;
    }
    // Clearing sets uiTrackletNum to 0, which is the empty state that update_tracklets starts
    // from.
    int err = memset_s(pHandle, sizeof(QV_PEDEVAL_HANDLE), 0, sizeof(QV_PEDEVAL_HANDLE));
    if (err != 0)
        QV_LOGE("memset_s fail %d\n", err);
    *ppHandle = pHandle;
    return 0;
}

uint32_t QV_PedEval_Delete(QV_PEDEVAL_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("phandle NULL\n");
        return QV_PEDEVAL_ERR_MALLOC;
    }
    QV_FREE(pHandle);
    return 0;
}

uint32_t IQV_PedEval_Process(QV_PEDEVAL_HANDLE *pHandle, const ST_MOT2REC *pstMot2Rec,
                             ST_PEDEVAL_LIST *pstList, uint32_t uiWidth, uint32_t uiHeight)
{
    if (pHandle == nullptr) {
        QV_LOGE("PedEval handle Ptr NULL");
        return QV_PEDEVAL_ERR_NULL;
    }
    if (pstMot2Rec == nullptr || pstList == nullptr) {
        QV_LOGE("PedEval para Ptr NULL");
        return QV_PEDEVAL_ERR_NULL;
    }

    // The count is reset before any track is read, so entries of an earlier frame are never scored
    // again.
    pstList->uiNum = 0;
    const uint32_t uiTrackNum = std::min<uint32_t>(pstMot2Rec->uiTrackNum, QV_JFR_MAX_TRACK);
    const uint32_t uiDetNum = std::min<uint32_t>(pstMot2Rec->uiDetNum, QV_JFR_MAX_DET_BOX);
    for (uint32_t i = 0; i < uiTrackNum; ++i) {
        const ST_JFR_TRACK &stTrack = pstMot2Rec->satTrackingList[i];
        // A candidate needs a detection in this frame and a passed bFaceCheck. The index test must
        // come before the box lookup below, which reads the array with it.
        if (stTrack.bDetRect == 0 || stTrack.iDetIndex >= uiDetNum || stTrack.bFaceCheck == 0)
            continue;
        const ST_DL_DET_RES_BOX &stBox = pstMot2Rec->astDetResBoxList[stTrack.iDetIndex];
        if (stBox.bSynth != 0)
            continue;

        ST_PEDEVAL_ENTRY &stEntry = pstList->astEntry[pstList->uiNum++];
        stEntry.uiTrackID = stTrack.iTrackID;
        stEntry.stRect = stTrack.stTrackRect;
        stEntry.uiFrameIndex = pstMot2Rec->uiFrameIndex;
        stEntry.auiZero[0] = 0;
        stEntry.auiZero[1] = 0;
        stEntry.fDetConf = stBox.stMain.score;
        // An fKps of 1.7 gives 0.5. The value 0 doubles as the mark for a missing key-point score,
        // and the scoring then leaves key points out.
        stEntry.fKpsConf = stBox.stMain.bQuality == 1 ? static_cast<float>(stBox.stMain.fKps / 3.4) : 0.0f;
        stEntry.uiWidth = uiWidth;
        stEntry.uiHeight = uiHeight;
        stEntry.fScore = 0.0f;
    }

    uint32_t ret = QV_PedEval_CalTrackletListKeyFrameConfidence(pHandle, pstList);
    if (ret != 0) {
        QV_LOGE("Calc confidence fail");
        return ret;
    }
    return 0;
}

// The order of the three steps matters. Tracklets are updated first so that the lookups by track
// ID succeed, then all pairs lower the overlap confidences, and scoring comes last because it
// needs the final values. The first failure ends the run and leaves later entries unscored.
uint32_t QV_PedEval_CalTrackletListKeyFrameConfidence(QV_PEDEVAL_HANDLE *pHandle, ST_PEDEVAL_LIST *pstList)
{
    if (pHandle == nullptr) {
        QV_LOGE("Calc confidence handle Ptr NULL");
        return QV_PEDEVAL_ERR_NULL;
    }
    if (pstList == nullptr) {
        QV_LOGE("Calc confidence para Ptr NULL");
        return QV_PEDEVAL_ERR_NULL;
    }

    update_tracklets(pHandle, pstList);

    const uint32_t uiEntryNum = std::min<uint32_t>(pstList->uiNum, QV_PEDEVAL_MAX_NUM);
    for (uint32_t i = 0; i < uiEntryNum; ++i) {
        // Starting at i + 1 visits each pair once and never compares a person with itself: three
        // entries give (0,1), (0,2) and (1,2).
        for (uint32_t j = i + 1; j < uiEntryNum; ++j) {
            uint32_t ret = QV_PedEval_KeyFrameCalcIou(&pstList->astEntry[i], &pstList->astEntry[j],
                                                      pHandle->astTracklet, pHandle->uiTrackletNum);
            if (ret != 0) {
                QV_LOGE("Calc IOU fail");
                return ret;
            }
        }
    }

    for (uint32_t i = 0; i < uiEntryNum; ++i) {
        uint32_t ret = QV_PedEval_CalcKeyFrameConfidence(&pstList->astEntry[i], pHandle->astTracklet,
                                                         pHandle->uiTrackletNum);
        if (ret != 0) {
            QV_LOGE("Calc confidence fail");
            return ret;
        }
    }
    return 0;
}

uint32_t QV_PedEval_KeyFrameCalcIou(const ST_PEDEVAL_ENTRY *pstA, const ST_PEDEVAL_ENTRY *pstB,
                                    ST_PEDEVAL_TRACKLET *pastTracklet, uint32_t uiNum)
{
    if (pstA == nullptr || pstB == nullptr || pastTracklet == nullptr) {
        QV_LOGE("Calc iou param Ptr NULL");
        return QV_PEDEVAL_ERR_NULL;
    }
    ST_PEDEVAL_TRACKLET *pstTrkA = find_tracklet(pastTracklet, uiNum, pstA->uiTrackID);
    ST_PEDEVAL_TRACKLET *pstTrkB = find_tracklet(pastTracklet, uiNum, pstB->uiTrackID);
    // An unknown ID is an error even when the boxes lie apart, since this test comes before the
    // overlap is computed.
    if (pstTrkA == nullptr || pstTrkB == nullptr) {
        QV_LOGE("id not exist\n");
        return QV_PEDEVAL_ERR_ID;
    }

    const ST_JFR_CORNERS &a = pstA->stRect;
    const ST_JFR_CORNERS &b = pstB->stRect;
    const int64_t iw = std::min<int64_t>(a.x2, b.x2) - std::max<int64_t>(a.x1, b.x1);
    const int64_t ih = std::min<int64_t>(a.y2, b.y2) - std::max<int64_t>(a.y1, b.y1);
    // Boxes that merely touch have a width or height of 0 here and leave both tracklets unchanged.
    if (iw <= 0 || ih <= 0)
        return 0;

    // Both boxes hold the intersection, so the union is positive.
    const int64_t inter = iw * ih;
    const int64_t areaA = static_cast<int64_t>(a.x2 - a.x1) * (a.y2 - a.y1);
    const int64_t areaB = static_cast<int64_t>(b.x2 - b.x1) * (b.y2 - b.y1);
    // One minus intersection over union. Boxes (0,0)-(10,10) and (5,0)-(15,10) share 50 of a union
    // of 150, so d is about 0.67.
    const float d = 1.0f - static_cast<float>(inter) / static_cast<float>(areaA + areaB - inter);

    // The higher top edge is taken as the person behind.
    ST_PEDEVAL_TRACKLET *pstBehind = a.y1 < b.y1 ? pstTrkA : pstTrkB;
    // Taking the minimum keeps the heaviest overlap of the frame, whatever the order of the pairs.
    // With equal top edges the second entry's tracklet is the one lowered.
    pstBehind->fOverlapConf = std::min(pstBehind->fOverlapConf, d);
    return 0;
}

// The score is a weighted sum: 40 for visibility, 10 for detection, 15 for time and 35 for
// position, so it reaches 100 when all parts are 1. The tracklet must already carry this frame's
// overlap confidence.
uint32_t QV_PedEval_CalcKeyFrameConfidence(ST_PEDEVAL_ENTRY *pstEntry, ST_PEDEVAL_TRACKLET *pastTracklet,
                                           uint32_t uiNum)
{
    if (pstEntry == nullptr || pastTracklet == nullptr) {
        QV_LOGE("Calc Confidence param Ptr NULL");
        return QV_PEDEVAL_ERR_NULL;
    }
    ST_PEDEVAL_TRACKLET *pstTrk = find_tracklet(pastTracklet, uiNum, pstEntry->uiTrackID);
    if (pstTrk == nullptr) {
        QV_LOGE("id not exist\n");
        return QV_PEDEVAL_ERR_ID;
    }

    const ST_JFR_CORNERS &r = pstEntry->stRect;
    // This must run before the overlap confidence is read for the sum. With a width of 1920, an x2
    // of 1916 already counts as cut off. The 64-bit subtraction lets an x2 beyond the width give a
    // negative distance instead of wrapping.
    if (r.x1 <= kBorderPixels || static_cast<int64_t>(pstEntry->uiWidth) - r.x2 <= kBorderPixels)
        pstTrk->fOverlapConf = 0.0f;

    // The time part peaks 15 frames after the best frame: it is about 0.61 at 0 frames, 1 at 15
    // and 0.14 at 45. Converting to double before subtracting keeps the difference signed when the
    // frame index is the smaller one.
    const double dt =
        static_cast<double>(pstEntry->uiFrameIndex) - static_cast<double>(pstTrk->uiBestFrame) - 15.0;
    const float fTimeConf = static_cast<float>(std::exp(-(dt * dt) / 450.0));

    const int32_t iH = static_cast<int32_t>(pstEntry->uiHeight);
    const int32_t yc = (r.y1 + r.y2) / 2;
    // The distance of the box centre from the middle row, measured against the height. In a
    // picture 1080 high, a centre at row 0 gives dy = -540 and a confidence of exp(-0.5), about
    // 0.61; at the middle row it is 1.
    const double dy = static_cast<double>(yc - iH / 2);
    const double dH = static_cast<double>(pstEntry->uiHeight);
    const float fLocConf = static_cast<float>(std::exp(-(dy * dy) / (0.5 * dH * dH)));

    const float o = pstTrk->fOverlapConf;
    const float k = pstEntry->fKpsConf;
    const float c = pstEntry->fDetConf;
    // A missing key-point score is left out rather than averaged in as 0. With o = 0.8, k = 0.6
    // gives 28 points, while k = 0 gives 32.
    float fScore = k != 0.0f ? 40.0f * ((o + k) / 2.0f) : 40.0f * o;
    fScore += 10.0f * c;
    fScore += 15.0f * fTimeConf;
    fScore += 35.0f * fLocConf;
    pstEntry->fScore = fScore;

    QV_LOGD(
        "PedEval score: id %d, frame:%d det_conf:%f, overlap_conf:%f, kps_conf:%f, time_conf:%f loc_conf:%f, "
        "all_score %f",
        static_cast<int32_t>(pstEntry->uiTrackID), static_cast<int32_t>(pstEntry->uiFrameIndex),
        static_cast<double>(c), static_cast<double>(o), static_cast<double>(k),
        static_cast<double>(fTimeConf), static_cast<double>(fLocConf), static_cast<double>(fScore));

    // A tie keeps the earlier frame. A new best frame also moves the reference point of the time
    // part for the frames that follow.
    if (fScore > pstTrk->fBestScore) {
        pstTrk->fBestScore = fScore;
        pstTrk->uiBestFrame = pstEntry->uiFrameIndex;
    }
    return 0;
}
