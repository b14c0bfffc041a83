// ISS: person, vehicle and non-motor snapshots in video (channel types 1 and 9).
#include "qv_iss_alg.h"

#include <cmath>

#include "guardc.h"
#include "qv_dfx.h"
#include "qv_ipc_phf.h"
#include "qv_ipc_stage.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_mdl_current.h"

namespace
{

const uint32_t ISS_CHN_NO_REC = 9; // the channel type without a recognition stage

const uint32_t ISS_ENABLE_BASE = 0xF07;
const uint32_t ISS_ENABLE_VWD_MFR = 0x8;
const uint32_t ISS_ENABLE_VWD_FACE = 0x10;

} // namespace

uint32_t QV_ISS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    uint32_t enableFlag = ISS_ENABLE_BASE;
    if (pstParam->bVwdMfrFlag == 1)
        enableFlag |= ISS_ENABLE_VWD_MFR;
    if (pstParam->bVwdFaceFlag == 1)
        enableFlag |= ISS_ENABLE_VWD_FACE;
    pstAbility->enableFlag = enableFlag;
    if (QV_IPC_IsLandscape(pstParam)) {
        pstAbility->iDetWidth = 960;
        pstAbility->iDetHeight = 512;
    } else {
        pstAbility->iDetWidth = 512;
        pstAbility->iDetHeight = 960;
    }
    pstAbility->uiDetCycle = 3;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 3;
    pstAbility->Det2MotNum = 6;
    pstAbility->Det2QaNum = 6;
    pstAbility->SpareNum = 6;
    pstAbility->Mot2RecNum = 10;
    pstAbility->uiHeapSize = QV_IPC_MIB(29);
    pstAbility->uiCmbSize = QV_IPC_MIB(105);

    pstAbility->stChannelMemCreateFxn = QV_ISS_Mem_Yolo_Create;
    pstAbility->stChannelMemReleaseFxn = QV_ISS_Mem_Yolo_Release;
    pstAbility->stChannelDetFxnlist = {QV_ISS_Det_Yolo_Create, QV_ISS_Det_Yolo_Process, QV_ISS_Det_Yolo_Del};
    pstAbility->stChannelDfxFxnlist = {QV_ISS_Dfx_Create, QV_ISS_Dfx_Del};
    pstAbility->stChannelMotFxnlist = {QV_ISS_Mot_Create, QV_ISS_Mot_Process, QV_ISS_Mot_GetThresh,
                                       QV_ISS_Mot_Del};
    pstAbility->stChannelQaFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    if (pstParam->enChannelType == ISS_CHN_NO_REC) {
        pstAbility->stChannelQaFxnlist = {QV_ISS_Qa_Create, QV_ISS_Qa_Process, QV_ISS_Qa_Del};
        pstAbility->stChannelRecFxnlist.pfnCreate = QV_ISS_RecFakeCreate;
        pstAbility->stChannelRecFxnlist.pfnProcess = nullptr;
        pstAbility->stChannelRecFxnlist.pfnDelete = QV_ISS_RecFakeDel;
    }
    return 0;
}

namespace
{

const uint32_t ISS_CHN_WITH_REC = 1;
const uint32_t ISS_QUOTA_DEFAULT = 10;
const uint32_t ISS_WORK_BOXES = 300;

const ST_IPC_MEM_WORDS kIssWords = {"Mem_ISS", "Men_ISS", "QV_ISS_Mem_Yolo_Release", "Dfx_ISS"};
const ST_IPC_DET_SEND_CFG kIssSend = {
    "Det_ISS", "Det_ISS", QV_IPC_ERR_RING_FULL, QV_IPC_ERR_QA_RING_FULL, QV_DFX_ERR_NO_ENTRY, 0, nullptr};

int32_t idx_of(const QV_IPC_HANDLE *pstChn)
{
    return static_cast<int32_t>(pstChn->uiChnIndex);
}

ST_ISS_DET_CTX *det_of(QV_IPC_HANDLE *pstChn)
{
    return reinterpret_cast<ST_ISS_DET_CTX *>(pstChn->pDetHandle);
}

uint32_t is_det_frame(QV_IPC_HANDLE *pstChn, uint32_t uiCounter, uint32_t uiDetFlag)
{
    return QV_IPC_IsDetFrame(pstChn, uiCounter, uiDetFlag);
}

uint32_t detect(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t, uint32_t *puiBoxNum, void *)
{
    ST_ISS_DET_CTX *ctx = det_of(pstChn);
    ST_DET_VHD_RESULT raw;
    int err = memset_s(&raw, sizeof raw, 0, sizeof raw);
    if (err != 0)
        QV_LOGE("memset_s stDetResult error %d", err);
    uint32_t ret = QV_DET_VhdProcess(ctx->pstDet, &pstBuf->stFrame.DL_Det, 1, &raw);
    if (ret != 0)
        return ret;
    QV_ISS_Det_Yolo_ResultConv_new(pstChn, &raw, ctx->astDetResBoxList, puiBoxNum);
    return 0;
}

enum { GROUP_NONE = -1, GROUP_VEHICLE = 0, GROUP_PERSON = 1, GROUP_NONMOTOR = 2 };

int32_t group_of(uint32_t uiClass)
{
    if (uiClass >= QV_DET_CLASS_MOTOR_1 && uiClass <= QV_DET_CLASS_MOTOR_5)
        return GROUP_VEHICLE;
    if (uiClass == QV_DET_CLASS_RIDER || uiClass == QV_DET_CLASS_PERSON)
        return GROUP_PERSON;
    if (uiClass == QV_DET_CLASS_NONMOTOR)
        return GROUP_NONMOTOR;
    return GROUP_NONE;
}

bool is_tricycle(uint32_t uiClass)
{
    return uiClass >= QV_DET_CLASS_TRICYCLE && uiClass <= QV_DET_CLASS_NONMOTOR_8;
}

// Appends the boxes of one list to the work list; bExtra keeps the extra word.
void gather(const ST_DET_OBJ_LIST *pstList, bool bExtra, ST_IPC_BOX *pastWork, uint32_t *puiNum)
{
    const uint32_t num = pstList->u32ObjNum > QV_DET_MAX_OBJ ? QV_DET_MAX_OBJ : pstList->u32ObjNum;
    for (uint32_t i = 0; i < num && *puiNum < ISS_WORK_BOXES; ++i) {
        ST_IPC_BOX *box = &pastWork[(*puiNum)++];
        QV_IPC_ConvDet2IpcBox(box, &pstList->astObj[i]);
        if (!bExtra)
            box->uiExtra = 0;
    }
}

} // namespace

uint32_t QV_ISS_Mem_Yolo_Create(QV_IPC_HANDLE *pstChn)
{
    const uint32_t rings =
        pstChn != nullptr && pstChn->enChannelType == ISS_CHN_WITH_REC ? QV_IPC_RING_MOT2REC : 0u;
    return QV_IPC_MemCreate(pstChn, &kIssWords, rings);
}

uint32_t QV_ISS_Mem_Yolo_Release(QV_IPC_HANDLE *pstChn)
{
    return QV_IPC_MemRelease(pstChn, &kIssWords);
}

uint32_t QV_ISS_Dfx_Create(QV_IPC_HANDLE *pstChn)
{
    return QV_IPC_DfxCreate(pstChn, &kIssWords, QV_IPC_DFX_FRAME_CNT);
}

uint32_t QV_ISS_Dfx_Del(QV_IPC_HANDLE *pstChn)
{
    return QV_IPC_DfxDelete(pstChn, &kIssWords);
}

uint32_t QV_ISS_Det_Yolo_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    if (pstChn == nullptr || pcModePath == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Det_ISS C:%d,Det_Create", C);
    ST_ISS_DET_CTX *ctx =
        static_cast<ST_ISS_DET_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_ISS_DET_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("Det_ISS C:%d, malloc err in QV_ISS_Det_Create", C);
        return QV_ERR_ALLOC;
    }
    int err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("memset_s pDet error %d", err);
    ctx->iServiceFd = pstChn->iServiceFd;
    ctx->uiDetCounter = 0;
    pstChn->pDetHandle = reinterpret_cast<QV_DET_HANDLE *>(ctx);

    // The model follows the detector size: a square source runs portrait.
    const bool landscape = pstChn->iDetWidth > pstChn->iDetHeight;
    ST_DET_VHD_PARAM param;
    err = memset_s(&param, sizeof param, 0, sizeof param);
    if (err != 0)
        QV_LOGE("memset_s stDetParam error %d", err);
    param.u32Width = static_cast<uint32_t>(pstChn->iDetWidth);
    param.u32Height = static_cast<uint32_t>(pstChn->iDetHeight);
    param.u32BatchSize = 1;
    param.u32Priority = QV_DET_VHD_PRIORITY;
    param.u32Mode = QV_DET_MODE_ISS_TINY;
    param.pMdlHandle = QV_Get_MdlHandle();
    err = sprintf_s(param.acModelPath, sizeof param.acModelPath, "%s%s", pcModePath,
                    landscape ? "exkn.wk" : "edkn.wk");
    if (err < 0)
        QV_LOGE("sprintf_s modelPath fail %d", err);

    uint32_t ret = QV_DET_VhdCreate(&ctx->pstDet, &param);
    if (ret != 0) {
        QV_LOGE("QV_DET_VhdCreate error: 0x%x", ret);
        ctx->pstDet = nullptr;
        return ret;
    }
    QV_LOGI("QV_ISS_Det_Yolo_Create suscess!");
    return 0;
}

void QV_ISS_Det_Yolo_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("Mot_ISS, Iss Yolo Det Del Input Handle Ptr Null");
        return;
    }
    ST_ISS_DET_CTX *ctx = det_of(pstChn);
    if (ctx == nullptr) {
        QV_LOGE("Mot_ISS C:%d, Iss Yolo Del Input Handle Ptr Null", idx_of(pstChn));
        return;
    }
    if (ctx->pstDet != nullptr)
        (void)QV_DET_VhdDestory(ctx->pstDet);
    QV_FREE(ctx);
    pstChn->pDetHandle = nullptr;
}

uint32_t QV_ISS_DetSendNext(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                            uint32_t uiFrameIndex, uint32_t uiBoxNum)
{
    return QV_IPC_DetSendNext(pstChn, pstBuf, bDet, uiFrameIndex, uiBoxNum, det_of(pstChn)->astDetResBoxList,
                              nullptr, &kIssSend);
}

uint32_t QV_ISS_Det_Yolo_Process(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex)
{
    ST_ISS_DET_CTX *ctx = det_of(pstChn);
    const ST_IPC_DET_SHAPE shape = {&kIssSend,
                                    "Det_ISS",
                                    "QV_DET_VhdProcess",
                                    "QV_ISS_DetSendNext",
                                    &ctx->uiDetCounter,
                                    ctx->astDetResBoxList,
                                    is_det_frame,
                                    detect,
                                    nullptr};
    return QV_IPC_DetProcess(pstChn, pstBuf, uiFrameIndex, &shape);
}

int32_t QV_ISS_ResultComparator(const ST_IPC_BOX *a, const ST_IPC_BOX *b)
{
    if (a->score > b->score)
        return -1;
    if (a->score < b->score)
        return 1;
    return 0;
}

void QV_ISS_Det_Yolo_ResultConv_new(const QV_IPC_HANDLE *pstChn, const ST_DET_VHD_RESULT *pstRaw,
                                    ST_DL_DET_RES_BOX *pastOut, uint32_t *puiNum)
{
    const uint32_t quota = pstChn->iMotMaxTrackNum == pstChn->iMotMaxTrackNumDefault
                               ? ISS_QUOTA_DEFAULT
                               : static_cast<uint32_t>(pstChn->iMotMaxTrackNum / 4);
    ST_IPC_BOX work[ISS_WORK_BOXES];
    uint32_t num = 0;
    int err = memset_s(work, sizeof work, 0, sizeof work);
    if (err != 0)
        QV_LOGE("memset_s stBoxList error %d", err);
    gather(&pstRaw->stCarResult, false, work, &num);
    gather(&pstRaw->stPedResult, false, work, &num);
    gather(&pstRaw->stNmvResult, true, work, &num);

    // Stable insertion sort: equal scores keep their gathering order.
    for (uint32_t i = 1; i < num; ++i) {
        const ST_IPC_BOX key = work[i];
        uint32_t j = i;
        while (j > 0 && QV_ISS_ResultComparator(&work[j - 1], &key) > 0) {
            work[j] = work[j - 1];
            --j;
        }
        work[j] = key;
    }

    bool taken[ISS_WORK_BOXES] = {};
    uint32_t groupTaken[3] = {0, 0, 0};
    uint32_t out = 0;
    auto take = [&](uint32_t i) {
        pastOut[out++].stMain = work[i];
        taken[i] = true;
    };
    for (uint32_t i = 0; i < num && out < QV_JFR_MAX_DET_BOX; ++i) {
        const int32_t g = group_of(work[i].uiClass);
        if (g != GROUP_NONE && groupTaken[g] <= quota) {
            ++groupTaken[g];
            take(i);
        }
    }
    for (uint32_t i = 0; i < num && out < QV_JFR_MAX_DET_BOX; ++i) {
        if (!taken[i] && group_of(work[i].uiClass) != GROUP_NONE)
            take(i);
    }
    for (uint32_t i = 0; i < num && out < QV_JFR_MAX_DET_BOX; ++i) {
        if (is_tricycle(work[i].uiClass))
            take(i);
    }
    *puiNum = out;
}

uint32_t QV_ISS_DetChangeAlgParam(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    ST_ISS_DET_CTX *ctx = det_of(pstChn);
    if (ctx == nullptr) {
        QV_LOGE("Det_ISS C:%d, pDet is null", idx_of(pstChn));
        return QV_ERR_NULL_PTR;
    }
    ST_DET_CONTROL_PARAM ctrl;
    int err = memset_s(&ctrl, sizeof ctrl, 0, sizeof ctrl);
    if (err != 0)
        QV_LOGE("memset_s stDetControl error %d", err);
    ctrl.u32Cmd = QV_DET_CTRL_RESET_THRESH;
    if (QV_IPC_AlgCfg(pstChn)->IRMode != 0) {
        ctrl.u32Flag = 1;
        QV_LOGD("jfr det change color mode to infrared.%d.", static_cast<int32_t>(ctrl.u32Flag));
    }
    uint32_t ret = QV_DET_VhdControl(ctx->pstDet, &ctrl);
    if (ret != 0) {
        QV_LOGE("QV_DET_VhdControl faili.0x%x.", ret);
        return ret;
    }
    return 0;
}

namespace
{

const float kIssThresh[QV_MOT_THRESH_WORDS] = {0,    0,    0.3f,  0.4f, 0.4f, 0.25f, 0.4f,  0,   0.66f,
                                               0.4f, 0.6f, 0.36f, 0.5f, 0.4f, 0,     0.82f, 0.8f};
const int32_t kIssThreshInt[][2] = {{0, 20}, {1, 10}, {7, 2}, {14, 3}};
const uint32_t ISS_KF_MODE = 1;
const uint32_t ISS_USER_WORD = 16;

ST_ISS_MOT_CTX *mot_of(QV_IPC_HANDLE *pstChn)
{
    return reinterpret_cast<ST_ISS_MOT_CTX *>(pstChn->pMotHandle);
}

uint32_t low_us()
{
    return static_cast<uint32_t>(elapsedus());
}

double ms_of(uint32_t fromUs, uint32_t toUs)
{
    return static_cast<double>(toUs - fromUs) / 1000.0;
}

float pow15(float v)
{
    return static_cast<float>(std::pow(static_cast<double>(v), 1.5));
}

void fill_args(const QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *t, ST_MOT_IN_ARGS *a)
{
    const QV_MOT_THRESH_WORD *w = t->astWord;
    a->iCheckedParamA = w[0].iVal;
    a->iCheckedParamB = w[1].iVal;
    a->sMinObjWidth = 20;
    a->sMinObjHeight = 20;
    a->sMaxObjWidth = 300;
    a->sMaxObjHeight = 300;
    a->iAssocCountParam = w[14].iVal;
    a->ftVehicleMatchingThreshold = pow15(w[2].fVal);
    a->fMatchParamB = w[3].fVal;
    a->ftFaceMatchingThreshold = w[5].fVal;
    a->ftHumanMatchingThreshold = pow15(w[6].fVal);
    a->ftBikeMatchingThreshold = w[4].fVal;
    a->iAssociationCntThreshold = w[7].iVal;
    a->ftCarAndVanThreshold = w[8].fVal;
    a->ftTruckAndBuggyThreshold = w[9].fVal;
    a->ftTricycleMatchingThreshold = w[10].fVal;
    a->ftBusThreshold = w[11].fVal;
    a->ftBikeThreshold = w[12].fVal;
    a->ftHumanThreshold = w[13].fVal;
    a->ftRiderThreshold = w[13].fVal;
    a->fTrackParamD = w[15].fVal;
    QV_IPC_MotSetAreas(pstChn, a);
    a->enSceneType = static_cast<int32_t>(pstChn->enChannelType);
    a->iSceneFlag = 1;
    a->iMaxTrackTgtNum = pstChn->iMotMaxTrackNum;
    a->iVehicleMinWidth = 100;
    a->iHumanMinWidth = 6;
    a->iHumanCreateMinWidth = 9;
    a->iHumanMinHeight = 0;
    a->iHumanCreateMinHeight = 0;
    a->iBikeMinWidth = 20;
    a->iBikeMinHeight = 0;
    const float snap[6] = {1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f};
    for (uint32_t i = 0; i < 6; ++i)
        a->aftSnapParam[i] = snap[i];
    a->ftCreateMargin = 0.1f;
    a->ftLocalReidMatchRate = 0.612f;
    a->ftGlobalReidMatchRate = 0.519f;
}

void fill_sys(const char *pcModePath, ST_MOT_SYS_PARAM *p)
{
    QV_IPC_MotModelPath(p->acReidTkModePath, sizeof p->acReidTkModePath, pcModePath, "st.wk");
    QV_IPC_MotModelPath(p->acDeepTrkFeaModePath, sizeof p->acDeepTrkFeaModePath, pcModePath, "kug.wk");
    p->bBehIsPedEnable = 0;
    p->bReidTkEnable = 0;
    p->bDeepTrkFeaEnable = 0;
    p->bTricycleAssociation = 1;
    p->uiReserved = 0;
}

void free_keyframe(QV_IPC_HANDLE *pstChn)
{
    ST_KEYFRAME_CTX *kf = pstChn->pstKeyFrameCtx;
    if (kf == nullptr)
        return;
    if (kf->pstSelector != nullptr)
        (void)IQV_KeyFrameDelete(&kf->pstSelector);
    QV_FREE(kf);
    pstChn->pstKeyFrameCtx = nullptr;
}

// Tracking context and key-frame stage of a Mot create that failed.
uint32_t undo_mot(QV_IPC_HANDLE *pstChn, uint32_t ret)
{
    free_keyframe(pstChn);
    ST_ISS_MOT_CTX *ctx = mot_of(pstChn);
    if (ctx != nullptr) {
        if (ctx->stMot.pstTracker != nullptr)
            (void)IQV_MOT_Delete(ctx->stMot.pstTracker);
        QV_FREE(ctx);
    }
    pstChn->pMotHandle = nullptr;
    return ret;
}

ST_JFR_CORNERS corners_of(const ST_IVS_RECT &r)
{
    return {r.x, r.y, static_cast<int16_t>(r.x + r.w), static_cast<int16_t>(r.y + r.h)};
}

bool is_reported(const ST_MOT_TARGET &t)
{
    return t.bConfirmed != 0 && t.iTrackID >= 0;
}

// Classes whose parked targets are snapshot at once.
bool is_snap_class(const QV_IPC_HANDLE *pstChn, uint32_t uiClass)
{
    if (uiClass >= QV_DET_CLASS_MOTOR_1 && uiClass <= QV_DET_CLASS_MOTOR_5)
        return true;
    return uiClass == QV_DET_CLASS_NONMOTOR && QV_IPC_AlgCfg(pstChn)->DetMoto != 0;
}

void fill_tracks(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstNode, const ST_DET2MOT *, void *pUser)
{
    ST_ISS_MOT_CTX *ctx = static_cast<ST_ISS_MOT_CTX *>(pUser);
    QV_ISS_MotConvResult(pstChn, ctx, pstChn->pstKeyFrameCtx, &ctx->stOutput, QV_IPC_MOT_WIDTH,
                         QV_IPC_MOT_HEIGHT);
    QV_IPC_MotOrderTracks(pstNode, ctx->stWorkNode.satTrackingList, ctx->stWorkNode.uiTrackNum);
}

const ST_IPC_MOT_SEND_CFG kIssMotSend = {"Mot_ISS", QV_IPC_ERR_MOT_RING_FULL, fill_tracks,
                                         QV_IPC_SendMotCallBack};

int16_t clamp16(int32_t v, int32_t hi)
{
    return static_cast<int16_t>(v < 0 ? 0 : v > hi ? hi : v);
}

// The target's box in source pixels as x, y, w, h, clamped to the source.
ST_IVS_RECT source_rect(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT &r)
{
    const ST_JFR_CORNERS c = corners_of(r);
    ST_JFR_CORNERS s = c;
    sample_Rect_Trans(&c, QV_IPC_MOT_WIDTH, QV_IPC_MOT_HEIGHT, &s, pstChn->iSrcWidth, pstChn->iSrcHeight);
    const int16_t x1 = clamp16(s.x1, pstChn->iSrcWidth);
    const int16_t y1 = clamp16(s.y1, pstChn->iSrcHeight);
    const int16_t x2 = clamp16(s.x2, pstChn->iSrcWidth);
    const int16_t y2 = clamp16(s.y2, pstChn->iSrcHeight);
    return {x1, y1, static_cast<int16_t>(x2 - x1), static_cast<int16_t>(y2 - y1)};
}

void iss_object(const QV_IPC_HANDLE *pstChn, const ST_MOT_TARGET &t, ST_IPC_RESULT_OBJ *o)
{
    const int32_t cls = t.enDetailClass;
    o->iTrackID = static_cast<int64_t>(t.iTrackID);
    bool motorbike = false;
    if (cls < static_cast<int32_t>(QV_DET_CLASS_TRICYCLE)) {
        o->ObjType = QV_IPC_OBJ_VEHICLE;
    } else if (cls <= static_cast<int32_t>(QV_DET_CLASS_NONMOTOR)) {
        o->ObjType = QV_IPC_OBJ_NONMOTOR;
        if (cls == static_cast<int32_t>(QV_DET_CLASS_NONMOTOR) && QV_IPC_AlgCfg(pstChn)->DetMoto != 0) {
            o->ObjType = QV_IPC_OBJ_VEHICLE;
            motorbike = true;
        }
    } else {
        o->ObjType = QV_IPC_OBJ_PERSON;
    }
    if (t.bDeleted == 1) {
        o->bEnd = 1;
        o->bFinish = 1;
        if (o->ObjType == QV_IPC_OBJ_PERSON) {
            const bool rider = t.bPersonClassFlag != 0;
            const bool contradicted = (cls == static_cast<int32_t>(QV_DET_CLASS_PERSON) && rider) ||
                                      (cls == static_cast<int32_t>(QV_DET_CLASS_RIDER) && !rider);
            if (contradicted)
                o->bEnd = 0;
            o->unAttr.stPed.bCyclist = contradicted ? 1u : 0u;
        }
        return;
    }
    const ST_IVS_RECT r = source_rect(pstChn, t.stMainRect);
    if (o->ObjType == QV_IPC_OBJ_VEHICLE) {
        o->unAttr.stVeh.stVehRect = r;
        o->unAttr.stVeh.iDirection = t.iDirection;
    } else {
        o->unAttr.stPed.stPedRect = r;
    }
    o->bEnd = 0;
    o->bFinish = 0;
    o->bDetRect = t.bMatched != 0 ? 1u : 0u;
    if (motorbike)
        o->unAttr.stVeh.bMotorbike = 1;
}

// Tracks one Det-to-Mot copy and hands its result on.
uint32_t mot_work(QV_IPC_HANDLE *pstChn, ST_ISS_MOT_CTX *ctx, const ST_DET2MOT *det)
{
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(det->uiFrameIndex);
    const bool withRec = pstChn->enChannelType == ISS_CHN_WITH_REC;
    const uint32_t startUs = low_us();
    uint32_t backlog = 0;
    if (withRec)
        backlog = QV_IPC_MotRecBacklog(pstChn, det->uiFrameIndex, "Mot_ISS");

    ST_KEYFRAME_CTX *kf = pstChn->pstKeyFrameCtx;
    (void)QV_KEYFRAME_CtxApplyClear(kf);

    ST_MOT_INPUT *in = &ctx->stInput;
    QV_IPC_MotScaleBodies(pstChn, det, in->astDetResBox, QV_Rect_Transform);
    in->BatchSize = 1;
    in->uiDetNum = det->uiBoxNum > QV_JFR_MAX_DET_BOX ? QV_JFR_MAX_DET_BOX : det->uiBoxNum;
    in->pucImageData = det->DL_Src.pucImageData;
    in->u64PhyAddr = det->DL_Src.u64PhyAddr;
    in->iImageWidth = det->DL_Src.iWidth;
    in->iImageHeight = det->DL_Src.iHeight;
    in->iImageType = det->DL_Src.eType;
    in->uiFrameIndex = det->uiFrameIndex;
    in->bDetected = static_cast<int32_t>(det->bDet);
    in->iUserWord = 0;
    in->uiZero = 0;

    ST_MOT_OUTPUT *out = &ctx->stOutput;
    out->uiTargetNum = 0;
    out->uiConfirmedNum = 0;
    uint32_t ret = IQV_MOT_Process(ctx->stMot.pstTracker, in, out, ctx->uUserWord.iVal);
    if (ret != 0) {
        // The frame's diagnostics entry stays open: it is reported lost.
        QV_LOGE("Mot_ISS C:%d,F:%d,IQV_MOT_Process Err %d", C, F, static_cast<int32_t>(ret));
        return ret;
    }
    QV_JFR_MotResultToKeyFrame(&out->uiTargetNum, &kf->stInput);
    kf->stInput.uiSampleGap = withRec ? QV_GetGapValue(backlog, &pstChn->uiGapValue) : 1u;
    ret = IQV_KeyFrameProcess(kf->pstSelector, &kf->stInput, &kf->stOutput);
    if (ret != 0) {
        QV_LOGE("Mot_ISS C:%d,F:%d,IQV_KeyFrameProcess error!", C, F);
        return ret;
    }
    const uint32_t motUs = low_us();
    if (withRec) {
        ret = QV_ISS_MotSend2Rec(pstChn, det, out);
        if (ret != 0) {
            QV_LOGE("Mot_ISS C:%d,F:%d,QV_ISS_MotSend2Rec. error. 0x%x", C, F, ret);
            return ret;
        }
    } else {
        ret = QV_ISS_MotSend2CallBack(pstChn, det, out);
        if (ret != 0) {
            QV_LOGE("Mot_ISS C:%d,F:%d,QV_ISS_MotSend2CallBack. error. 0x%x", C, F, ret);
            return ret;
        }
    }
    const uint32_t endUs = low_us();
    QV_LOGD("MOT_ISS C:%d,F:%d,send2nexttime[%.4f ms] alltime[%.4f ms] passtime[%.4f ms] mot[%.4f ms] "
            "iMot2RecNum:%d",
            C, F, ms_of(motUs, endUs), ms_of(det->uiArriveTime, endUs), ms_of(det->uiSendTime, startUs),
            ms_of(startUs, motUs), static_cast<int32_t>(backlog));
    return 0;
}

} // namespace

uint32_t QV_ISS_Mot_GetThresh(ST_MOT_THRESHOLD *pstThresh)
{
    if (pstThresh == nullptr) {
        QV_LOGE("ISS_Mot_GetThresh, Threshold is null error");
        return QV_ERR_NULL_PTR;
    }
    for (uint32_t i = 0; i < QV_MOT_THRESH_WORDS; ++i)
        pstThresh->astWord[i].fVal = kIssThresh[i];
    for (const auto &w : kIssThreshInt)
        pstThresh->astWord[w[0]].iVal = w[1];
    return 0;
}

uint32_t QV_ISS_Mot_Create(QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh, const char *pcModePath)
{
    if (pstChn == nullptr || pstThresh == nullptr || pcModePath == nullptr) {
        QV_LOGE("Mot_ISS, Mot Create Input Handle Null");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    ST_KEYFRAME_CTX *kf =
        static_cast<ST_KEYFRAME_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_KEYFRAME_CTX))));
    if (kf == nullptr) {
        QV_LOGE("KeyFrame_ISS,C:%d,IvsMalloc err in QV_ISS_KeyFrameCreate", C);
        return QV_ERR_ALLOC;
    }
    int err = memset_s(static_cast<void *>(kf), sizeof *kf, 0, sizeof *kf);
    if (err != 0)
        QV_LOGE("memset_s fail, error [%d]", err);
    kf->uiClearRequest.store(0, std::memory_order_relaxed);
    kf->stInArgs.uiSnapMode = ISS_KF_MODE;
    kf->stInArgs.fRefRowRatio = pstThresh->astWord[ISS_USER_WORD].fVal;
    pstChn->pstKeyFrameCtx = kf;
    uint32_t ret = IQV_KeyFrameCreate(&kf->pstSelector, &kf->stInArgs);
    if (ret != 0) {
        QV_LOGE("KeyFrame_ISS C:%d,IQV_KeyFrameCreate err 0x%x", C, ret);
        free_keyframe(pstChn);
        return ret;
    }

    QV_LOGD("Mot_ISS C:%d,Mot_Create", C);
    ST_ISS_MOT_CTX *ctx =
        static_cast<ST_ISS_MOT_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_ISS_MOT_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("Mot_ISS,C:%d, malloc err in QV_ISS_Mot_Create", C);
        return undo_mot(pstChn, QV_ERR_ALLOC);
    }
    err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("memset_s pMot error %d", err);
    pstChn->pMotHandle = reinterpret_cast<QV_MOT_HANDLE *>(ctx);
    fill_args(pstChn, pstThresh, &ctx->stInArgs);
    fill_sys(pcModePath, &ctx->stSysParam);
    ctx->uUserWord = pstThresh->astWord[ISS_USER_WORD];

    ret = QV_IPC_MotCheckMaxTrack(pstChn);
    if (ret != 0)
        return undo_mot(pstChn, ret);
    ret = IQV_MOT_Create(&ctx->stMot.pstTracker, &ctx->stSysParam, &ctx->stInArgs);
    if (ret != 0) {
        QV_LOGE("Mot_ISS C:%d,QV_MOT_Create err %d", C, static_cast<int32_t>(ret));
        return undo_mot(pstChn, ret);
    }
    ret = IQV_MOT_Control(ctx->stMot.pstTracker, &ctx->stInArgs, QV_MOT_CMD_SET);
    if (ret != 0) {
        QV_LOGE("Mot_ISS C:%d,IQV_MOT_Control err %d", C, static_cast<int32_t>(ret));
        return undo_mot(pstChn, ret);
    }
    ret = QV_IPC_StageThreadStart(pstChn, &ctx->stMot.stThread, QV_IPC_STAGE_MOT);
    if (ret != 0)
        return undo_mot(pstChn, ret);
    return 0;
}

void QV_ISS_Mot_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("Mot_ISS Mot_Del Input Handle Ptr Null");
        return;
    }
    const int32_t C = idx_of(pstChn);
    ST_ISS_MOT_CTX *ctx = mot_of(pstChn);
    if (ctx == nullptr) {
        if (pstChn->pstKeyFrameCtx != nullptr) {
            QV_LOGD("KeyFrame_ISS C:%d,KFDel", C);
            free_keyframe(pstChn);
        }
        QV_LOGE("Mot_ISS C:%d,Mot_Del Input Ptr Null", C);
        return;
    }
    QV_IPC_StageThreadStop(&ctx->stMot.stThread, &pstChn->stDet2MotLock, &pstChn->stDet2MotCond);
    free_keyframe(pstChn);
    if (ctx->stMot.pstTracker != nullptr)
        (void)IQV_MOT_Delete(ctx->stMot.pstTracker);
    QV_FREE(ctx);
    pstChn->pMotHandle = nullptr;
}

void *QV_ISS_Mot_Process(QV_IPC_HANDLE *pstChn)
{
    QV_IPC_StageThreadName("ISS_Mot_", pstChn->uiChnIndex);
    ST_ISS_MOT_CTX *ctx = mot_of(pstChn);
    QV_IPC_RingConsume(pstChn, &ctx->stMot.stThread, QV_DFX_MOT, &ctx->stDet2Mot,
                       [&](const ST_DET2MOT *det) { return mot_work(pstChn, ctx, det); });
    return nullptr;
}

void QV_ISS_MotConvResult(QV_IPC_HANDLE *pstChn, ST_ISS_MOT_CTX *pstMot, const ST_KEYFRAME_CTX *pstKf,
                          const ST_MOT_OUTPUT *pstOut, int32_t iW, int32_t iH)
{
    ST_MOT2REC *work = &pstMot->stWorkNode;
    int err = memset_s(work, sizeof *work, 0, sizeof *work);
    if (err != 0)
        QV_LOGE("memset_s fail, error[0x%x]", static_cast<uint32_t>(err));
    const uint32_t num = pstOut->uiTargetNum < QV_MOT_MAX_TGT ? pstOut->uiTargetNum : QV_MOT_MAX_TGT;
    uint32_t n = 0;
    for (uint32_t i = 0; i < num && n < QV_JFR_MAX_TRACK; ++i) {
        const ST_MOT_TARGET &t = pstOut->astTarget[i];
        if (!is_reported(t))
            continue;
        ST_JFR_TRACK &r = work->satTrackingList[n++];
        r.enTrackType = static_cast<uint32_t>(t.enDetailClass);
        r.iClassSub = static_cast<uint32_t>(t.enLastDetClass);
        r.stTrackRect = corners_of(t.stMainRect);
        if (t.enDetailClass == static_cast<int32_t>(QV_DET_CLASS_NONMOTOR))
            r.stRiderRect = corners_of(t.stRiderRect);
        r.iTrackID = static_cast<uint32_t>(t.iTrackID);
        r.bStatic = QV_JFR_Static(&t, iW, iH);
        r.bClassSwitch = static_cast<uint32_t>(t.bPersonClassChanged);
        r.bRiderVote = static_cast<uint32_t>(t.bPersonClassFlag);
        r.iDirection = static_cast<uint32_t>(t.iDirection);
        r.bDetRect = t.bMatched != 0 ? 1u : 0u;
    }
    work->uiTrackNum = n;
    if (pstKf == nullptr)
        return;
    const ST_KEYFRAME_OUTPUT &kfo = pstKf->stOutput;
    const uint32_t kfNum = kfo.uiTargetNum < QV_KEYFRAME_MAX_TGT ? kfo.uiTargetNum : QV_KEYFRAME_MAX_TGT;
    for (uint32_t i = 0; i < kfNum; ++i) {
        const ST_KEYFRAME_OUT_TARGET &e = kfo.astTarget[i];
        if (e.iConfirmedIdx < 0 || static_cast<uint32_t>(e.iConfirmedIdx) >= n)
            continue;
        ST_JFR_TRACK &r = work->satTrackingList[e.iConfirmedIdx];
        if (static_cast<int32_t>(r.iTrackID) != e.iTrackID)
            continue;
        r.bVtrKey = static_cast<uint32_t>(e.bKeyFrameUpdated);
        r.bEnd = static_cast<uint32_t>(e.stKeyFrame.bEnded);
        r.bLprKey = static_cast<uint32_t>(e.bSnapTaken);
        r.bLprReady = e.stSnap.uiSnapReady;
        r.dKeyConf = static_cast<double>(e.fSnapScore);
        for (uint32_t k = 0; k < QV_KEYFRAME_LIST_LEN; ++k)
            r.afFrameConf[k] = e.stKeyFrame.astKeyFrame[k].fScore;
        r.iBestFrame = static_cast<int32_t>(e.stKeyFrame.uiLatestIdx);
        if (r.bStatic == 1 && is_snap_class(pstChn, r.enTrackType))
            r.bEnd = 1;
    }
}

uint32_t QV_ISS_MotSend2Rec(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, const ST_MOT_OUTPUT *)
{
    return QV_IPC_MotSend2Rec(pstChn, pstDet, &kIssMotSend, mot_of(pstChn));
}

uint32_t QV_ISS_MotSend2CallBack(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, const ST_MOT_OUTPUT *pstOut)
{
    ST_IPC_RESULT *res = &mot_of(pstChn)->stResult;
    int err = memset_s(res, sizeof *res, 0, sizeof *res);
    if (err != 0)
        QV_LOGE("memset_s stOutArgsIssCut error %d", err);
    const uint32_t num =
        pstOut->uiTargetNum < QV_IPC_RESULT_MAX_OBJ ? pstOut->uiTargetNum : QV_IPC_RESULT_MAX_OBJ;
    uint32_t n = 0;
    for (uint32_t i = 0; i < num; ++i) {
        const ST_MOT_TARGET &t = pstOut->astTarget[i];
        if (is_reported(t))
            iss_object(pstChn, t, &res->astObj[n++]);
    }
    res->ObjNum = n;
    QV_ISS_GetKeyFrameResult(res, pstChn->pstKeyFrameCtx);
    if (QV_IVS_IsDebugShow() != 0)
        QV_IPC_DebugPrintIssOut(pstChn, res);
    res->tp = QV_IPC_RESULT_TP_SNAP;
    res->pucImageData = pstDet->DL_Src.pucImageData;
    QV_IPC_DeliverResult(pstChn, pstDet->pstDfxFrame, pstDet->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, res);
    return 0;
}

void QV_ISS_GetKeyFrameResult(ST_IPC_RESULT *pstOut, const ST_KEYFRAME_CTX *pstKf)
{
    if (pstOut == nullptr) {
        QV_LOGE("outArgsIss is NULL");
        return;
    }
    if (pstKf == nullptr) {
        QV_LOGE("kfHdl is NULL");
        return;
    }
    const ST_KEYFRAME_OUTPUT &kfo = pstKf->stOutput;
    const uint32_t kfNum = kfo.uiTargetNum < QV_KEYFRAME_MAX_TGT ? kfo.uiTargetNum : QV_KEYFRAME_MAX_TGT;
    for (uint32_t i = 0; i < kfNum; ++i) {
        const ST_KEYFRAME_OUT_TARGET &e = kfo.astTarget[i];
        const int32_t k = e.iConfirmedIdx;
        if (k < 0)
            continue;
        const bool exists = static_cast<uint32_t>(k) < pstOut->ObjNum;
        if (!exists || pstOut->astObj[k].iTrackID != static_cast<int64_t>(e.iTrackID)) {
            const long long objId = exists ? static_cast<long long>(pstOut->astObj[k].iTrackID) : -1LL;
            QV_LOGE("obj id %lld, key id %d is not match", objId, e.iTrackID);
            continue;
        }
        ST_IPC_RESULT_OBJ &o = pstOut->astObj[k];
        o.lprready = e.stSnap.uiSnapReady;
        o.vtrflag = static_cast<uint32_t>(e.bKeyFrameUpdated);
        o.key_conf = e.fSnapScore;
        const uint32_t best = e.stKeyFrame.uiLatestIdx < QV_KEYFRAME_LIST_LEN ? e.stKeyFrame.uiLatestIdx : 0u;
        o.vtrconf = e.stKeyFrame.astKeyFrame[best].fScore;
    }
}

// The QA channel of type 1 is not part of this stage yet: its slots are
// given to type 9 only.
uint32_t QV_ISS_Qa_Create(QV_IPC_HANDLE *, const char *)
{
    return 0;
}

void *QV_ISS_Qa_Process(QV_IPC_HANDLE *)
{
    return nullptr;
}

void QV_ISS_Qa_Del(QV_IPC_HANDLE *) {}

uint32_t QV_ISS_RecFakeCreate(QV_IPC_HANDLE *, const char *)
{
    return 0;
}

void QV_ISS_RecFakeDel(QV_IPC_HANDLE *) {}
