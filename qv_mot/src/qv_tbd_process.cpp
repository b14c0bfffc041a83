/*
 * Builds and frees the tracking handle, prepares each frame, and turns detections into tracklets.
 * QV_IVS_PreProcess has to run before QV_TBD_Process, since it sets the frame number and working
 * size. QV_TBD_Process then predicts, computes the enabled features, associates detections with
 * tracklets, and last creates tracklets from detections left unmatched. Tracklets live in a main
 * and a temporary list, which share one memory block with the history pool and count together
 * against the target limit. A failed association step ends the frame early with its error code.
 */
#include <algorithm>
#include <initializer_list>
#include <cstring>

#include "guardc.h"
#include "qv_cmot.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_tbd.h"

namespace
{

constexpr int32_t kSceneDefault = 0;
constexpr int32_t kSceneBeh = 11;
constexpr int32_t kSceneCrowd = 18;
constexpr int32_t kSceneThermal = 19;
// Compared with a strict greater-than, so a box whose top is exactly 4 does not pass.
constexpr int32_t kTopClear = 4;

// Rounds v up to a multiple of a, which must be a power of two for the mask to work: with a = 64,
// 100 becomes 128 and 128 stays 128.
uintptr_t align_up(uintptr_t v, uintptr_t a)
{
    return (v + a - 1) & ~(a - 1);
}

// The first four bytes of a history block are its in-use mark, nonzero while a tracklet owns it.
// memcpy reads them without assuming alignment.
uint32_t in_use(const uint8_t *block)
{
    uint32_t v;
    memcpy(&v, block, sizeof v);
    return v;
}

// Frees a tracklet's history block and erases it; the slot then holds the
// former last element.
void erase_tracklet(ST_TBD_LIST *l, uint32_t i)
{
    ST_TBD_TRACKLET &k = l->pstData[i];
    // The mark is cleared before the erase, because the erase overwrites this slot and with it the
    // pointer to the block. Only the mark is reset; the rest of the block keeps its old data.
    if (k.pstHistory != nullptr && in_use(k.pstHistory) != 0) {
        const uint32_t zero = 0;
        memcpy(k.pstHistory, &zero, sizeof zero);
    }
    QV_IVS_ArrayEraseMb(&l->stArray, l->pstData, i);
}

} // namespace

uint32_t QV_TBD_SetParam(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_SYS_PARAM *pstSysParam)
{
    if (pstTBDHandle == nullptr || pstSysParam == nullptr) {
        QV_LOGE("%d, Return on error", static_cast<int32_t>(QV_MOT_ERR_NULL));
        QV_LOGE("%s", pstTBDHandle == nullptr ? "pstTBDHandle" : "pstSysParam");
        return QV_MOT_ERR_NULL;
    }
    // The pointer is kept, not a copy, so the caller's parameters must outlive the handle;
    // QV_TBD_Delete still reads them.
    pstTBDHandle->pstSysParam = pstSysParam;
    return 0;
}

uint32_t QV_TBD_MOT_Create(ST_TBD_TRACKERHANDLE **ppstTrackerHandle, int32_t uiMaxTrackNum)
{
    if (ppstTrackerHandle == nullptr) {
        QV_LOGE("ppstTrackerHandle is null!");
        return QV_MOT_ERR_NULL;
    }
    // This range check also guards the unsigned conversion and the size calculation below.
    if (uiMaxTrackNum < 1 || uiMaxTrackNum > QV_MOT_MAX_TGT) {
        QV_LOGE("uiMaxTrackNum : %d error", uiMaxTrackNum);
        return QV_MOT_ERR_VALUE;
    }
    const uint32_t n = static_cast<uint32_t>(uiMaxTrackNum);
    // One allocation holds the handle, the main list, the temporary list and the history pool, in
    // that order, so a single free releases everything. If listOff were 256 and listBytes 640, the
    // temporary list would start at 896 and the pool at 1536.
    const uintptr_t listOff = align_up(sizeof(ST_TBD_TRACKERHANDLE), 64);
    const uintptr_t listBytes = align_up(uintptr_t{n} * sizeof(ST_TBD_TRACKLET), 64);
    const uintptr_t poolOff = listOff + 2 * listBytes;
    const uintptr_t total = poolOff + uintptr_t{n} * QV_TBD_HIS_BLOCK_SIZE;
    uint8_t *base = static_cast<uint8_t *>(QV_MALLOC(static_cast<uint32_t>(total)));
    if (base == nullptr) {
        QV_LOGE("pucBase is null!");
        return QV_MOT_ERR_MALLOC;
    }
    if (memset_s(base, total, 0, total) != 0)
        QV_LOGE("memset_s ST_TBD_TRACKERHANDLE error");
    ST_TBD_TRACKERHANDLE *t = reinterpret_cast<ST_TBD_TRACKERHANDLE *>(base);
    t->TrackletList.pstData = reinterpret_cast<ST_TBD_TRACKLET *>(base + listOff);
    t->TempTrackletList.pstData = reinterpret_cast<ST_TBD_TRACKLET *>(base + listOff + listBytes);
    t->pucHisPool = base + poolOff;
    t->u32HisBlockNum = n;
    uint32_t ret = QV_IVS_ArrayInit(&t->TrackletList.stArray, sizeof(ST_TBD_TRACKLET), n);
    // On failure the block is freed and the output pointer is not written, so the tracker pointer
    // in QV_TBD_Create stays null for its clean-up.
    if (ret != 0) {
        QV_LOGE("MOTERR: QV_IVS_ArrayInit is fail!");
        QV_FREE(base);
        return ret;
    }
    ret = QV_IVS_ArrayInit(&t->TempTrackletList.stArray, sizeof(ST_TBD_TRACKLET), n);
    if (ret != 0) {
        QV_LOGE("MOTERR:  QV_IVS_ArrayInit is fail!");
        QV_FREE(base);
        return ret;
    }
    t->iTempId = -1;
    t->u32HisBlockSize = QV_TBD_HIS_BLOCK_SIZE;
    // Makes the first QV_TBD_Process call run QV_TBD_MOT_Initialize.
    t->bInit = 0;
    t->uiVehicleTgtCnt = 0;
    *ppstTrackerHandle = t;
    return 0;
}

void QV_TBD_MOT_Delete(ST_TBD_TRACKERHANDLE *pstTrackerHandle)
{
    if (pstTrackerHandle != nullptr)
        QV_FREE(pstTrackerHandle);
}

void QV_TBD_MOT_Initialize(ST_TBD_TRACKERHANDLE *pstTrackerHandle)
{
    pstTrackerHandle->iNextId = 1;
}

uint32_t QV_TBD_Create(ST_TBDHANDLE **ppstTBDHandle, const ST_MOT_SYS_PARAM *pstSysParam,
                       int32_t iMaxTrackTgtNum, const ST_MOT_IN_ARGS *pstArgs)
{
    if (ppstTBDHandle == nullptr) {
        QV_LOGE("ppstTBDHandle is null!");
        return QV_MOT_ERR_NULL;
    }
    if (pstSysParam == nullptr) {
        QV_LOGE("pstSysParam is null!");
        return QV_MOT_ERR_NULL;
    }
    ST_TBDHANDLE *h = static_cast<ST_TBDHANDLE *>(QV_MALLOC(sizeof(ST_TBDHANDLE)));
    if (h == nullptr) {
        QV_LOGE("pucBase is null!");
        return QV_MOT_ERR_MALLOC;
    }
    // The clean-up below depends on this zeroing: a model or tracker that was never created must
    // read as null.
    if (memset_s(h, sizeof *h, 0, sizeof *h) != 0)
        QV_LOGE("memset_s ST_TBDHANDLE error");
    uint32_t ret = QV_TBD_SetParam(h, pstSysParam);
    if (ret != 0) {
        QV_LOGE("MOTERR: QV_TBD_SetParam is fail!");
        QV_FREE(h);
        return ret;
    }
    // The arguments are optional; without them the scene is 0, the default one.
    h->iSceneType = pstArgs != nullptr ? pstArgs->enSceneType : 0;
    const ST_MOT_SYS_PARAM *sys = pstSysParam;
    // Each condition in this chain creates one part and is true only if that fails, so the first
    // failure sets ret and skips the rest. A disabled part short-circuits and leaves ret at 0. If
    // the deep feature model fails, for example, the pedestrian model and the tracker are never
    // attempted, and the first model is deleted below.
    if (sys->bReidTkEnable != 0 &&
        (ret = QV_REID_Create(&h->pstReid, sys->acReidTkModePath, QV_TBD_FEA_BATCH, &h->u32ReidDim)) != 0) {
        QV_LOGE("MOTERR: QV_TBD_REID_CREAT acReidTkModePath failed!");
    } else if (sys->bDeepTrkFeaEnable != 0 && (ret = QV_REID_Create(&h->pstDeep, sys->acDeepTrkFeaModePath,
                                                                    QV_TBD_FEA_BATCH, &h->u32DeepDim)) != 0) {
        QV_LOGE("MOTERR: QV_TBD_REID_CREAT acDeepTrkFeaModePath failed!");
    } else if (h->iSceneType == kSceneBeh && sys->bBehIsPedEnable == 1 &&
               (ret = QV_BEH_ISPED_Create(&h->pstIsPed, sys->acBEHIsPedTkModePath, 1)) != 0) {
        QV_LOGE("MOTERR: QV_TBD_REID_CREAT acBEHIsPedTkModePath failed!");
    } else if ((ret = QV_TBD_MOT_Create(&h->pstTracker, iMaxTrackTgtNum)) != 0) {
        QV_LOGE("MOTERR: QV_TBD_MOT_Create is fail!");
    }
    // Undoes whatever was created before the failure; the caller's output pointer is written only
    // on success.
    if (ret != 0) {
        QV_TBD_MOT_Delete(h->pstTracker);
        if (h->pstReid != nullptr)
            QV_REID_Delete(&h->pstReid);
        if (h->pstDeep != nullptr)
            QV_REID_Delete(&h->pstDeep);
        if (h->pstIsPed != nullptr)
            QV_BEH_ISPED_Delete(&h->pstIsPed);
        QV_FREE(h);
        return ret;
    }
    *ppstTBDHandle = h;
    return 0;
}

void QV_TBD_Delete(ST_TBDHANDLE *pstTBDHandle)
{
    if (pstTBDHandle == nullptr) {
        QV_LOGE("pstTBDHandle is null!");
        return;
    }
    QV_TBD_MOT_Delete(pstTBDHandle->pstTracker);
    // The enable flags are read again from the caller's struct, so it must still exist and hold
    // the values seen at creation, or a model could be left undeleted.
    const ST_MOT_SYS_PARAM *sys = pstTBDHandle->pstSysParam;
    if (sys != nullptr && sys->bReidTkEnable != 0)
        QV_REID_Delete(&pstTBDHandle->pstReid);
    if (sys != nullptr && sys->bDeepTrkFeaEnable != 0)
        QV_REID_Delete(&pstTBDHandle->pstDeep);
    if (pstTBDHandle->iSceneType == kSceneBeh)
        QV_BEH_ISPED_Delete(&pstTBDHandle->pstIsPed);
    QV_FREE(pstTBDHandle);
}

uint32_t QV_IVS_PreProcess(ST_IVSHANDLE *pIVSHandle, uint8_t *pucImageData, uint32_t uiFrameIndex)
{
    if (pIVSHandle == nullptr) {
        QV_LOGE("pIVSHandle is NULL.");
        return QV_MOT_ERR_NO_CHANNEL;
    }
    ST_TBDHANDLE *h = pIVSHandle->pstTBDHandle;
    const uint32_t ret =
        QV_IVS_CreateImage(&h->stOrigYUVImg, h->iImgW, h->iImgH, QV_IMAGE_TYPE_YUV420SP, pucImageData);
    // Returning here leaves the frame number and working size as the previous frame set them.
    if (ret != 0) {
        QV_LOGE("MOTERR: Create pstMOTWorkPlanarImg fail!");
        return ret;
    }
    h->stOrigYUVImg.u64PhyAddr = h->u64PhyAddr;
    h->uiFrame = uiFrameIndex;
    // QV_TBD_SOT_Process takes its out-of-scene bounds from this size.
    h->iWorkW = QV_MOT_WORK_W;
    h->iWorkH = QV_MOT_WORK_H;
    h->fScaleX = 1.0f;
    h->fScaleY = 1.0f;
    return 0;
}

void QV_MOT_CleanTempTrackletList(ST_TBD_TRACKERHANDLE *pstTrackerHandle, int32_t iSceneType)
{
    ST_TBD_LIST *l = &pstTrackerHandle->TempTrackletList;
    // i advances only past a tracklet that stays. An erase moves the last element into slot i, so
    // that slot must be looked at again: erasing index 1 of five puts the former index 4 there,
    // and it is tested next.
    for (uint32_t i = 0; i < l->stArray.u32Count;) {
        const ST_TBD_TRACKLET &k = l->pstData[i];
        if (k.bDeleted != 1) {
            ++i;
            continue;
        }
        QV_IVS_LOG(QV_LOG_DBG, "MOT_ID delete:%d frameIndex:%d", k.iTrackID,
                   static_cast<int32_t>(k.uiCurFrame));
        // The count is adjusted before the erase, since k refers to the slot and would then show
        // another tracklet. The scene condition matches the one in
        // QV_MOT_CreateSingleDetectTracklet that raises the count, so the two have to change
        // together.
        if (k.enClass == QV_TBD_TYPE_VEHICLE && iSceneType == kSceneDefault) {
            if (pstTrackerHandle->uiVehicleTgtCnt == 0)
                QV_LOGE("uiVehicleTgtCnt Error!");
            else
                pstTrackerHandle->uiVehicleTgtCnt--;
        }
        erase_tracklet(l, i);
    }
}

void QV_TBD_ClearTrackList(ST_TBD_TRACKERHANDLE *pstTrackerHandle)
{
    for (ST_TBD_LIST *l : {&pstTrackerHandle->TrackletList, &pstTrackerHandle->TempTrackletList}) {
        // Erasing one by one, rather than zeroing the count, releases each tracklet's history
        // block to the pool.
        while (l->stArray.u32Count > 0)
            erase_tracklet(l, 0);
    }
}

void QV_MOT_CreateSingleDetectTracklet(ST_TBDHANDLE *pstTBDHandle, const ST_TBD_DETRECT *pstDet,
                                       int32_t iDetIdx, int32_t iLimit)
{
    ST_TBD_TRACKERHANDLE *t = pstTBDHandle->pstTracker;
    // Both lists count against the limit: with a limit of 50, 30 main and 20 temporary tracklets
    // leave no room. As the limit passed by QV_MOT_CreateDetectTracklets never exceeds the main
    // list's capacity, passing this test also means the push below has a free slot.
    const int64_t held = int64_t{t->TrackletList.stArray.u32Count} + t->TempTrackletList.stArray.u32Count;
    if (held >= iLimit) {
        QV_IVS_LOG(QV_LOG_DBG, "MaxTrackTgtNum: %d", iLimit);
        return;
    }
    if (pstDet->bMatched != 0)
        return;
    // The scratch tracklet is reused for each detection, so it is cleared to keep values of an
    // earlier one out of the new tracklet.
    if (memset_s(&t->stScratch, sizeof t->stScratch, 0, sizeof t->stScratch) != 0)
        QV_LOGE("memset_s is error!");
    // A detection that cannot be initialised is dropped silently, before the list or the vehicle
    // count changes.
    if (QV_CMOT_InitTracklet(pstTBDHandle, &t->stScratch, pstDet, iDetIdx) != 0)
        return;
    QV_SOT_CreateHandle(&t->stScratch, pstDet, pstTBDHandle);
    QV_IVS_ArrayPush(&t->TrackletList.stArray, t->TrackletList.pstData, &t->stScratch);
    if (pstDet->enType == QV_TBD_TYPE_VEHICLE && pstTBDHandle->iSceneType == kSceneDefault)
        t->uiVehicleTgtCnt++;
}

namespace
{

// Whether a record's confidence and size qualify it for a new tracklet.
bool qualifies(const ST_TBDHANDLE *h, const ST_MOT_IN_ARGS *a, const ST_TBD_DETRECT &d)
{
    const double s = d.adConf[0];
    const int32_t c = d.enDetailClass;
    const int32_t w = d.stRect2.right - d.stRect2.left;
    const int32_t hgt = d.stRect2.bottom - d.stRect2.top;
    const double m = a->ftCreateMargin;
    const int32_t scene = h->iSceneType;
    const double tVeh = a->ftCarAndVanThreshold;
    // In scene 11 trucks, buggies and buses are judged by the car threshold instead of their own.
    const double tTruck = scene == kSceneBeh ? tVeh : a->ftTruckAndBuggyThreshold;
    const double tBus = scene == kSceneBeh ? tVeh : a->ftBusThreshold;
    switch (c) {
    case QV_TBD_CLASS_CAR:
        // Scene 19 accepts cars 0.2 lower: a threshold of 0.6 becomes about 0.4.
        return scene == kSceneThermal ? s > tVeh - 0.2 : s > tVeh;
    case QV_TBD_CLASS_VAN:
        return s > tVeh - m;
    case QV_TBD_CLASS_TRUCK:
    case QV_TBD_CLASS_BUGGY:
        // The margin lowers the bar for trucks and buggies unless iSnapDirection is 1. With a
        // threshold of 0.6 and a margin of 0.1, a score of 0.55 passes only in the other
        // directions.
        return a->iSnapDirection == 1 ? s > tTruck : s > tTruck - m;
    case QV_TBD_CLASS_BUS:
        return s > tBus;
    case QV_TBD_CLASS_NONMOTOR:
        return s > a->ftBikeThreshold && w > a->iBikeMinWidth;
    default:
        break;
    }
    if (c != QV_TBD_CLASS_PERSON && c != QV_TBD_CLASS_RIDER)
        return false;
    // A person or rider class on a record of another type passes with no score or size test.
    if (d.enType != QV_TBD_TYPE_PERSON)
        return true;
    const int32_t minW = a->iHumanCreateMinWidth;
    const int32_t minH = a->iHumanCreateMinHeight;
    const bool sized = w > minW && hgt > minH;
    // The size comes from stRect2 but the top clearance from stRect, so the two rectangles are not
    // interchangeable here.
    const bool topClear = d.stRect.top > kTopClear;
    const double tHuman = a->ftHumanThreshold;
    const double tRider = a->ftRiderThreshold;
    switch (scene) {
    case kSceneBeh: {
        // Very wide boxes need 0.2 more confidence: with a minimum width of 20, that applies from
        // 160 up. Riders are held to the human threshold too in this scene.
        const double T = w >= 8 * minW ? tHuman + 0.2 : tHuman;
        return s > T && sized && topClear;
    }
    case kSceneThermal:
        // Unlike the default scene, no clearance from the top edge is asked for.
        return s > (c == QV_TBD_CLASS_PERSON ? tHuman : tRider) && sized;
    case kSceneCrowd:
        // The score is ignored in this scene, and riders never start a tracklet.
        return c == QV_TBD_CLASS_PERSON && sized;
    default:
        return s > (c == QV_TBD_CLASS_PERSON ? tHuman : tRider) && sized && topClear;
    }
}

} // namespace

void QV_MOT_CreateDetectTracklets(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs)
{
    // Storage holds only the creation number of tracklets per list.
    const int32_t limit =
        std::min<int32_t>(pstArgs->iMaxTrackTgtNum,
                          static_cast<int32_t>(pstTBDHandle->pstTracker->TrackletList.stArray.u32Capacity));
    // Detections are taken in index order, so near the limit the earlier ones win: with one place
    // left and three candidates, the first that initialises gets it.
    for (int32_t i = 0; i < pstTBDHandle->iDetNum; ++i) {
        const ST_TBD_DETRECT &d = pstTBDHandle->astDetRes[i];
        // Besides matched detections, this skips those flagged as near a tracklet and head records
        // whose body flag is set.
        if (!qualifies(pstTBDHandle, pstArgs, d) || d.bMatched != 0 || d.bNearTracklet != 0 ||
            (d.iKind == QV_TBD_KIND_HEAD && d.iBodyFlag != 0))
            continue;
        QV_MOT_CreateSingleDetectTracklet(pstTBDHandle, &d, i, limit);
    }
}

namespace
{

// Runs the association and update steps of one frame in a fixed order. An error returns at once,
// so the later steps, including the ID update and the history save, do not happen for that frame.
uint32_t QV_TBD_MOT_Process(ST_TBDHANDLE *h, const ST_MOT_IN_ARGS *a)
{
    const ST_MOT_SYS_PARAM *sys = h->pstSysParam;
    const bool tricycle = sys != nullptr && sys->bTricycleAssociation != 0;
    QV_CMOT_ResetTrackletList(h);
    QV_CMOT_FillDetRectAttr(h);
    // Overlap scores, like the confidence update further down, are worked out only on frames that
    // have detections.
    if (h->bNoDet == 0)
        QV_TBD_CalcOverlapScore(h);
    uint32_t ret = QV_CMOT_LocalAssociation(h, a);
    if (ret != 0) {
        QV_LOGE("MOTERR: LocalAssociation fail!");
        return ret;
    }
    // Each tricycle pass directly follows the general pass of the same stage, local first and then
    // global.
    if (tricycle && (ret = QV_CMOT_LocalTricycleAssociation(h, a)) != 0) {
        QV_LOGE("MOTERR: LocalTricycleAssociation fail!");
        return ret;
    }
    if ((ret = QV_CMOT_GlobalAssociation(h, a)) != 0) {
        QV_LOGE("MOTERR: GlobalAssociation fail!");
        return ret;
    }
    if (tricycle && (ret = QV_CMOT_GlobalTricycleAssociation(h, a)) != 0) {
        QV_LOGE("MOTERR: GlobalTricycleAssociation fail!");
        return ret;
    }
    QV_CMOT_UpdateOtherInfo(h, a);
    QV_CMOT_AssociateHumanWithNMV(h);
    QV_CMOT_NMVAssociation(h);
    QV_CMOT_VeichleDetailClass(h);
    QV_TBD_CalcCollisionScore(h);
    if (h->bNoDet == 0)
        QV_CMOT_UpdateTrackletListConfidence(h, a);
    if ((ret = QV_CMOT_UpdateTrackletListType(h, a)) != 0) {
        QV_LOGE("MOTERR: QV_CMOT_UpdateTrackletListType fail!");
        return ret;
    }
    QV_CMOT_CheckTrackletListOutScene(h, a);
    QV_CMOT_UpdateTrackletListMotionModel(h);
    QV_CMOT_UpdateTrackletListID(h, a);
    QV_CMOT_SaveTrackletListHistoryData(h);
    return 0;
}

} // namespace

uint32_t QV_TBD_Process(ST_TBDHANDLE *pstTBDHandle, const ST_MOT_IN_ARGS *pstArgs, int32_t)
{
    if (pstTBDHandle == nullptr) {
        QV_LOGE("pstTBDHandle is NULL.");
        return QV_MOT_ERR_NULL;
    }
    ST_TBD_TRACKERHANDLE *t = pstTBDHandle->pstTracker;
    if (t == nullptr) {
        QV_LOGE("pstMOTHandle is NULL.");
        return QV_MOT_ERR_NULL;
    }
    // Runs once per tracker, setting iNextId to 1. QV_TBD_ClearTrackList touches neither bInit nor
    // iNextId, so clearing the lists does not by itself restart the numbering.
    if (t->bInit == 0) {
        QV_TBD_MOT_Initialize(t);
        t->bInit = 1;
    }
    // Prediction comes first so that association works with tracklets already moved to their
    // expected place in this frame.
    QV_TBD_SOT_Process(pstTBDHandle);
    const ST_MOT_SYS_PARAM *sys = pstTBDHandle->pstSysParam;
    if (sys != nullptr && sys->bReidTkEnable != 0)
        QV_CMOT_CalDetRectReidFea(pstTBDHandle);
    if (sys != nullptr && sys->bDeepTrkFeaEnable != 0)
        QV_CMOT_CalDetRectDeepTrkFea(pstTBDHandle);
    const uint32_t ret = QV_TBD_MOT_Process(pstTBDHandle, pstArgs);
    if (ret != 0) {
        QV_LOGE("MOTERR: QV_TBD_MOT_Process fail!");
        return ret;
    }
    // Creation comes last because it relies on the bMatched flags being settled by association. A
    // tracklet made here gets its first prediction on the next call.
    QV_MOT_CreateDetectTracklets(pstTBDHandle, pstArgs);
    return 0;
}
