/*
 * Runs one tracker channel behind a lock: it checks and stores the arguments, turns each frame's
 * target records into gated detection records, passes them to the tracking stage and has the
 * output filled. Creation builds the work area but does not copy the arguments into the channel's
 * working copy, which stays zeroed until a set command succeeds, so a set belongs between creation
 * and the first frame. Set and process take the same lock, because a frame reads its thresholds
 * through a pointer into that working copy. A frame's detections are gated partly against the
 * tracklets that earlier frames left behind.
 */
#include <algorithm>
#include <cstring>

#include "guardc.h"
#include "qv_cmot.h"
#include "qv_com_thread.h"
#include "qv_ivs_common.h"
#include "qv_ivs_geometric.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_mot.h"
#include "qv_tbd.h"

namespace
{

constexpr int32_t kSceneBeh = 11;
constexpr int32_t kSceneCrowd = 18;
constexpr int32_t kScenePlate = 6;
constexpr int32_t kSceneTraffic = 14;
constexpr float kRateMin = 0.00001f;

uint32_t null_arg(const char *what)
{
    QV_LOGE("%s is NULL.", what);
    return QV_MOT_ERR_NULL;
}

// Integer corrections of the two range-limited words and the size limits.
void correct_sizes(ST_MOT_IN_ARGS *a)
{
    if (a->iCheckedParamA < 10 || a->iCheckedParamA > 20)
        a->iCheckedParamA = 20;
    if (a->iCheckedParamB < 5 || a->iCheckedParamB > 15)
        a->iCheckedParamB = 10;
    int32_t minW = a->sMinObjWidth;
    int32_t minH = a->sMinObjHeight;
    int32_t maxW = a->sMaxObjWidth;
    int32_t maxH = a->sMaxObjHeight;
    // A zero in either dimension replaces both, so a minimum of 0 x 40 becomes 6 x 6 and the 40 is
    // lost. The maximum below follows the same rule with 400 x 426.
    if (minW * minH == 0) {
        minW = 6;
        minH = 6;
    }
    if (maxW * maxH == 0) {
        maxW = 400;
        maxH = 426;
    }
    // The range test is made after scaling the 640 x 512 work frame to 320 x 240 with truncating
    // division. A width of 5 gives 2 and is replaced by 6, while a width of 7 gives 3 and stays.
    const int32_t sw = minW * 320 / 640;
    if (!(sw >= 3 && sw <= 199 && minW < maxW))
        minW = 6;
    const int32_t sh = minH * 240 / 512;
    if (!(sh >= 3 && sh <= 199 && minH < maxH))
        minH = 6;
    // The minimum is settled before the maximum is tested, so in a crossed pair the minimum gives
    // way first: 50 with a maximum of 40 becomes 6 with 40. The maximum falls back only if it is
    // out of range itself or still not above the corrected minimum.
    const int32_t lw = maxW * 320 / 640;
    if (!(lw >= 4 && lw <= 200 && minW < maxW))
        maxW = 400;
    const int32_t lh = maxH * 240 / 512;
    if (!(lh >= 4 && lh <= 200 && minH < maxH))
        maxH = 426;
    a->sMinObjWidth = static_cast<int16_t>(minW);
    a->sMinObjHeight = static_cast<int16_t>(minH);
    a->sMaxObjWidth = static_cast<int16_t>(maxW);
    a->sMaxObjHeight = static_cast<int16_t>(maxH);
}

// Accepts 0.00001 to 1 inclusive. The two negated comparisons are both true for NaN, so the
// self-comparison is what rejects it.
bool rate_ok(float r)
{
    return !(r < kRateMin) && !(r > 1.0f) && r == r;
}

// The detection record of an input target; *nmv tells whether it is also a
// non-motor candidate.
void fill_record(ST_TBD_DETRECT *d, const ST_DL_DET_RES_BOX &in, int32_t scene, int32_t kind)
{
    memset(d, 0, sizeof *d);
    const ST_IPC_BOX &body = in.stMain;
    const ST_TBD_RECT bodyRect = {body.left, body.top, body.right, body.bottom};
    d->iKind = kind;
    d->stRect2 = bodyRect;
    // For a body record both rectangles are the main box and both leading confidences its score.
    // Face and head records instead put the head box in stRect and keep the main box in stRect2.
    if (kind == QV_TBD_KIND_BODY) {
        const int32_t c = static_cast<int32_t>(body.uiClass);
        d->stRect = bodyRect;
        d->adConf[0] = body.score;
        d->adConf[1] = body.score;
        d->enDetailClass = c;
        if (c == QV_TBD_CLASS_NONMOTOR) {
            d->enType = QV_TBD_TYPE_NONMOTOR;
            d->bTricycle = static_cast<int32_t>(body.uiExtra);
        } else if (c == QV_TBD_CLASS_RIDER || c == QV_TBD_CLASS_PERSON) {
            d->enType = QV_TBD_TYPE_PERSON;
        } else {
            d->enType = QV_TBD_TYPE_VEHICLE;
            // Plate data is taken over only in the plate scene and only for vehicles; elsewhere
            // the plate fields keep the zeros from the memset.
            if (scene == kScenePlate && in.bLpr != 0) {
                // The plate text holds eight characters.
                d->iPlateLen = std::min<int32_t>(std::max<int32_t>(in.stLpr.charNum, 0), QV_LPR_MAX_CHAR);
                memcpy(d->acPlate, in.stLpr.charIndex, sizeof d->acPlate);
                d->fPlateConf = in.stLpr.avgConf;
            }
        }
        return;
    }
    const ST_IPC_BOX &head = in.stHead;
    d->stRect = ST_TBD_RECT{head.left, head.top, head.right, head.bottom};
    // The order is fixed as head, body, face. A head record fills the third slot as well, from
    // whatever score the input's face part carries.
    d->adConf[0] = head.score;
    d->adConf[1] = body.score;
    d->adConf[2] = in.stFace.score;
    d->iBodyFlag = static_cast<int32_t>(in.bSynth);
    if (kind == QV_TBD_KIND_FACE) {
        d->enType = QV_TBD_TYPE_FACE;
        // With bSynth set, the class of the main box is not used: a face record becomes a person
        // and a head record gets class 0.
        d->enDetailClass = in.bSynth != 0 ? QV_TBD_CLASS_PERSON : static_cast<int32_t>(body.uiClass);
        ST_TBD_RECT face = {in.stFace.left, in.stFace.top, in.stFace.right, in.stFace.bottom};
        QV_TBD_RectChange(&d->stFaceRect, &face, QV_TBD_CORNER_TO_RECT);
    } else {
        d->enType = QV_TBD_TYPE_HEAD;
        d->enDetailClass = in.bSynth != 0 ? 0 : static_cast<int32_t>(body.uiClass);
    }
}

// Whether a weak vehicle box lies on a known vehicle tracklet of the MAIN list.
bool iou_exception(const ST_TBDHANDLE *h, const ST_TBD_RECT &rect, int32_t c, float s, bool confirmedOnly)
{
    // This range test admits the vehicle classes only, so the VAN comparison further down covers
    // the van and the classes above it up to the buggy.
    if (c < QV_TBD_CLASS_CAR || c > QV_TBD_CLASS_BUGGY)
        return false;
    const ST_TBD_LIST &l = h->pstTracker->TrackletList;
    for (uint32_t i = 0; i < l.stArray.u32Count; ++i) {
        const ST_TBD_TRACKLET &k = l.pstData[i];
        // The stricter variant also skips tracklets whose track ID is still negative.
        if (k.enClass != QV_TBD_TYPE_VEHICLE || (confirmedOnly && k.iTrackID < 0))
            continue;
        const int32_t det[4] = {rect.left, rect.top, rect.right, rect.bottom};
        const int32_t trk[4] = {k.iLeft, k.iTop, k.iRight, k.iBottom};
        float r = 0.0f;
        QV_TBD_ObjOverlapRect(det, trk, &r);
        // A car has to overlap by more than 0.7, the other vehicle classes by more than 0.5, and
        // both need a score above 0.3. A van scored 0.35 that overlaps a tracklet by 0.6 is
        // accepted, a car with the same numbers is not.
        if ((r > 0.5f && c >= QV_TBD_CLASS_VAN && s > 0.3f) ||
            (r > 0.7f && c == QV_TBD_CLASS_CAR && s > 0.3f))
            return true;
    }
    return false;
}

bool QV_MOT_IOUException(const ST_TBDHANDLE *h, const ST_TBD_RECT &rect, int32_t c, float s)
{
    return iou_exception(h, rect, c, s, false);
}

bool QV_MOT_IOUException_InDr(const ST_TBDHANDLE *h, const ST_TBD_RECT &rect, int32_t c, float s)
{
    return iou_exception(h, rect, c, s, true);
}

// Builds the frame's detection records from the caller's target records.
void QV_MOT_AssembleDetResult_2(ST_TBDHANDLE *h, const ST_MOT_IN_ARGS *a, const ST_MOT_INPUT *in)
{
    // Entry n will hold the input index of detection record n. If inputs 0 and 2 pass and input 1
    // is dropped, the map starts 0, 2.
    for (int32_t &m : h->aiIndexMap)
        m = 0;
    const int32_t scene = a->enSceneType;
    // In the behaviour scene trucks, buggies and buses share the car and van threshold. The crowd
    // scene scales the person threshold by 0.01, so 0.4 becomes 0.004.
    const double tVeh = a->ftCarAndVanThreshold;
    const double tTruck = scene == kSceneBeh ? tVeh : a->ftTruckAndBuggyThreshold;
    const double tBus = scene == kSceneBeh ? tVeh : a->ftBusThreshold;
    const double tBike = a->ftBikeThreshold;
    const double tHuman = scene == kSceneCrowd ? a->ftHumanThreshold * 0.01 : a->ftHumanThreshold;
    const double tRider = a->ftRiderThreshold;
    // The vehicle minimum is in full-frame pixels while the boxes are in the 640-wide work frame,
    // so it is scaled down: 60 pixels of a 1920-wide frame become 20. The plate and traffic scenes
    // compare the configured number directly with the work-frame width.
    int32_t wv = a->iVehicleMinWidth;
    if (scene != kScenePlate && scene != kSceneTraffic)
        wv = static_cast<int32_t>(a->iVehicleMinWidth / (in->iImageWidth / 640.0));

    int32_t n = 0;
    int32_t nmv = 0;
    // The caller's count is capped at the 50 records the input array can hold.
    const uint32_t count = std::min<uint32_t>(in->uiDetNum, QV_MOT_MAX_TGT);
    for (uint32_t i = 0; i < count; ++i) {
        const ST_DL_DET_RES_BOX &r = in->astDetResBox[i];
        const ST_IPC_BOX &b = r.stMain;
        const int32_t c = static_cast<int32_t>(b.uiClass);
        const int32_t w = b.right - b.left;
        const int32_t hgt = b.bottom - b.top;
        const double s = b.score;
        int32_t kind = QV_TBD_KIND_BODY;
        bool pass;
        // A valid face or head goes through without any size or score gate, and a face takes
        // precedence when both are valid.
        if (r.bFaceValid != 0) {
            kind = QV_TBD_KIND_FACE;
            pass = true;
        } else if (r.bHeadValid != 0) {
            kind = QV_TBD_KIND_HEAD;
            pass = true;
        } else if (c == QV_TBD_CLASS_CAR || c == QV_TBD_CLASS_VAN) {
            // The 0.2 margin lets weaker boxes through than the configured threshold: with 0.6
            // set, a car needs only more than 0.4. Trucks and buggies get no such margin and have
            // to exceed the full value.
            pass = w > wv && s > tVeh - 0.2;
        } else if (c == QV_TBD_CLASS_TRUCK || c == QV_TBD_CLASS_BUGGY) {
            pass = w > wv && s > tTruck;
        } else if (c == QV_TBD_CLASS_BUS) {
            pass = w > wv && s > tBus - 0.2;
        } else if (c == QV_TBD_CLASS_PERSON) {
            // In the behaviour scene a box at least eight times the minimum person width loses the
            // 0.2 margin and has to exceed the full threshold.
            const bool wide = scene == kSceneBeh && w >= 8 * a->iHumanMinWidth;
            pass = w > a->iHumanMinWidth && hgt > a->iHumanMinHeight && s > (wide ? tHuman : tHuman - 0.2);
        } else if (c == QV_TBD_CLASS_RIDER) {
            pass = w > a->iBikeMinWidth && s > tRider - 0.2;
        } else if (c == QV_TBD_CLASS_NONMOTOR) {
            pass = w > a->iBikeMinWidth && hgt > a->iBikeMinHeight && s > tBike - 0.2;
        } else {
            pass = false;
        }
        // A record that failed its gate survives only outside the behaviour scene, when it is
        // wider than the vehicle minimum and lies on a known vehicle tracklet. With a car
        // threshold of 0.6, a car scored 0.35 misses the 0.4 gate but is kept if it overlaps such
        // a tracklet by more than 0.7. Snap direction 1 accepts only tracklets with a non-negative
        // ID.
        const ST_TBD_RECT rect = {b.left, b.top, b.right, b.bottom};
        // The exception decides only for a record that failed its gate.
        if (!pass && (scene == kSceneBeh ||
                      !(w > wv && (a->iSnapDirection == 1 ? QV_MOT_IOUException_InDr(h, rect, c, b.score)
                                                          : QV_MOT_IOUException(h, rect, c, b.score)))))
            continue;
        if (n >= QV_MOT_MAX_TGT)
            break;
        fill_record(&h->astDetRes[n], r, scene, kind);
        h->aiIndexMap[n] = static_cast<int32_t>(i);
        ++n;
        // Riders and persons are entered a second time as non-motor candidates, in a separate list
        // with its own count, unless bSynth is set. The candidate keeps the original class but
        // carries the non-motor type.
        if ((c == QV_TBD_CLASS_RIDER || c == QV_TBD_CLASS_PERSON) && r.bSynth == 0) {
            if (nmv >= QV_MOT_MAX_TGT)
                break;
            ST_TBD_DETRECT &m = h->astNmv[nmv++];
            memset(&m, 0, sizeof m);
            m.enDetailClass = c;
            m.enType = QV_TBD_TYPE_NONMOTOR;
            m.stRect = rect;
            m.stRect2 = rect;
            m.adConf[0] = b.score;
        }
    }
    h->iDetNum = n;
    QV_IVS_LOG(QV_LOG_DBG, "pstTBDHandle->stDetHandle.stDetRes.iDetNum: %d", n);
    h->iNmvNum = nmv;
}

} // namespace

// Sizes are corrected silently, whereas bad mask areas and rates are refused. The corrections come
// first and work on the caller's structure, so they remain there even when an error is returned.
uint32_t QV_IVS_CheckParams(ST_MOT_IN_ARGS *pstArgs)
{
    correct_sizes(pstArgs);
    // Has to come before the loop, which indexes an array of five polygons by this count.
    if (pstArgs->uiMaskAreaNum > QV_MOT_MAX_MASK) {
        QV_LOGE("QV_IVS_CheckPerimeter 0x%x error", QV_MOT_ERR_MASK_NUM);
        return QV_MOT_ERR_MASK_NUM;
    }
    if (pstArgs->uiMaskAreaNum == 0)
        QV_LOGI("MOTINFO: %d mask area, default full screen", 0);
    for (uint32_t i = 0; i < pstArgs->uiMaskAreaNum; ++i) {
        if (QV_IVS_CheckPolygon(&pstArgs->astMaskArea[i], QV_MOT_WORK_W, QV_MOT_WORK_H) != 0) {
            QV_LOGE("QV_IVS_CheckPerimeter 0x%x error", QV_MOT_ERR_POLYGON);
            return QV_MOT_ERR_POLYGON;
        }
    }
    if (!rate_ok(pstArgs->ftLocalReidMatchRate)) {
        QV_LOGE("mot input local reid match rate err.%f", static_cast<double>(pstArgs->ftLocalReidMatchRate));
        return QV_MOT_ERR_VALUE;
    }
    if (!rate_ok(pstArgs->ftGlobalReidMatchRate)) {
        QV_LOGE("mot input global reid match rate err.%f",
                static_cast<double>(pstArgs->ftGlobalReidMatchRate));
        return QV_MOT_ERR_VALUE;
    }
    return 0;
}

uint32_t IQV_MOT_Create_Channel(ST_IVSHANDLE **ppstIvsHandle, const ST_MOT_SYS_PARAM *pstSysParam,
                                int32_t iMaxTrackTgtNum, const ST_MOT_IN_ARGS *pstArgs)
{
    if (ppstIvsHandle == nullptr)
        return null_arg("ppstIvsHandle");
    ST_IVSHANDLE *ch = static_cast<ST_IVSHANDLE *>(QV_MALLOC(sizeof(ST_IVSHANDLE)));
    if (ch == nullptr) {
        QV_LOGE("pstIVSHandle is null!");
        return QV_MOT_ERR_MALLOC;
    }
    if (memset_s(ch, sizeof *ch, 0, sizeof *ch) != 0)
        QV_LOGE("memset_s ivshandle error");
    // The channel reaches the caller only after this succeeds; on failure it is freed here and
    // *ppstIvsHandle is left as it was.
    const uint32_t ret = QV_TBD_Create(&ch->pstTBDHandle, pstSysParam, iMaxTrackTgtNum, pstArgs);
    if (ret != 0) {
        QV_LOGE("MOTERR: QV_TBD_Create fail!");
        QV_FREE(ch);
        return ret;
    }
    *ppstIvsHandle = ch;
    return 0;
}

uint32_t IQV_MOT_Create(ST_MOTHANDLE **ppHandle, const ST_MOT_SYS_PARAM *pstSysParam,
                        const ST_MOT_IN_ARGS *pstMotInArgs)
{
    if (ppHandle == nullptr)
        return null_arg("ppHandle");
    if (pstSysParam == nullptr)
        return null_arg("pstSysParam");
    if (pstMotInArgs == nullptr)
        return null_arg("pstMotInArgs");
    if (pstMotInArgs->iMaxTrackTgtNum < 1 || pstMotInArgs->iMaxTrackTgtNum > QV_MOT_MAX_TGT) {
        QV_LOGE("pstMotInArgs iMaxTrackTgtNum %d NULL.", pstMotInArgs->iMaxTrackTgtNum);
        return QV_MOT_ERR_VALUE;
    }
    ST_MOTHANDLE *h = static_cast<ST_MOTHANDLE *>(QV_MALLOC(sizeof(ST_MOTHANDLE)));
    if (h == nullptr) {
        QV_LOGE("*ppHandle is null!");
        return QV_MOT_ERR_MALLOC;
    }
    if (memset_s(h, sizeof *h, 0, sizeof *h) != 0)
        QV_LOGE("memset_s pstMOTHandle error");
    // Only the pointer is stored, so the system parameters have to outlive the handle. The
    // tracking arguments are copied on the next line and may go away after the call.
    h->pstSysParam = pstSysParam;
    h->stCreateArgs = *pstMotInArgs;
    const uint32_t ret =
        IQV_MOT_Create_Channel(&h->pIVSHandle, pstSysParam, pstMotInArgs->iMaxTrackTgtNum, pstMotInArgs);
    if (ret != 0) {
        QV_LOGE("MOTERR: IQV_MOT_Create_Channel fail!");
        QV_FREE(h);
        return ret;
    }
    // The lock is set up last, so the failure paths above have no lock to undo.
    QV_COM_ThreadLockInit(&h->stLock, __func__, __LINE__);
    *ppHandle = h;
    return 0;
}

uint32_t IQV_MOT_Control(ST_MOTHANDLE *pHandle, ST_MOT_IN_ARGS *pstInOutArgs, int32_t enCmd)
{
    if (pHandle == nullptr)
        return null_arg("pHandle");
    if (pstInOutArgs == nullptr)
        return null_arg("pstInOutArgs");
    if (enCmd != QV_MOT_CMD_SET && enCmd != QV_MOT_CMD_GET) {
        QV_LOGE("MOTERR: IQV_MOT_Control Mode error, enCmd = %d", enCmd);
        return QV_MOT_ERR_VALUE;
    }
    // The caller gets the creation values, not those of the last set; iMaxTrackTgtNum is the one
    // field that a set carries over.
    if (enCmd == QV_MOT_CMD_GET) {
        if (memcpy_s(pstInOutArgs, sizeof *pstInOutArgs, &pHandle->stCreateArgs,
                     sizeof pHandle->stCreateArgs) != 0)
            QV_LOGE("secure function error, %d", 0);
        return 0;
    }
    // Checking before the lock is taken means that refused arguments leave the working copy and
    // the tracklets untouched.
    const uint32_t ret = QV_IVS_CheckParams(pstInOutArgs);
    if (ret != 0) {
        QV_LOGE("QV_IVS_CheckParams is fail");
        return ret;
    }
    QV_LOCK(&pHandle->stLock);
    ST_IVSHANDLE *ch = pHandle->pIVSHandle;
    // The clear request works once. It is reset before the structure is copied, so neither the
    // working copy nor the caller's structure repeats it on a later set.
    if (pstInOutArgs->bClearTrackList != 0) {
        if (ch != nullptr && ch->pstTBDHandle != nullptr)
            QV_TBD_ClearTrackList(ch->pstTBDHandle->pstTracker);
        pstInOutArgs->bClearTrackList = 0;
    }
    if (ch != nullptr)
        ch->stMotInArgs = *pstInOutArgs;
    pHandle->stCreateArgs.iMaxTrackTgtNum = pstInOutArgs->iMaxTrackTgtNum;
    QV_UNLOCK(&pHandle->stLock);
    return 0;
}

uint32_t IQV_MOT_Process(ST_MOTHANDLE *pHandle, const ST_MOT_INPUT *pstMotInput,
                         ST_MOT_OUTPUT *pstBatchOutArgs, int32_t)
{
    if (pHandle == nullptr)
        return null_arg("pstMOTHandle");
    if (pstMotInput == nullptr)
        return null_arg("pstMotInput");
    if (pstBatchOutArgs == nullptr)
        return null_arg("pstBatchOutArgs");
    // Two or more frames are an error. Any other value except 1 returns success further down,
    // without touching the output.
    if (pstMotInput->BatchSize >= 2) {
        QV_LOGE("MOTERR: BatchSize is out of range, BatchSize is %d", pstMotInput->BatchSize);
        return QV_MOT_ERR_BATCH;
    }
    ST_IVSHANDLE *ch = pHandle->pIVSHandle;
    if (ch == nullptr)
        return null_arg("pIVSHandle");
    ST_TBDHANDLE *h = ch->pstTBDHandle;
    if (h == nullptr)
        return null_arg("pstTBDHandle");

    // Held until the output is filled, because the pointer to the working arguments is used
    // throughout and a concurrent set would replace them halfway. Each return from here on has to
    // unlock first.
    QV_LOCK(&pHandle->stLock);
    if (pstMotInput->BatchSize != 1) {
        QV_UNLOCK(&pHandle->stLock);
        return 0;
    }
    const ST_MOT_IN_ARGS *a = &ch->stMotInArgs;
    h->iImgH = pstMotInput->iImageHeight;
    h->iImgW = pstMotInput->iImageWidth;
    h->bNoDet = pstMotInput->bDetected == 0 ? 1 : 0;
    h->iChn = 0;
    h->iUserWord = pstMotInput->iUserWord;
    h->iSceneType = a->enSceneType;
    h->fLocalReidRate = a->ftLocalReidMatchRate;
    h->fGlobalReidRate = a->ftGlobalReidMatchRate;
    h->stShieldArea = a->stShieldArea;
    h->stRoiArea = a->stRoiArea;
    h->u64PhyAddr = pstMotInput->u64PhyAddr;
    // The frame size divides the vehicle width gate: refuse a bad size first.
    if (h->iImgW <= 0 || h->iImgH <= 0) {
        QV_LOGE("MOTERR: QV_IVS_PreProcess fail");
        QV_UNLOCK(&pHandle->stLock);
        return QV_ERR_OUT_OF_RANGE;
    }
    // This runs before the tracking step, so the overlap exception sees the tracklets as they
    // stood before this frame's update.
    if (pstMotInput->bDetected != 0) {
        QV_MOT_AssembleDetResult_2(h, a, pstMotInput);
    } else {
        // Without a detector run the counts are zeroed, so the records left from an earlier frame
        // are not tracked again.
        h->iDetNum = 0;
        h->iNmvNum = 0;
    }
    uint32_t ret = QV_IVS_PreProcess(ch, pstMotInput->pucImageData, pstMotInput->uiFrameIndex);
    if (ret != 0) {
        QV_LOGE("MOTERR: QV_IVS_PreProcess fail");
        QV_UNLOCK(&pHandle->stLock);
        return ret;
    }
    // Temporary tracklets are cleaned before the new detections are processed, and the output is
    // collected only after tracking has succeeded.
    QV_MOT_CleanTempTrackletList(h->pstTracker, h->iSceneType);
    ret = QV_TBD_Process(h, a, 0);
    if (ret != 0) {
        QV_LOGE("MOTERR: QV_TBD_Process fail!");
        QV_UNLOCK(&pHandle->stLock);
        return ret;
    }
    QV_IVS_GetTrackByDetectTarget(ch, pstBatchOutArgs, h->iImgW, h->iImgH);
    QV_UNLOCK(&pHandle->stLock);
    return 0;
}

// Tears down from the inside out: the work area, its channel, the lock, then the handle that
// contains the lock. The lock is not taken here, so no other call on this handle may still be
// running.
uint32_t IQV_MOT_Delete(ST_MOTHANDLE *pHandle)
{
    if (pHandle == nullptr)
        return null_arg("pHandle");
    if (pHandle->pIVSHandle != nullptr) {
        QV_TBD_Delete(pHandle->pIVSHandle->pstTBDHandle);
        QV_FREE(pHandle->pIVSHandle);
    }
    QV_COM_ThreadLockDeinit(&pHandle->stLock, __func__, __LINE__);
    QV_FREE(pHandle);
    return 0;
}
