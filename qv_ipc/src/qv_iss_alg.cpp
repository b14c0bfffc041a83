// ISS: person, vehicle and non-motor snapshots in video (channel types 1 and 9).
#include "qv_iss_alg.h"

#include "guardc.h"
#include "qv_dfx.h"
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
    if (pstChn->stAlgCfg.IRMode != 0) {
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
