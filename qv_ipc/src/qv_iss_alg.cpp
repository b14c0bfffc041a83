// ISS: person, vehicle and non-motor snapshots in video (channel types 1 and 9).
#include "qv_iss_alg.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "guardc.h"
#include "qv_det_obj.h"
#include "qv_dfx.h"
#include "qv_ipc_global.h"
#include "qv_ipc_phf.h"
#include "qv_ipc_stage.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_mdl_current.h"
#include "qv_opx_alg.h"

namespace
{

// Turns video frames into object snapshots in stages: detection fills a box list, tracking turns
// the boxes into tracks with key frames, and recognition on channel type 1 keeps the best pictures
// of each object until its track ends. Type 9 has no recognition stage, so its tracking thread
// calls the callback itself. QV_ISS_GetAbility hands these stage functions to the channel code.
// Each stage keeps its context behind a generic channel handle, set early in create so that delete
// can clean up after a failure. Delete must stop a stage's thread before freeing what the thread
// uses.
const uint32_t ISS_CHN_NO_REC = 9; // the channel type without a recognition stage

// Holds ISS_EN_LPR (0x1), ISS_EN_VTR (0x2), ISS_EN_NVS (0x4) and ISS_EN_MOTO_LPR (0x800), but
// neither ISS_EN_VTR_SVR (0x20) nor ISS_EN_VWD_MORE (0x1000).
const uint32_t ISS_ENABLE_BASE = 0xF07;
const uint32_t ISS_ENABLE_VWD_MFR = 0x8;
const uint32_t ISS_ENABLE_VWD_FACE = 0x10;

} // namespace

// Fills one ability record for both channel types. They share sizes, depths and stage functions,
// and differ here only in the recognition entries.
uint32_t QV_ISS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    uint32_t enableFlag = ISS_ENABLE_BASE;
    // Only the value 1 sets the bit, not any non-zero value. With both flags at 1 the word becomes
    // 0xF1F.
    if (pstParam->bVwdMfrFlag == 1)
        enableFlag |= ISS_ENABLE_VWD_MFR;
    if (pstParam->bVwdFaceFlag == 1)
        enableFlag |= ISS_ENABLE_VWD_FACE;
    pstAbility->enableFlag = enableFlag;
    if (QV_IPC_IsLandscape(pstParam)) {
        // The detector size is swapped for upright sources, and QV_ISS_Det_Yolo_Create later
        // chooses the model file from this size.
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
    // The lists are filled by position, so the order must follow the structure: create, process,
    // delete. The tracking list has the threshold query between process and delete.
    pstAbility->stChannelDetFxnlist = {QV_ISS_Det_Yolo_Create, QV_ISS_Det_Yolo_Process, QV_ISS_Det_Yolo_Del};
    pstAbility->stChannelDfxFxnlist = {QV_ISS_Dfx_Create, QV_ISS_Dfx_Del};
    pstAbility->stChannelMotFxnlist = {QV_ISS_Mot_Create, QV_ISS_Mot_Process, QV_ISS_Mot_GetThresh,
                                       QV_ISS_Mot_Del};
    pstAbility->stChannelQaFxnlist = {QV_ISS_Qa_Create, QV_ISS_Qa_Process, QV_ISS_Qa_Del};
    if (pstParam->enChannelType == ISS_CHN_NO_REC) {
        // Create and delete are present but do nothing, and the null process entry means that no
        // recognition thread function exists. mot_work delivers the results for this type.
        pstAbility->stChannelRecFxnlist.pfnCreate = QV_ISS_RecFakeCreate;
        pstAbility->stChannelRecFxnlist.pfnProcess = nullptr;
        pstAbility->stChannelRecFxnlist.pfnDelete = QV_ISS_RecFakeDel;
    } else {
        pstAbility->stChannelRecFxnlist = {QV_ISS_Rec_Create, QV_ISS_Rec_Process, QV_ISS_Rec_Del};
    }
    return 0;
}

namespace
{

// The channel type that has the tracking-to-recognition ring, the recognition thread and the
// is-person quality channel. The create and delete functions must test the same type.
const uint32_t ISS_CHN_WITH_REC = 1;
const uint32_t ISS_QUOTA_DEFAULT = 10;
// Room for the boxes of all three detector lists together; gather stops adding when it is reached.
const uint32_t ISS_WORK_BOXES = 300;
const uint32_t ISS_QA_BATCH = 3;

const ST_IPC_MEM_WORDS kIssWords = {"Mem_ISS", "Men_ISS", "QV_ISS_Mem_Yolo_Release", "Dfx_ISS"};
const ST_IPC_DET_SEND_CFG kIssSend = {
    "Det_ISS", "Det_ISS", QV_IPC_ERR_RING_FULL, QV_IPC_ERR_QA_RING_FULL, QV_DFX_ERR_NO_ENTRY, 0, nullptr};

int32_t idx_of(const QV_IPC_HANDLE *pstChn)
{
    return static_cast<int32_t>(pstChn->uiChnIndex);
}

// The channel stores the ISS context under the generic handle type, so this is valid only after
// QV_ISS_Det_Yolo_Create.
ST_ISS_DET_CTX *det_of(QV_IPC_HANDLE *pstChn)
{
    return reinterpret_cast<ST_ISS_DET_CTX *>(pstChn->pDetHandle);
}

uint32_t is_det_frame(QV_IPC_HANDLE *pstChn, uint32_t uiCounter, uint32_t uiDetFlag)
{
    return QV_IPC_IsDetFrame(pstChn, uiCounter, uiDetFlag);
}

// The detection step that QV_IPC_DetProcess is given through the shape record. It runs the
// detector on one frame's detector picture and converts the raw lists into the context's box list.
// On an error the box count is left unwritten.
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

// The three real groups index groupTaken in QV_ISS_Det_Yolo_ResultConv_new, so they must stay 0 to
// 2.
enum { GROUP_NONE = -1, GROUP_VEHICLE = 0, GROUP_PERSON = 1, GROUP_NONMOTOR = 2 };

// Riders and persons share one group and so one quota. Classes without a group, such as the
// tricycles, are skipped by the first two selection passes.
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
    // The count comes from the detector and is limited to the list's array. Boxes beyond the work
    // list's room are dropped without a message, so the lists gathered first have the advantage.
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
    // Only type 1 gets the ring from tracking to recognition. A null channel gets no ring here and
    // is passed on to QV_IPC_MemCreate.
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

// Creates the detector context and the detector in it. If the detector cannot be created, the
// context stays attached to the channel for QV_ISS_Det_Yolo_Del to free.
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
    // Attached before the detector exists, so that a failure further down does not lose the
    // allocation.
    pstChn->pDetHandle = reinterpret_cast<QV_DET_HANDLE *>(ctx);

    // The model follows the detector size: a square source runs portrait.
    const bool landscape = pstChn->iDetWidth > pstChn->iDetHeight;
    ST_DET_VHD_PARAM param;
    err = memset_s(&param, sizeof param, 0, sizeof param);
    if (err != 0)
        QV_LOGE("memset_s stDetParam error %d", err);
    param.u32Width = static_cast<uint32_t>(pstChn->iDetWidth);
    param.u32Height = static_cast<uint32_t>(pstChn->iDetHeight);
    // One picture per call, matching the count of 1 that detect passes.
    param.u32BatchSize = 1;
    param.u32Priority = QV_DET_VHD_PRIORITY;
    param.u32Mode = QV_DET_MODE_ISS_TINY;
    param.pMdlHandle = QV_Get_MdlHandle();
    // No separator is inserted, so the directory has to end with one. QV_ISS_Qa_Create differs: it
    // adds the slash itself.
    err = sprintf_s(param.acModelPath, sizeof param.acModelPath, "%s%s", pcModePath,
                    landscape ? "exkn.wk" : "edkn.wk");
    if (err < 0)
        QV_LOGE("sprintf_s modelPath fail %d", err);

    uint32_t ret = QV_DET_VhdCreate(&ctx->pstDet, &param);
    if (ret != 0) {
        QV_LOGE("QV_DET_VhdCreate error: 0x%x", ret);
        // Delete destroys the detector only if this pointer is set, so it is cleared in case the
        // failed create wrote something into it.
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
    // The detector goes before the context that holds its pointer. Clearing the channel's handle
    // at the end makes a second delete stop at the check above.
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
    // The shared detection loop works through this record: it gets the log words, the frame test,
    // the detect step and pointers into the context. The counter and the box list live in the
    // context, so they persist from one frame to the next.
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

// Sorts by falling score: a negative value puts a first. Equal scores return 0, which the
// insertion sort below leaves in place.
int32_t QV_ISS_ResultComparator(const ST_IPC_BOX *a, const ST_IPC_BOX *b)
{
    if (a->score > b->score)
        return -1;
    if (a->score < b->score)
        return 1;
    return 0;
}

// Chooses which detector boxes go on when there are more than the output can hold. The best boxes
// of each group come first within a quota, then the grouped boxes the quota held back, then the
// tricycle classes. The output is therefore ordered by pass first and by score only within a pass.
void QV_ISS_Det_Yolo_ResultConv_new(const QV_IPC_HANDLE *pstChn, const ST_DET_VHD_RESULT *pstRaw,
                                    ST_DL_DET_RES_BOX *pastOut, uint32_t *puiNum)
{
    // With the maximum track number at its default the quota is 10; otherwise it is a quarter of
    // the set number, so 20 gives 5.
    const uint32_t quota = pstChn->iMotMaxTrackNum == pstChn->iMotMaxTrackNumDefault
                               ? ISS_QUOTA_DEFAULT
                               : static_cast<uint32_t>(pstChn->iMotMaxTrackNum / 4);
    ST_IPC_BOX work[ISS_WORK_BOXES];
    uint32_t num = 0;
    int err = memset_s(work, sizeof work, 0, sizeof work);
    if (err != 0)
        QV_LOGE("memset_s stBoxList error %d", err);
    // The gathering order also settles ties, as the sort is stable: vehicles come before persons,
    // and persons before non-motors. Only the non-motor list keeps the extra word.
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

    // Remembers what the first pass took, so that the second does not report the same box twice.
    bool taken[ISS_WORK_BOXES] = {};
    uint32_t groupTaken[3] = {0, 0, 0};
    uint32_t out = 0;
    // Copies only the main box; the other parts of the output record are not touched here.
    auto take = [&](uint32_t i) {
        pastOut[out++].stMain = work[i];
        taken[i] = true;
    };
    // The quota keeps one crowded group from filling the output. The test comes before the count
    // is raised, so a quota of 10 lets 11 boxes of a group through in this pass.
    for (uint32_t i = 0; i < num && out < QV_JFR_MAX_DET_BOX; ++i) {
        const int32_t g = group_of(work[i].uiClass);
        if (g != GROUP_NONE && groupTaken[g] <= quota) {
            ++groupTaken[g];
            take(i);
        }
    }
    // Room that is left goes to the boxes the quota held back, again from the highest score down.
    for (uint32_t i = 0; i < num && out < QV_JFR_MAX_DET_BOX; ++i) {
        if (!taken[i] && group_of(work[i].uiClass) != GROUP_NONE)
            take(i);
    }
    // This pass does not look at taken: it relies on the tricycle classes having no group in
    // group_of, so that no earlier pass can have picked them.
    for (uint32_t i = 0; i < num && out < QV_JFR_MAX_DET_BOX; ++i) {
        if (is_tricycle(work[i].uiClass))
            take(i);
    }
    *puiNum = out;
}

// Resets the detector's thresholds for the current light mode. The flag is 1 in infrared mode and
// keeps the 0 from the memset otherwise, so calling it again after a mode change works in both
// directions.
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

// Default words by index. The zeros at 0, 1, 7 and 14 are placeholders for the words that hold
// integers, which kIssThreshInt supplies.
const float kIssThresh[QV_MOT_THRESH_WORDS] = {0,    0,    0.3f,  0.4f, 0.4f, 0.25f, 0.4f,  0,   0.66f,
                                               0.4f, 0.6f, 0.36f, 0.5f, 0.4f, 0,     0.82f, 0.8f};
// Pairs of word index and integer value: word 0 becomes 20, word 1 becomes 10, word 7 becomes 2
// and word 14 becomes 3.
const int32_t kIssThreshInt[][2] = {{0, 20}, {1, 10}, {7, 2}, {14, 3}};
const uint32_t ISS_KF_MODE = 1;
// This word, 0.8 by default, is used twice: as a float when the key-frame selector is created, and
// through its integer view when the tracker runs.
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

const ST_IPC_MOT_ARG_SET kIssArgSet = {
    QV_IPC_MOT_POW(2) | QV_IPC_MOT_POW(6),     -1, {-1.0f, -1.0f, -1.0f}, 1, {100, 6, 9, 0, 0, 20, 0},
    {1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.1f}};

const ST_IPC_MOT_WORDS kIssMotWords = {"KeyFrame_ISS", 0, "Mot_ISS", "QV_MOT_Create"};

ST_JFR_CORNERS corners_of(const ST_IVS_RECT &r)
{
    return QV_IPC_MotCorners(r);
}

bool is_reported(const ST_MOT_TARGET &t)
{
    return QV_IPC_MotIsReported(t);
}

// Classes whose parked targets are snapshot at once.
bool is_snap_class(const QV_IPC_HANDLE *pstChn, uint32_t uiClass)
{
    if (uiClass >= QV_DET_CLASS_MOTOR_1 && uiClass <= QV_DET_CLASS_MOTOR_5)
        return true;
    // With DetMoto set, a non-motor counts as a vehicle. iss_object and issrec_is_vehicle follow
    // the same rule and have to change together with this one.
    return uiClass == QV_DET_CLASS_NONMOTOR && QV_IPC_AlgCfg(pstChn)->DetMoto != 0;
}

// Called back from QV_IPC_MotSend2Rec to fill a ring node. The tracks are first converted in the
// context's own work node, and QV_IPC_MotOrderTracks then puts them into the ring's node. pUser is
// the tracking context that QV_ISS_MotSend2Rec passes.
void fill_tracks(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstNode, const ST_DET2MOT *, void *pUser)
{
    ST_ISS_MOT_CTX *ctx = static_cast<ST_ISS_MOT_CTX *>(pUser);
    QV_ISS_MotConvResult(pstChn, ctx, pstChn->pstKeyFrameCtx, &ctx->stOutput, QV_IPC_MOT_WIDTH,
                         QV_IPC_MOT_HEIGHT);
    QV_IPC_MotOrderTracks(pstNode, ctx->stWorkNode.satTrackingList, ctx->stWorkNode.uiTrackNum);
}

const ST_IPC_MOT_SEND_CFG kIssMotSend = {"Mot_ISS", QV_IPC_ERR_MOT_RING_FULL, fill_tracks,
                                         QV_IPC_SendMotCallBack};

// The limit itself is allowed: -5 becomes 0, and a value above hi becomes hi.
int16_t clamp16(int32_t v, int32_t hi)
{
    return static_cast<int16_t>(v < 0 ? 0 : v > hi ? hi : v);
}

// The target's box in source pixels as x, y, w, h, clamped to the source.
ST_IVS_RECT source_rect(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT &r)
{
    const ST_JFR_CORNERS c = corners_of(r);
    // Starts as a copy of the input, so the corners are defined before sample_Rect_Trans writes to
    // them.
    ST_JFR_CORNERS s = c;
    sample_Rect_Trans(&c, QV_IPC_MOT_WIDTH, QV_IPC_MOT_HEIGHT, &s, pstChn->iSrcWidth, pstChn->iSrcHeight);
    // The corners are clamped before the size is taken, so a box that overhangs the picture gets
    // smaller: x1 -20 and x2 100 give x 0 and width 100. The size is the plain difference here,
    // without the 1 that QvIssTransRect adds.
    const int16_t x1 = clamp16(s.x1, pstChn->iSrcWidth);
    const int16_t y1 = clamp16(s.y1, pstChn->iSrcHeight);
    const int16_t x2 = clamp16(s.x2, pstChn->iSrcWidth);
    const int16_t y2 = clamp16(s.y2, pstChn->iSrcHeight);
    return {x1, y1, static_cast<int16_t>(x2 - x1), static_cast<int16_t>(y2 - y1)};
}

// Turns one tracker target into a result object for channel type 9. The object must be zeroed
// already, because an ended target leaves its rectangle unset and other fields are written only
// for some types.
void iss_object(const QV_IPC_HANDLE *pstChn, const ST_MOT_TARGET &t, ST_IPC_RESULT_OBJ *o)
{
    const int32_t cls = t.enDetailClass;
    o->iTrackID = static_cast<int64_t>(t.iTrackID);
    bool motorbike = false;
    // The type comes from the order of the class codes: below the tricycle class is a vehicle,
    // from there up to the non-motor class a non-motor, and above it a person. New class codes
    // must respect this order.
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
    // A deleted target has no current box, so it gets its end flags and nothing else.
    if (t.bDeleted == 1) {
        o->bEnd = 1;
        o->bFinish = 1;
        if (o->ObjType == QV_IPC_OBJ_PERSON) {
            // The class and the rider vote have to agree for a person to end. A person with the
            // rider flag, or a rider without it, is finished with bEnd 0 and marked as a cyclist
            // instead.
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
    // Persons and non-motors both store their rectangle in the person part, so a reader has to
    // choose the part by ObjType in the same way.
    if (o->ObjType == QV_IPC_OBJ_VEHICLE) {
        o->unAttr.stVeh.stVehRect = r;
        o->unAttr.stVeh.iDirection = t.iDirection;
    } else {
        o->unAttr.stPed.stPedRect = r;
    }
    o->bEnd = 0;
    o->bFinish = 0;
    // Tells a box matched to a detection in this frame from one the tracker carried on without a
    // match.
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
    // Measured before tracking, because the backlog of the recognition stage decides the key-frame
    // gap further down. Type 9 has no such stage and uses a gap of 1.
    if (withRec)
        backlog = QV_IPC_MotRecBacklog(pstChn, det->uiFrameIndex, "Mot_ISS");

    (void)QV_KEYFRAME_CtxApplyClear(pstChn->pstKeyFrameCtx);

    // Input and output live in the context rather than on the thread's stack. The boxes are scaled
    // to the tracker's picture size before the tracker sees them.
    ST_MOT_INPUT *in = &ctx->stInput;
    QV_IPC_MotScaleBodies(pstChn, det, in->astDetResBox, QV_Rect_Transform);
    in->uiDetNum = det->uiBoxNum > QV_JFR_MAX_DET_BOX ? QV_JFR_MAX_DET_BOX : det->uiBoxNum;
    ST_MOT_OUTPUT *out = &ctx->stOutput;
    uint32_t ret = QV_IPC_MotRunTracker(pstChn, det, in, out, 0, ctx->uUserWord.iVal, "Mot_ISS");
    if (ret != 0)
        return ret; // the frame's diagnostics entry stays open: it is reported lost
    // The key-frame selector reads the targets the tracker has just written, so it has to run
    // after it and before the result is sent on.
    ret = QV_IPC_MotRunKeyFrames(pstChn, det->uiFrameIndex, out,
                                 withRec ? QV_GetGapValue(backlog, &pstChn->uiGapValue) : 1u, "Mot_ISS", 1);
    if (ret != 0)
        return ret;
    const uint32_t motUs = low_us();
    // The two channel types part here: type 1 queues the tracks for recognition, while the other
    // type builds its result and calls the callback in this thread.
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
    // The number of integer pairs is computed from the table, so an entry can be added there
    // without a change here.
    QV_IPC_MotSetThresh(pstThresh, kIssThresh, kIssThreshInt, sizeof kIssThreshInt / sizeof kIssThreshInt[0]);
    return 0;
}

// Builds the tracking stage in the order key-frame selector, context, arguments, start. Once the
// selector exists, a failure up to the start goes through QV_IPC_MotUndo, which is given the error
// to return.
uint32_t QV_ISS_Mot_Create(QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh, const char *pcModePath)
{
    if (pstChn == nullptr || pstThresh == nullptr || pcModePath == nullptr) {
        QV_LOGE("Mot_ISS, Mot Create Input Handle Null");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    // The selector comes first; if it fails, no context has been allocated yet and the error can
    // be returned directly.
    uint32_t ret =
        QV_IPC_KeyFrameCreate(pstChn, ISS_KF_MODE, pstThresh->astWord[ISS_USER_WORD].fVal, &kIssMotWords);
    if (ret != 0)
        return ret;

    QV_LOGD("Mot_ISS C:%d,Mot_Create", C);
    ST_ISS_MOT_CTX *ctx =
        static_cast<ST_ISS_MOT_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_ISS_MOT_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("Mot_ISS,C:%d, malloc err in QV_ISS_Mot_Create", C);
        return QV_IPC_MotUndo(pstChn, QV_ERR_ALLOC);
    }
    const int err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("memset_s pMot error %d", err);
    // Attached before the remaining steps, because they and the undo get only the channel and have
    // to find the context through it.
    pstChn->pMotHandle = reinterpret_cast<QV_MOT_HANDLE *>(ctx);
    QV_IPC_MotFillArgs(pstChn, pstThresh, &kIssArgSet, &ctx->stInArgs);
    QV_IPC_MotFillSys(&ctx->stSysParam, pcModePath, 0, 0, 1);
    // Kept in the context because the threshold record belongs to the caller and mot_work needs
    // this word for every frame.
    ctx->uUserWord = pstThresh->astWord[ISS_USER_WORD];

    ret = QV_IPC_MotCheckMaxTrack(pstChn);
    if (ret != 0)
        return QV_IPC_MotUndo(pstChn, ret);
    // Comes last: the context, both parameter blocks and the user word are complete when the stage
    // starts.
    return QV_IPC_MotStart(pstChn, &ctx->stSysParam, &ctx->stInArgs, &kIssMotWords);
}

void QV_ISS_Mot_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("Mot_ISS Mot_Del Input Handle Ptr Null");
        return;
    }
    const int32_t C = idx_of(pstChn);
    ST_ISS_MOT_CTX *ctx = mot_of(pstChn);
    // The selector is created before the context, so it can exist alone. It is then freed here,
    // since QV_IPC_MotRelease is not reached.
    if (ctx == nullptr) {
        if (pstChn->pstKeyFrameCtx != nullptr) {
            QV_LOGD("KeyFrame_ISS C:%d,KFDel", C);
            QV_IPC_KeyFrameFree(pstChn);
        }
        QV_LOGE("Mot_ISS C:%d,Mot_Del Input Ptr Null", C);
        return;
    }
    QV_IPC_MotRelease(pstChn);
}

// Thread body of the tracking stage. QV_IPC_RingConsume runs mot_work on the entries from
// detection, with stDet2Mot in the context as the place for the current one, and the thread ends
// when it returns.
void *QV_ISS_Mot_Process(QV_IPC_HANDLE *pstChn)
{
    QV_IPC_StageThreadName("ISS_Mot_", pstChn->uiChnIndex);
    ST_ISS_MOT_CTX *ctx = mot_of(pstChn);
    QV_IPC_RingConsume(pstChn, &ctx->stMot.stThread, QV_DFX_MOT, &ctx->stDet2Mot,
                       [&](const ST_DET2MOT *det) { return mot_work(pstChn, ctx, det); });
    return nullptr;
}

// Converts the tracker's targets into the track list that the recognition stage reads, and then
// adds the key-frame data.
void QV_ISS_MotConvResult(QV_IPC_HANDLE *pstChn, ST_ISS_MOT_CTX *pstMot, const ST_KEYFRAME_CTX *pstKf,
                          const ST_MOT_OUTPUT *pstOut, int32_t iW, int32_t iH)
{
    ST_MOT2REC *work = &pstMot->stWorkNode;
    // The node is reused for every frame. Clearing it keeps old values out of fields that are set
    // only for some tracks, such as the rider rectangle.
    int err = memset_s(work, sizeof *work, 0, sizeof *work);
    if (err != 0)
        QV_LOGE("memset_s fail, error[0x%x]", static_cast<uint32_t>(err));
    const uint32_t num = pstOut->uiTargetNum < QV_MOT_MAX_TGT ? pstOut->uiTargetNum : QV_MOT_MAX_TGT;
    uint32_t n = 0;
    for (uint32_t i = 0; i < num && n < QV_JFR_MAX_TRACK; ++i) {
        const ST_MOT_TARGET &t = pstOut->astTarget[i];
        // Targets that are not reported leave no gap, so a track's index can be lower than its
        // target's index.
        if (!is_reported(t))
            continue;
        ST_JFR_TRACK &r = work->satTrackingList[n++];
        r.enTrackType = static_cast<uint32_t>(t.enDetailClass);
        r.iClassSub = static_cast<uint32_t>(t.enLastDetClass);
        r.stTrackRect = corners_of(t.stMainRect);
        // Only the plain non-motor class carries a rider box; for the other classes it stays zero.
        if (t.enDetailClass == static_cast<int32_t>(QV_DET_CLASS_NONMOTOR))
            r.stRiderRect = corners_of(t.stRiderRect);
        r.iTrackID = static_cast<uint32_t>(t.iTrackID);
        r.bStatic = QV_JFR_Static(&t, iW, iH);
        r.bClassSwitch = static_cast<uint32_t>(t.bPersonClassChanged);
        // QV_ISS_PedOutputResult compares this vote with the class when the track ends and decides
        // from it whether the person is reported as ended.
        r.bRiderVote = static_cast<uint32_t>(t.bPersonClassFlag);
        r.iDirection = static_cast<uint32_t>(t.iDirection);
        r.bDetRect = t.bMatched != 0 ? 1u : 0u;
    }
    work->uiTrackNum = n;
    // Runs last because it needs the finished list and its length. is_snap_class tells it which
    // classes are snapshot while parked.
    QV_IPC_MotMergeKeyFrames(pstChn, pstKf, work->satTrackingList, n, is_snap_class);
}

// The tracker output parameter is not needed, since fill_tracks reads the same data from the
// context.
uint32_t QV_ISS_MotSend2Rec(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, const ST_MOT_OUTPUT *)
{
    return QV_IPC_MotSend2Rec(pstChn, pstDet, &kIssMotSend, mot_of(pstChn));
}

// Result path of the channel type without recognition: builds the record from the tracker's
// targets, adds the key-frame scores and delivers it from the tracking thread.
uint32_t QV_ISS_MotSend2CallBack(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, const ST_MOT_OUTPUT *pstOut)
{
    ST_IPC_RESULT *res = &mot_of(pstChn)->stResult;
    int err = memset_s(res, sizeof *res, 0, sizeof *res);
    if (err != 0)
        QV_LOGE("memset_s stOutArgsIssCut error %d", err);
    const uint32_t num =
        pstOut->uiTargetNum < QV_IPC_RESULT_MAX_OBJ ? pstOut->uiTargetNum : QV_IPC_RESULT_MAX_OBJ;
    uint32_t n = 0;
    // Only the first num targets are looked at, and the unreported ones are left out, so the
    // objects are packed without gaps.
    for (uint32_t i = 0; i < num; ++i) {
        const ST_MOT_TARGET &t = pstOut->astTarget[i];
        if (is_reported(t))
            iss_object(pstChn, t, &res->astObj[n++]);
    }
    // Must be set before the key-frame step, which uses it to reject indexes outside the filled
    // objects.
    res->ObjNum = n;
    QV_ISS_GetKeyFrameResult(res, pstChn->pstKeyFrameCtx);
    if (QV_IVS_IsDebugShow() != 0)
        QV_IPC_DebugPrintIssOut(pstChn, res);
    res->tp = QV_IPC_RESULT_TP_SNAP;
    // The record points to the source frame's pixels and does not own them.
    res->pucImageData = pstDet->DL_Src.pucImageData;
    QV_IPC_DeliverResult(pstChn, pstDet->pstDfxFrame, pstDet->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, res);
    return 0;
}

// Copies the selector's flags and scores to the objects they belong to. An entry names its object
// by index, and the track ID is checked as well, so a mismatch is logged and skipped instead of
// marking the wrong object.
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
        // A negative index names no object. It must be sorted out before the cast below, which
        // would turn it into a large unsigned number.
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
        // An index outside the key-frame list falls back to entry 0, so the read stays inside the
        // array.
        const uint32_t best = e.stKeyFrame.uiLatestIdx < QV_KEYFRAME_LIST_LEN ? e.stKeyFrame.uiLatestIdx : 0u;
        o.vtrconf = e.stKeyFrame.astKeyFrame[best].fScore;
    }
}

// Channel type 1: the synchronous is-person channel the Rec thread uses on
// person crops; no thread. Other types: nothing.
uint32_t QV_ISS_Qa_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    if (pstChn == nullptr || pstChn->enChannelType != ISS_CHN_WITH_REC)
        return 0;
    if (pcModePath == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    ST_QA_CHN_PARAM param;
    const int err = memset_s(&param, sizeof param, 0, sizeof param);
    if (err != 0)
        QV_LOGE("memset_s stQaParam error %d", err);
    param.mask = QV_QA_MASK_IS_PED;
    // Up to this many crops are judged together in a batch.
    param.batchCount = ISS_QA_BATCH;
    param.pMdlHandle = QV_Get_MdlHandle();
    const int len = sprintf_s(param.modelPath, sizeof param.modelPath, "%s/%s", pcModePath, "jqw.wk");
    if (len < 0)
        QV_LOGE("sprintf_s fail %d", len);
    // The pictures passed in are already cut out: QV_ISS_QaPedFilter hands over the stored person
    // crops. The still-picture channel is set up the other way round.
    param.bCropSupplied = 1;
    return QV_IPC_QaChnStart(pstChn, &param, QV_QA_MASK_IS_PED);
}

void *QV_ISS_Qa_Process(QV_IPC_HANDLE *)
{
    return nullptr;
}

void QV_ISS_Qa_Del(QV_IPC_HANDLE *pstChn)
{
    // The same test as in create, so a channel type that never had a quality channel is not logged
    // as an error.
    if (pstChn == nullptr || pstChn->enChannelType != ISS_CHN_WITH_REC)
        return;
    const int32_t C = idx_of(pstChn);
    QV_QA_HANDLE *qa = pstChn->pQaHandle;
    if (qa == nullptr) {
        QV_LOGE("Qa_IPS C:%d,Qa_Del. pQa is null error", C);
        return;
    }
    QV_IPC_QaChnFree(pstChn, "Dfx_PV", "QV_QA_Destory");
}

// Reports success so that a channel without recognition can still be created. Its delete is empty
// because nothing was made.
uint32_t QV_ISS_RecFakeCreate(QV_IPC_HANDLE *, const char *)
{
    return 0;
}

void QV_ISS_RecFakeDel(QV_IPC_HANDLE *) {}

// ---- recognition stage of channel type 1 ----

namespace
{

const uint32_t ISS_EN_LPR = 0x1;
const uint32_t ISS_EN_VTR = 0x2;
const uint32_t ISS_EN_NVS = 0x4;
const uint32_t ISS_EN_VTR_SVR = 0x20;
const uint32_t ISS_EN_MOTO_LPR = 0x800;
const uint32_t ISS_EN_VWD_MORE = 0x1000;
const uint32_t ISS_REC_BATCH = 3;
const uint32_t ISS_PATH_NUM = 4;

ST_ISS_REC_CTX *rec_of(QV_IPC_HANDLE *pstChn)
{
    // The recognition context begins with QV_REC_HANDLE, so the same pointer serves shared code as
    // that handle and this code as the full context. QV_ISS_QaPedUpdate casts back in the same
    // way.
    return reinterpret_cast<ST_ISS_REC_CTX *>(pstChn->pRecHandle);
}

void clear_path(char *pcPath, uint32_t uiIndex)
{
    const int err = memset_s(pcPath, QV_ISS_PATH_LEN, 0, QV_ISS_PATH_LEN);
    if (err != 0)
        QV_LOGE("memset_s path[%d] error %d", static_cast<int32_t>(uiIndex), err);
}

// Model directory followed directly by the file name.
void join_path(char *pcPath, const char *pcDir, const char *pcName)
{
    // Nothing is put between the two parts, so the directory has to end with its own separator.
    int err = strcpy_s(pcPath, QV_ISS_PATH_LEN, pcDir);
    if (err != 0)
        QV_LOGE("strcpy_s %d", err);
    err = strcat_s(pcPath, QV_ISS_PATH_LEN, pcName);
    if (err != 0)
        QV_LOGE("strcat_s %d", err);
}

typedef struct {
    const char *pcDir;
    const char *pcLpdName; // detector model
    const char *pcLprName; // reader model
} ST_ISS_LPR_MODELS;

// Creates one plate reader, for cars or, with bMoto set, for motorcycles. The first two path slots
// are working space: their old contents are lost, and they must stay valid until QV_REC_LprCreate
// returns, because the parameters point into them.
uint32_t QvIssRecLprCreate(char (*pacPath)[QV_ISS_PATH_LEN], const ST_ISS_LPR_MODELS *pstModels,
                           uint32_t bMoto, QV_LPR_HANDLE **ppLpr)
{
    clear_path(pacPath[0], 0);
    clear_path(pacPath[1], 1);
    join_path(pacPath[0], pstModels->pcDir, pstModels->pcLpdName);
    join_path(pacPath[1], pstModels->pcDir, pstModels->pcLprName);
    ST_LPR_CREATE_PARAM param;
    const int err = memset_s(&param, sizeof param, 0, sizeof param);
    if (err != 0)
        QV_LOGE("memset_s stLprParam error %d", err);
    param.isImageMode = 0;
    param.bLpkEnable = 0;
    param.pMdlHandle = QV_Get_MdlHandle();
    // The slots are easy to mix up: slot 1 holds the reader model and slot 0 the detector model.
    param.pcLprModelPath = pacPath[1];
    param.pcLpdModelPath = pacPath[0];
    param.pcLpkModelPath = nullptr;
    const uint32_t ret = QV_REC_LprCreate(ppLpr, &param, bMoto);
    if (ret != 0) {
        QV_LOGE("QV_REC_LprCreate err 0x%x", ret);
        return ret;
    }
    return 0;
}

// The recognisers the enable bits ask for, in their fixed order.
uint32_t iss_rec_models(QV_IPC_HANDLE *pstChn, ST_ISS_REC_CTX *ctx, const char *pcDir)
{
    // Creates the recognisers one after another and stops at the first error. Handles made before
    // that stay in the common part, where QV_ISS_Rec_Del finds and destroys them.
    const int32_t C = idx_of(pstChn);
    ST_IPC_REC_COMMON &com = ctx->stRec.stCom;
    const uint32_t en = com.enableFlag;
    // In traditional mode the NVS and VWD models are not created even if their bits are set, so
    // their handles stay null.
    const bool traditional = QV_IPC_IsTraditionalMode() != 0;
    char path[ISS_PATH_NUM][QV_ISS_PATH_LEN];
    for (uint32_t i = 0; i < ISS_PATH_NUM; ++i)
        clear_path(path[i], i);
    uint32_t ret = 0;

    if ((en & ISS_EN_VTR) != 0) {
        join_path(path[0], pcDir, "wus.wk");
        join_path(path[1], pcDir, "tws.wk");
        ST_VTR_CREATE_PARAM param = {};
        // The second model's path is always passed, but its mask bit is set only together with
        // ISS_EN_VTR_SVR.
        param.uiMask = (en & ISS_EN_VTR_SVR) != 0 ? QV_VTR_MASK_VTR | QV_VTR_MASK_SVR : QV_VTR_MASK_VTR;
        param.uiBatch = ISS_REC_BATCH;
        param.pMdlHandle = QV_Get_MdlHandle();
        param.pcVtrModelPath = path[0];
        param.pcSvrModelPath = path[1];
        ret = QV_REC_VtrCreate(&com.pVtrHandle, &param);
        if (ret != 0) {
            QV_LOGE("Rec_ITS C:%d,QV_REC_VtrCreate err 0x%x", C, ret);
            return ret;
        }
        // Done only after the recogniser was created, and it fills the index table in the object
        // store, which must therefore exist before the models are made.
        QV_REC_VtrResolve(com.pstVhdInfo->astVehIndex, QV_IPC_VEH_INDEX_NUM, pcDir);
    }
    if ((en & ISS_EN_NVS) != 0 && !traditional) {
        clear_path(path[0], 0);
        join_path(path[0], pcDir, "owt.wk");
        ST_NVS_CREATE_PARAM param = {};
        param.uiBatch = ISS_REC_BATCH;
        param.pMdlHandle = QV_Get_MdlHandle();
        param.pcModelPath = path[0];
        ret = QV_REC_NvsCreate(&com.pNvsHandle, &param);
        if (ret != 0) {
            QV_LOGE("Rec_PV C:%d,QV_REC_NvsCreate err 0x%x", C, ret);
            return ret;
        }
    }
    if ((en & ISS_EN_LPR) != 0) {
        const ST_ISS_LPR_MODELS models = {pcDir, "mqe.wk", "mqs.wk"};
        ret = QvIssRecLprCreate(path, &models, 0, &com.pLprHandle);
        if (ret != 0) {
            QV_LOGE("C:%d, pLPDR QvIssRecLprCreate failed, ret=%d", C, static_cast<int32_t>(ret));
            return ret;
        }
    }
    // A second reader with its own two models and its own handle, so the two kinds of plate can be
    // switched independently.
    if ((en & ISS_EN_MOTO_LPR) != 0) {
        const ST_ISS_LPR_MODELS models = {pcDir, "mqe_moto.wk", "mqs_moto.wk"};
        ret = QvIssRecLprCreate(path, &models, 1, &com.pMotoLprHandle);
        if (ret != 0) {
            QV_LOGE("C:%d, pMotoLPDR QvIssRecLprCreate failed, ret=%d", C, static_cast<int32_t>(ret));
            return ret;
        }
    }
    if ((en & (ISS_ENABLE_VWD_MFR | ISS_ENABLE_VWD_FACE)) != 0 && !traditional) {
        // ISS_ENABLE_VWD_MFR selects the full mask, and ISS_ENABLE_VWD_FACE alone only the VFD
        // part. With the face bit and ISS_EN_VWD_MORE the mask is VFD and VPF.
        uint32_t mask = (en & ISS_ENABLE_VWD_MFR) != 0 ? QV_VWD_MASK_ALL : QV_VWD_MASK_VFD;
        if ((en & ISS_EN_VWD_MORE) != 0)
            mask |= QV_VWD_MASK_VFD | QV_VWD_MASK_VPF;
        // The slots may still hold the names of models created above.
        for (uint32_t i = 0; i < ISS_PATH_NUM; ++i)
            clear_path(path[i], i);
        join_path(path[0], pcDir, "wxe.wk");
        join_path(path[1], pcDir, "ngs.wk");
        join_path(path[2], pcDir, "edg.wk");
        join_path(path[3], pcDir, "vpf.wk");
        ST_VWD_CREATE_PARAM param = {};
        param.mask = mask;
        param.pMdlHandle = QV_Get_MdlHandle();
        param.pcVwdModelPath = path[0];
        param.pcMfrModelPath = path[1];
        param.pcVfdModelPath = path[2];
        param.pcVpfModelPath = path[3];
        ret = QV_REC_VwdCreate(&com.pVwdHandle, &param);
        if (ret != 0) {
            QV_LOGE("Rec_ISS C:%d,QV_REC_VwdCreate err %d", C, static_cast<int32_t>(ret));
            return ret;
        }
    }
    return 0;
}

// Non-motor words of an ended object.
void NmvDebug(const ST_IPC_RESULT *pstOut, uint32_t uiIndex)
{
    if (pstOut == nullptr) {
        QV_LOGE("pOutArgs is null");
        return;
    }
    // The index is not checked here; rec_work calls this only for objects below its limited count.
    const ST_IPC_RESULT_OBJ &o = pstOut->astObj[uiIndex];
    if (o.ObjType != QV_IPC_OBJ_NONMOTOR)
        return;
    QV_LOGI("Rec_ISS***** bEnd=1 ***** nmvType:%d motoPlate:%d",
            static_cast<int32_t>(o.unAttr.stNmv.enNmvType), static_cast<int32_t>(o.unAttr.stNmv.havePlate));
}

// Recognises one Mot-to-Rec copy and delivers its snapshot result.
void rec_work(QV_IPC_HANDLE *pstChn, ST_ISS_REC_CTX *ctx, const ST_MOT2REC *node)
{
    // Updates the stored objects from the frame's tracks, runs the recognisers, writes the objects
    // into one result record and delivers it. A recogniser error is logged and the rest of the
    // work goes on, so the frame still reaches the callback.
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(node->uiFrameIndex);
    QV_REC_HANDLE *rec = &ctx->stRec;
    const ST_IPC_REC_COMMON &com = rec->stCom;
    ST_IPC_RESULT *res = &ctx->stResult;
    const uint32_t startUs = low_us();

    // The record is reused for every frame, and the output steps below append to it through
    // ObjNum, so it has to start at zero.
    int err = memset_s(res, sizeof *res, 0, sizeof *res);
    if (err != 0)
        QV_LOGE("memset_s stOutArgs error %d", err);
    err = memset_s(&ctx->stFuseIn, sizeof ctx->stFuseIn, 0, sizeof ctx->stFuseIn);
    if (err != 0)
        QV_LOGE("memset_s stImg error %d", err);

    const uint32_t trackNum = node->uiTrackNum < QV_JFR_MAX_TRACK ? node->uiTrackNum : QV_JFR_MAX_TRACK;
    for (uint32_t i = 0; i < trackNum; ++i) {
        const ST_JFR_TRACK *t = &node->satTrackingList[i];
        const int32_t id = static_cast<int32_t>(t->iTrackID);
        // Without an object there is nowhere to keep pictures. Only this track is skipped, and the
        // other tracks of the frame are still handled.
        ST_REC_OBJ *obj = QV_IPC_RecFindObj(rec, id, 1);
        if (obj == nullptr) {
            QV_LOGE("Rec_ISS C:%d,F:%d,ID:%d QV_IPC_RecFindObj Err, TrackNum:%d buff is full!!!!", C, F, id,
                    static_cast<int32_t>(node->uiTrackNum));
            continue;
        }
        // Has to come before the key-picture update. With a stored score of 0.5 and a key frame of
        // 0.7 the plate is read first; the other order would raise the stored score to 0.7, and
        // the reader's test for a better score would then fail.
        MotoLprUpdate(node->uiFrameIndex, &node->DL_Src, t, obj, pstChn);
        QV_ISS_UpdateKeyImage(node->uiFrameIndex, &node->DL_Src, t, obj, pstChn);
    }
    // The crops for the vehicle type are collected while the tracks are live, before the output
    // steps need them.
    if ((com.enableFlag & ISS_EN_VTR) != 0) {
        const uint32_t ret = QV_IPC_VtrUpdate(rec, &node->DL_Src, node->satTrackingList, trackNum,
                                              com.iSrcWidth, com.iSrcHeight);
        if (ret != 0)
            QV_LOGE("Rec_ISS C:%d,F:%d,QV_ALL_AttrProcess err 0x%x", C, F, ret);
    }
    const uint32_t vtrUs = low_us();

    ctx->stFuseIn.uiFrameIndex = node->uiFrameIndex;
    QV_IPC_VehKeyProc(pstChn, node, &ctx->stFuseIn);
    // Person crops are gathered only while the false-detection switch is on, as they serve only
    // the vote in QV_ISS_QaPedFilter.
    if (pstChn->enChannelType == ISS_CHN_WITH_REC && QV_IPC_AlgCfg(pstChn)->HumanFalseDetectionSwitch != 0)
        (void)QV_ISS_QaPedUpdate(rec, &node->DL_Src, node->satTrackingList, trackNum, com.iSrcWidth,
                                 com.iSrcHeight);
    const uint32_t attrUs = low_us();

    // Vehicles are written only when the fusion step reports something to output.
    if (QV_IPC_VehFuseOutput(pstChn, &ctx->stFuseIn, &ctx->stFuseOut) != 0)
        QV_IPC_VehOutputResult(pstChn, &ctx->stFuseOut, res, node->uiFrameIndex);
    // The output steps share one record with limited room, so their order is also a priority.
    // Persons are written after the crop update above, because writing one also releases its
    // stored object.
    QV_IPC_NmvOutputResult(pstChn, node, res);
    QV_ISS_PedOutputResult(pstChn, node, res);
    QV_IPC_NoFinishObjOutputResult(pstChn, node, res);
    (void)QV_IPC_SetBufFrame(res, rec);
    res->tp = QV_IPC_RESULT_TP_SNAP;
    res->pucImageData = node->DL_Src.pucImageData;
    (void)QV_IPC_RecDelFinishObj(rec, node);

    // The loop only logs the objects that ended; the result itself is not changed.
    const uint32_t objNum = res->ObjNum < QV_IPC_RESULT_MAX_OBJ ? res->ObjNum : QV_IPC_RESULT_MAX_OBJ;
    for (uint32_t i = 0; i < objNum; ++i) {
        const ST_IPC_RESULT_OBJ &o = res->astObj[i];
        if (o.bEnd != 1)
            continue;
        // The rectangle is in the vehicle part for vehicles and is read from the person part for
        // all other types.
        const ST_IVS_RECT &r =
            o.ObjType == QV_IPC_OBJ_VEHICLE ? o.unAttr.stVeh.stVehRect : o.unAttr.stPed.stPedRect;
        QV_LOGI(
            "Rec_ISS C:%d,F:%d,***** bEnd=1 ***** iTrackID=%llu enTrackType=%d Rect=[%d %d %d %d] bufNum:%d "
            "bFinishFlag",
            C, F, static_cast<unsigned long long>(o.iTrackID), static_cast<int32_t>(o.ObjType), r.x, r.y,
            r.x + r.w, r.y + r.h, static_cast<int32_t>(res->uiBuffFrameNum));
        NmvDebug(res, i);
    }
    const uint32_t fuseUs = low_us();

    // The record belongs to the context and is cleared for the next frame, so a receiver has to
    // copy what it needs later.
    QV_IPC_DeliverResult(pstChn, node->pstDfxFrame, node->pstOutArgs, QV_IPC_RESULT_KIND_NORMAL, res);
    const uint32_t endUs = low_us();
    if (QV_IVS_IsDebugShow() != 0)
        QV_IPC_DebugPrintOutPutResult(pstChn, node, res);
    QV_LOGD("Rec_ISS C:%d,F:%d,callbacktime[%.4f ms] alltime[%.4f ms] passtime[%.4f] vtrproc[%.4f ms] "
            "attrproc[%.4f ms] fuseproc[%.4f ms]",
            C, F, ms_of(fuseUs, endUs), ms_of(node->uiArriveTime, endUs), ms_of(node->uiSendTime, startUs),
            ms_of(startUs, vtrUs), ms_of(vtrUs, attrUs), ms_of(attrUs, fuseUs));
}

} // namespace

// Allocates one block for all person crops and gives each crop slot of each object a fixed piece
// of it. The object store must exist already, as the slots are in it.
uint32_t QV_ISS_CreatePedInfo(ST_ISS_REC_CTX *pstRec)
{
    if (pstRec == nullptr || pstRec->stRec.stCom.pstVhdInfo == nullptr)
        return QV_ERR_NULL_PTR;
    uint64_t u64Phy = 0;
    void *pVir = nullptr;
    // On failure nothing has been stored yet, so delete sees zero addresses and does not try to
    // free them.
    const uint32_t ret = QV_CMB_MALLOC(&u64Phy, &pVir, QV_ISS_PED_BUF_SIZE,
                                       static_cast<uint32_t>(pstRec->stRec.stCom.iServiceFd));
    if (ret != 0) {
        QV_LOGE("alloc resizeBuf NULL");
        return ret;
    }
    ST_IPC_REC_CROP_BUF &buf = pstRec->stPedCropBuf;
    buf.pVirAddr = pVir;
    buf.u64PhyAddr = u64Phy;
    buf.uiSize = QV_ISS_PED_BUF_SIZE;
    buf.uiCropPerObj = QV_IPC_REC_PED_CROP_NUM;
    uint8_t *pucVir = static_cast<uint8_t *>(pVir);
    // One offset serves both addresses, so the physical and the CPU view of a crop stay in step.
    // The third crop starts at twice QV_ISS_PED_CROP_SIZE. QV_ISS_PED_BUF_SIZE has to cover all
    // slots, because the loop does not check it.
    uint32_t off = 0;
    for (ST_REC_OBJ &obj : pstRec->stRec.stCom.pstVhdInfo->astObj) {
        for (ST_REC_CROP &crop : obj.astPedCrop) {
            ST_DL_IMAGE &img = crop.stImg;
            const int err = memset_s(&img, sizeof img, 0, sizeof img);
            if (err != 0)
                QV_LOGE("memset_s stImg error %d", err);
            img.iWidth = QV_ISS_PED_CROP_W;
            img.iHeight = QV_ISS_PED_CROP_H;
            img.iWidthStep = QV_ISS_PED_CROP_W;
            img.iChannels = 3;
            img.iBits = 8;
            img.eType = QV_IMAGE_TYPE_YUV420SP;
            // The piece belongs to this descriptor and not to the slot's index. Sorting the slots
            // moves descriptors about without copying pixels.
            img.u64PhyAddr = u64Phy + off;
            img.pucImageData = pucVir + off;
            off += QV_ISS_PED_CROP_SIZE;
        }
    }
    return 0;
}

// Builds the recognition stage: object store, crop buffers, models, fusion and, at the end, the
// thread. The steps depend on each other in this order.
uint32_t QV_ISS_Rec_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    if (pstChn == nullptr || pcModePath == nullptr) {
        QV_LOGE("ipcHandle NULL");
        return QV_ERR_NULL_PTR;
    }
    const int32_t C = idx_of(pstChn);
    QV_LOGD("Rec_ISS C:%d,Rec_Create", C);
    ST_ISS_REC_CTX *ctx =
        static_cast<ST_ISS_REC_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_ISS_REC_CTX))));
    if (ctx == nullptr) {
        QV_LOGE("Rec_ISS C:%d, malloc err in QV_JFR_Rec_Create", C);
        return QV_ERR_ALLOC;
    }
    int err = memset_s(ctx, sizeof *ctx, 0, sizeof *ctx);
    if (err != 0)
        QV_LOGE("all rec create memset_s pRec error. 0x%x.", static_cast<uint32_t>(err));
    // From here on delete can reach the context, so the error returns below do not have to free
    // anything themselves.
    pstChn->pRecHandle = reinterpret_cast<QV_REC_HANDLE *>(ctx);
    ST_IPC_REC_COMMON &com = ctx->stRec.stCom;

    com.pstVhdInfo = static_cast<ST_VHD_INFO *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_VHD_INFO))));
    if (com.pstVhdInfo == nullptr) {
        QV_LOGE("Rec_ISS C:%d, malloc err pstVhdInfo", C);
        return QV_ERR_ALLOC;
    }
    err = memset_s(com.pstVhdInfo, sizeof(ST_VHD_INFO), 0, sizeof(ST_VHD_INFO));
    if (err != 0)
        QV_LOGE("all rec create memset_s pRec->pstVhdInfo error. 0x%x.", static_cast<uint32_t>(err));
    // Comes before the steps below, which read the service descriptor and the enable bits from the
    // common part.
    QV_IPC_RecCommonInit(pstChn, &com);

    if (QV_ISS_CreatePedInfo(ctx) != 0) {
        QV_LOGE("Rec_ISS C:%d, malloc err in QV_ISS_CreatePedInfo", C);
        return QV_ERR_ALLOC;
    }
    // The vehicle-type buffers are needed only with that recogniser; the person crops above are
    // allocated in every case.
    if ((com.enableFlag & ISS_EN_VTR) != 0 && QV_IPC_CreateVtrInfo(&ctx->stRec) != 0) {
        QV_LOGE("Rec_ISS C:%d, malloc err in QV_IPC_CreateVtrInfo", C);
        return QV_ERR_ALLOC;
    }
    QV_IPC_SetObjInfoDefault(&ctx->stRec);

    uint32_t ret = iss_rec_models(pstChn, ctx, pcModePath);
    if (ret != 0)
        return ret;
    // The last resource before the thread starts, since rec_work runs the fusion for its first
    // node already.
    const int32_t fuse = QV_Fuse_Create(&com.pFuseHandle);
    if (fuse != 0) {
        QV_LOGE("Rec_ISS C:%d,IQV_JFR_Ke7740C_Fuse_Creat err %d", C, fuse);
        return static_cast<uint32_t>(fuse);
    }
    // What a failed create built is left for the Rec delete.
    return QV_IPC_StageThreadStart(pstChn, &ctx->stRec.stThread, QV_IPC_STAGE_REC);
}

// Thread body of the recognition stage. The context's stMot2Rec serves as the working node, and
// rec_work handles each node that QV_IPC_RecThreadRun passes on.
void *QV_ISS_Rec_Process(QV_IPC_HANDLE *pstChn)
{
    ST_ISS_REC_CTX *ctx = rec_of(pstChn);
    QV_IPC_RecThreadRun(pstChn, &ctx->stRec, "ISS_Rec_C_", &ctx->stMot2Rec,
                        [&](ST_MOT2REC *node) { rec_work(pstChn, ctx, node); });
    return nullptr;
}

// Stops the thread and then frees whatever create managed to build. Each handle is tested on its
// own, so a partly built stage is handled as well.
void QV_ISS_Rec_Del(QV_IPC_HANDLE *pstChn)
{
    if (pstChn == nullptr) {
        QV_LOGE("Mot_ISS, Rec_Del Input Handle Ptr Null");
        return;
    }
    QV_LOGD("Rec_ISS C:%d,Rec_Del", idx_of(pstChn));
    ST_ISS_REC_CTX *ctx = rec_of(pstChn);
    if (ctx == nullptr) {
        QV_LOGE("Mot_ISS, Rec_Del Input Handle Ptr Null");
        return;
    }
    // The thread finishes the ready nodes first: the objects' last use.
    QV_IPC_StageThreadStop(&ctx->stRec.stThread, &pstChn->stMot2RecLock, &pstChn->stMot2RecCond);
    ST_IPC_REC_COMMON &com = ctx->stRec.stCom;
    // The crop descriptors in the store only point into the person crop block, which has its own
    // record and is freed separately below.
    if (com.pstVhdInfo != nullptr) {
        QV_FREE(com.pstVhdInfo);
        com.pstVhdInfo = nullptr;
    }
    if (com.pVtrHandle != nullptr) {
        (void)QV_REC_VtrDestory(com.pVtrHandle);
        com.pVtrHandle = nullptr;
    }
    if (com.pNvsHandle != nullptr) {
        (void)QV_REC_NvsDestory(com.pNvsHandle);
        com.pNvsHandle = nullptr;
    }
    if (com.pVwdHandle != nullptr) {
        (void)QV_REC_VwdDestory(com.pVwdHandle);
        com.pVwdHandle = nullptr;
    }
    if (com.pLprHandle != nullptr) {
        (void)QV_REC_LprDestory(com.pLprHandle);
        com.pLprHandle = nullptr;
    }
    if (com.pMotoLprHandle != nullptr) {
        (void)QV_REC_LprDestory(com.pMotoLprHandle);
        com.pMotoLprHandle = nullptr;
    }
    if (com.pFuseHandle != nullptr) {
        QV_Fuse_Release(com.pFuseHandle);
        com.pFuseHandle = nullptr;
    }
    // Freeing the block needs the addresses, the size and the service descriptor, all of which are
    // in the context. That is why the context goes last.
    ST_IPC_REC_CROP_BUF &ped = ctx->stPedCropBuf;
    if (ped.u64PhyAddr != 0 && ped.pVirAddr != nullptr) {
        (void)QV_CMB_FREE(ped.u64PhyAddr, ped.pVirAddr, ped.uiSize, static_cast<uint32_t>(com.iServiceFd));
        ped.u64PhyAddr = 0;
        ped.pVirAddr = nullptr;
        ped.uiSize = 0;
    }
    (void)QV_IPC_DelVtrBuf(&ctx->stRec);
    QV_FREE(ctx);
    pstChn->pRecHandle = nullptr;
}

// ---- per-target recognition steps of channel type 1

static_assert(offsetof(ST_ISS_REC_CTX, stRec) == 0, "ST_ISS_REC_CTX starts with QV_REC_HANDLE");

namespace
{

constexpr uint32_t kIssRecChnIss = 1;
// The same bit as ISS_EN_MOTO_LPR. It decides here whether plates are read and in iss_rec_models
// whether the reader exists, so the two must stay equal.
constexpr uint32_t kIssRecMotoLprBit = 0x800u;
constexpr int32_t kIssRecBatch = 64; // scaler jobs per call
constexpr uint32_t kIssRecMaxJob = QV_JFR_MAX_TRACK;

int32_t issrec_i(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// Limits instead of wrapping: 40000 becomes 32767, where a plain cast would give a negative
// number.
int16_t issrec_sat16(int64_t v)
{
    return static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(v, INT16_MIN), INT16_MAX));
}

// With DetMoto set, the non-motor class passes both this test and issrec_is_nmv, so the order in
// which a caller asks matters.
bool issrec_is_vehicle(const QV_IPC_HANDLE *pstChn, uint32_t enType)
{
    if (enType >= QV_DET_CLASS_MOTOR_1 && enType <= QV_DET_CLASS_MOTOR_5)
        return true;
    return enType == QV_DET_CLASS_NONMOTOR && QV_IPC_AlgCfg(pstChn)->DetMoto != 0;
}

bool issrec_is_nmv(uint32_t enType)
{
    return enType >= QV_DET_CLASS_TRICYCLE && enType <= QV_DET_CLASS_NONMOTOR;
}

// The track's corners scaled to the source size, as x, y, w, h.
ST_IVS_RECT issrec_source_rect(const QV_IPC_HANDLE *pstChn, const ST_JFR_TRACK *pstTrack)
{
    // Preset with the unscaled corners, so the value is defined before the transform writes to it.
    ST_JFR_CORNERS stSrc = pstTrack->stTrackRect;
    sample_Rect_Trans(&pstTrack->stTrackRect, QV_IPC_MOT_WIDTH, QV_IPC_MOT_HEIGHT, &stSrc, pstChn->iSrcWidth,
                      pstChn->iSrcHeight);
    ST_IVS_RECT stRect = {};
    QvIssTransRect(&stSrc, &stRect);
    return stRect;
}

void issrec_log_key(uint32_t uiFrameIndex, const ST_REC_OBJ *pstObj)
{
    QV_LOGD("F:%d ID:%d eObjType: %d eClsType: %d pucImageData:%p fConf: %f\n", issrec_i(uiFrameIndex),
            pstObj->ID, issrec_i(pstObj->eObjType), issrec_i(pstObj->eClsType),
            static_cast<void *>(pstObj->stCatchYuv.pucImageData), static_cast<double>(pstObj->fConf));
}

// The capture image, rectangle and frame of the object.
void issrec_catch(uint32_t uiFrameIndex, const ST_DL_IMAGE *pstSrc, const ST_IVS_RECT &stRect, float fConf,
                  ST_REC_OBJ *pstObj)
{
    // The score is stored with the picture it belongs to, so that later frames are compared with
    // what is really kept.
    pstObj->fConf = fConf;
    // This copies the image descriptor with its pixel address, not the pixels. The frame's memory
    // has to stay valid for as long as the object refers to it.
    if (memcpy_s(&pstObj->stCatchYuv, sizeof(pstObj->stCatchYuv), pstSrc, sizeof(*pstSrc)) != 0)
        QV_LOGE("memcpy_s stCatchYuv error!\n");
    pstObj->stCatchRect = stRect;
    pstObj->uiCatchFrame = uiFrameIndex;
}

// Score of the key frame the selector picked; 0 for an index outside the list.
float issrec_best_conf(const ST_JFR_TRACK *pstTrack)
{
    // The index is signed and is checked at both ends before it is used.
    const int32_t iIdx = pstTrack->iBestFrame;
    if (iIdx < 0 || iIdx >= static_cast<int32_t>(sizeof(pstTrack->afFrameConf) / sizeof(float)))
        return 0.0f;
    return pstTrack->afFrameConf[iIdx];
}

// Insertion sort by QV_ISS_PedSortCropImg: stable and without allocation.
void issrec_sort_crops(ST_REC_CROP *pastCrop, uint32_t uiNum)
{
    for (uint32_t i = 1; i < uiNum; ++i) {
        const ST_REC_CROP stCur = pastCrop[i];
        uint32_t j = i;
        while (j > 0 && QV_ISS_PedSortCropImg(&stCur, &pastCrop[j - 1]) < 0) {
            pastCrop[j] = pastCrop[j - 1];
            --j;
        }
        pastCrop[j] = stCur;
    }
}

// One queued crop and the object's person slots before it changed them.
struct IssRecJob {
    ST_REC_OBJ *pstObj;
    // The crop count and all slots are saved, since adding a crop can change the count, a score
    // and the order.
    uint32_t uiCropNum;
    ST_REC_CROP astSaved[QV_IPC_REC_PED_CROP_NUM];
};

} // namespace

void QvIssTransRect(const ST_JFR_CORNERS *pstSrc, ST_IVS_RECT *pstDst)
{
    if (pstSrc == nullptr) {
        QV_LOGE("pSrcRect is NULL!\n");
        return;
    }
    if (pstDst == nullptr) {
        QV_LOGE("pDstRect is NULL!\n");
        return;
    }
    pstDst->x = pstSrc->x1;
    pstDst->y = pstSrc->y1;
    // Both corners count as part of the box: x1 0 and x2 99 give a width of 100. The sum is made
    // in 64 bits and then limited to the 16-bit field.
    pstDst->w = issrec_sat16(static_cast<int64_t>(pstSrc->x2) + 1 - pstSrc->x1);
    pstDst->h = issrec_sat16(static_cast<int64_t>(pstSrc->y2) + 1 - pstSrc->y1);
}

// Keeps the pictures an object will be reported with. A vehicle keeps its first key frame as the
// capture and replaces a separate key picture whenever a snapshot is ready; other objects keep the
// one picture with the highest score.
void QV_ISS_UpdateKeyImage(uint32_t uiFrameIndex, const ST_DL_IMAGE *pstSrc, const ST_JFR_TRACK *pstTrack,
                           ST_REC_OBJ *pstObj, const QV_IPC_HANDLE *pstChn)
{
    if (pstSrc == nullptr || pstTrack == nullptr || pstObj == nullptr || pstChn == nullptr) {
        QV_LOGE("QV_ISS_UpdateKeyImage param is null\n");
        return;
    }
    const uint32_t enType = pstTrack->enTrackType;
    const int32_t iID = static_cast<int32_t>(pstTrack->iTrackID);
    const float fKeyConf = static_cast<float>(pstTrack->dKeyConf);
    // Asked first, so that with DetMoto set a non-motor is handled as a vehicle.
    if (issrec_is_vehicle(pstChn, enType)) {
        if (pstTrack->bLprKey != 1)
            return;
        const ST_IVS_RECT stRect = issrec_source_rect(pstChn, pstTrack);
        // An ID of -1 marks an object that has no picture yet. Later vehicle key frames leave this
        // first capture alone.
        if (pstObj->ID == -1) {
            pstObj->ID = iID;
            issrec_catch(uiFrameIndex, pstSrc, stRect, fKeyConf, pstObj);
            pstObj->eClsType = enType;
            pstObj->eObjType = QV_IPC_OBJ_VEHICLE;
        }
        // There is no score comparison: each ready frame replaces the key picture, its rectangle
        // and its frame number together.
        if (pstTrack->bLprReady != 0) {
            pstObj->fSnapConf = fKeyConf;
            if (memcpy_s(&pstObj->stKeyYuv, sizeof(pstObj->stKeyYuv), pstSrc, sizeof(*pstSrc)) != 0)
                QV_LOGE("memcpy_s stKeyYuv error!\n");
            pstObj->stKeyRect = stRect;
            pstObj->eClsType = enType;
            pstObj->uiKeyFrame = uiFrameIndex;
            pstObj->eObjType = QV_IPC_OBJ_VEHICLE;
        }
        issrec_log_key(uiFrameIndex, pstObj);
        return;
    }

    if (pstTrack->bVtrKey != 1)
        return;
    if (pstObj->ID == -1)
        pstObj->ID = iID;
    const uint32_t eObjType = issrec_is_nmv(enType) ? QV_IPC_OBJ_NONMOTOR : QV_IPC_OBJ_PERSON;
    // Once a plate was read for a non-motor, the capture stays with the frame of that plate. Only
    // MotoLprUpdate can then replace it, together with the plate.
    const bool bMotoPlate = pstObj->eObjType == QV_IPC_OBJ_NONMOTOR && pstObj->uiMotoLprNum > 0;
    // The new score has to be strictly higher, so with 0.60 stored and 0.60 offered the older
    // picture stays.
    if (bMotoPlate || !(pstObj->fConf < fKeyConf))
        return;
    issrec_catch(uiFrameIndex, pstSrc, issrec_source_rect(pstChn, pstTrack), fKeyConf, pstObj);
    // The type changes together with the picture, so the class always describes the capture that
    // is kept.
    pstObj->eObjType = eObjType;
    pstObj->eClsType = enType;
    if (enType == QV_DET_CLASS_NONMOTOR)
        QvIssTransRect(&pstTrack->stRiderRect, &pstObj->stRiderRect);
    issrec_log_key(uiFrameIndex, pstObj);
}

// Reads the plate of a motorcycle or other non-motor on key frames and keeps the best result with
// its frame. The real object is changed only when the new plate beats the stored one.
void MotoLprUpdate(uint32_t uiFrameIndex, const ST_DL_IMAGE *pstSrc, const ST_JFR_TRACK *pstTrack,
                   ST_REC_OBJ *pstObj, QV_IPC_HANDLE *pstChn)
{
    if (pstSrc == nullptr || pstTrack == nullptr || pstObj == nullptr || pstChn == nullptr ||
        pstChn->pRecHandle == nullptr) {
        QV_LOGE("MotoLprUpdate param is null\n");
        return;
    }
    QV_REC_HANDLE *pstRec = pstChn->pRecHandle;
    const ST_IPC_REC_COMMON &stCom = pstRec->stCom;
    // With reading switched off the count is cleared; otherwise QV_ISS_UpdateKeyImage would go on
    // holding the capture for an old plate.
    if (stCom.bMotoLpr == 0 || (stCom.enableFlag & kIssRecMotoLprBit) == 0) {
        pstObj->uiMotoLprNum = 0;
        return;
    }
    const uint32_t enType = pstTrack->enTrackType;
    const float fKeyConf = static_cast<float>(pstTrack->dKeyConf);
    // These checks come before the reader runs, so a frame that is no key frame or is not better
    // than the capture costs no recognition.
    if (!issrec_is_nmv(enType) || pstTrack->bVtrKey != 1 || !(fKeyConf > pstObj->fConf))
        return;

    // The reader searches the probe's key rectangle: the track's box.
    const ST_IVS_RECT stRect = issrec_source_rect(pstChn, pstTrack);
    // A temporary object carries the search area to the reader, so the stored key rectangle and
    // results stay as they are if nothing better is found.
    ST_REC_OBJ stProbe;
    (void)memset_s(&stProbe, sizeof(stProbe), 0, sizeof(stProbe));
    stProbe.ID = static_cast<int32_t>(pstTrack->iTrackID);
    stProbe.stKeyRect = stRect;
    ST_LPR_RESULT astLpr[QV_IPC_LPR_SLOT_NUM];
    uint32_t uiNum = 0;
    const uint32_t ret = QV_IPC_LprProcess(pstRec, pstSrc, &stProbe, astLpr, &uiNum, 0, 1);
    if (ret != 0) {
        QV_LOGE("Ch_Type:%d,C:%d,F:%d,QV_IPC_LprProcess error %d\n", issrec_i(pstChn->enChannelType),
                issrec_i(pstChn->uiChnIndex), issrec_i(uiFrameIndex), issrec_i(ret));
        return;
    }
    uiNum = std::min<uint32_t>(uiNum, QV_IPC_LPR_SLOT_NUM);
    int32_t iBest = -1;
    int32_t iBestConf = 0;
    for (uint32_t i = 0; i < uiNum; ++i) {
        if (astLpr[i].bValid == 0)
            continue;
        // Compared in whole percent: 0.871 and 0.876 both become 87, and the earlier result keeps
        // the lead.
        const int32_t c = static_cast<int32_t>(astLpr[i].avgConf * 100.0f);
        // The negative index lets the first valid result in even with a confidence of 0.
        if (iBest < 0 || c > iBestConf) {
            iBest = static_cast<int32_t>(i);
            iBestConf = c;
        }
    }
    if (iBest < 0 || iBestConf <= pstObj->iMotoLprConf)
        return;
    // A count above 0 is what makes QV_ISS_UpdateKeyImage hold this capture. It is the number of
    // results returned, including those marked invalid.
    pstObj->uiMotoLprNum = uiNum;
    pstObj->iMotoLprConf = iBestConf;
    if (memcpy_s(&pstObj->stBestLpr, sizeof(pstObj->stBestLpr), &astLpr[iBest], sizeof(astLpr[iBest])) != 0)
        QV_LOGE("memcpy_s stBestLpr error!\n");
    // The capture is replaced with the plate, so both come from the same frame. It also raises the
    // stored score to this frame's, and the key-picture update that follows finds nothing better.
    issrec_catch(uiFrameIndex, pstSrc, stRect, fKeyConf, pstObj);
    pstObj->eObjType = QV_IPC_OBJ_NONMOTOR;
    pstObj->eClsType = enType;
    if (enType == QV_DET_CLASS_NONMOTOR)
        QvIssTransRect(&pstTrack->stRiderRect, &pstObj->stRiderRect);
}

int32_t QV_ISS_PedSortCropImg(const void *a, const void *b)
{
    // Person crop slots are ordered as the vehicle-type crops are.
    return QV_IPC_VtrSortCropImg(a, b);
}

// Collects person crops for the later vote. The first loop picks a slot for each suitable track
// and queues a scaling job; the second runs the jobs in batches and restores the slots if a batch
// fails.
uint32_t QV_ISS_QaPedUpdate(QV_REC_HANDLE *pstRec, const ST_DL_IMAGE *pstSrc, const ST_JFR_TRACK *pastTracks,
                            uint32_t uiNum, int32_t iSrcWidth, int32_t iSrcHeight)
{
    if (pstRec == nullptr || pstSrc == nullptr || (pastTracks == nullptr && uiNum != 0)) {
        QV_LOGE("QV_ISS_QaPedUpdate param is null\n");
        return QV_ERR_NULL_PTR;
    }
    const int32_t iMotW = pstRec->stCom.iMotWidth;
    const int32_t iMotH = pstRec->stCom.iMotHeight;
    // Both values are divisors in the conversion to source pixels below.
    if (iMotW == 0 || iMotH == 0) {
        QV_LOGE("pRec->iMotWidth:%d, pRec->iMotHeight:%d\n", iMotW, iMotH);
        return QV_IPC_ERR_REC_SIZE;
    }
    if (uiNum == 0)
        return 0;

    IssRecJob astJob[kIssRecMaxJob];
    ST_DL_IMAGE astSrcImg[kIssRecMaxJob];
    ST_DL_IMAGE astDstImg[kIssRecMaxJob];
    ST_IVS_RECT astRect[kIssRecMaxJob];
    uint32_t uiJob = 0;
    const ST_JFR_SIZE stSize = {iSrcWidth, iSrcHeight};
    const uint32_t uiCount = std::min<uint32_t>(uiNum, QV_JFR_MAX_TRACK);
    for (uint32_t t = 0; t < uiCount && uiJob < kIssRecMaxJob; ++t) {
        const ST_JFR_TRACK &stTrack = pastTracks[t];
        const uint32_t enType = stTrack.enTrackType;
        // Non-motors are included here, although QV_ISS_PedOutputResult reports only tracks that
        // end as a person or a rider.
        if (enType != QV_DET_CLASS_NONMOTOR && enType != QV_DET_CLASS_RIDER && enType != QV_DET_CLASS_PERSON)
            continue;
        // Only key frames of live tracks give a crop.
        if (stTrack.bVtrKey != 1 || stTrack.bEnd != 0)
            continue;
        const int32_t iID = static_cast<int32_t>(stTrack.iTrackID);
        ST_REC_OBJ *pstObj = QV_IPC_RecFindObj(pstRec, iID, 0);
        if (pstObj == nullptr) {
            QV_LOGE("Rec_ISS QV_IPC_RecFindObj ID:%d error\n", iID);
            continue;
        }
        const ST_JFR_CORNERS &c = stTrack.stTrackRect;
        ST_IVS_RECT stRect;
        // The product is made in 64 bits before the division: x1 100 with a tracking width of 1000
        // and a source width of 2000 gives 200.
        stRect.x = issrec_sat16(static_cast<int64_t>(c.x1) * iSrcWidth / iMotW);
        stRect.y = issrec_sat16(static_cast<int64_t>(c.y1) * iSrcHeight / iMotH);
        stRect.w = issrec_sat16(static_cast<int64_t>(c.x2 - c.x1) * iSrcWidth / iMotW);
        stRect.h = issrec_sat16(static_cast<int64_t>(c.y2 - c.y1) * iSrcHeight / iMotH);
        if (stRect.w <= 0 || stRect.h <= 0)
            continue;
        QV_IPC_RectRestrict(stSize, &stRect);
        // A box at or past the right or bottom edge keeps no pixels; the
        // scaler would refuse the whole batch for it.
        if (stRect.w <= 0 || stRect.h <= 0)
            continue;

        IssRecJob &stJob = astJob[uiJob];
        stJob.pstObj = pstObj;
        // Saved before anything below changes the object, so that a failed batch can restore it
        // exactly.
        stJob.uiCropNum = pstObj->uiPedCropNum;
        for (uint32_t k = 0; k < QV_IPC_REC_PED_CROP_NUM; ++k)
            stJob.astSaved[k] = pstObj->astPedCrop[k];

        const uint32_t uiHeld = std::min<uint32_t>(pstObj->uiPedCropNum, QV_IPC_REC_PED_CROP_NUM);
        // A free slot is used first. When all are taken, the last one in sort order is
        // overwritten, without comparing its score with the new one.
        ST_REC_CROP *pstSlot = uiHeld < QV_IPC_REC_PED_CROP_NUM
                                   ? &pstObj->astPedCrop[uiHeld]
                                   : &pstObj->astPedCrop[QV_IPC_REC_PED_CROP_NUM - 1];
        if (uiHeld < QV_IPC_REC_PED_CROP_NUM)
            pstObj->uiPedCropNum = uiHeld + 1;
        pstSlot->fScore = issrec_best_conf(&stTrack);
        // The job gets its own copy of the slot's descriptor. The sort below can then move the
        // slot, and the scaler still writes to the right pixels.
        if (memcpy_s(&astDstImg[uiJob], sizeof(astDstImg[uiJob]), &pstSlot->stImg, sizeof(pstSlot->stImg)) !=
            0)
            QV_LOGE("memcpy_s astDstImg error!\n");
        if (memcpy_s(&astSrcImg[uiJob], sizeof(astSrcImg[uiJob]), pstSrc, sizeof(*pstSrc)) != 0)
            QV_LOGE("memcpy_s astSrcImg error!\n");
        astRect[uiJob] = stRect;
        QV_LOGD("ID:%d rec[%dx%d %dx%d]\n", iID, stRect.x, stRect.y, stRect.w, stRect.h);
        // Sorted before the pixels exist, which works because a slot's score and its pixel address
        // move together.
        issrec_sort_crops(pstObj->astPedCrop, pstObj->uiPedCropNum);
        ++uiJob;
    }

    // The scaler takes at most 64 jobs in a call: 100 jobs run as 64 and then 36.
    for (uint32_t uiStart = 0; uiStart < uiJob; uiStart += kIssRecBatch) {
        const uint32_t uiBatch = std::min<uint32_t>(uiJob - uiStart, kIssRecBatch);
        const uint32_t ret = QV_RSZ_RoiResize(&astSrcImg[uiStart], &astRect[uiStart], &astDstImg[uiStart],
                                              static_cast<int32_t>(uiBatch));
        if (ret != 0) {
            QV_LOGE("QV_RSZ_RoiResize error: 0x%x\n", ret);
            // The batch wrote nothing and later ones did not run: their
            // objects get their slots back, the latest job first so that an
            // object's oldest saved state wins.
            for (uint32_t k = uiJob; k-- > uiStart;) {
                IssRecJob &stJob = astJob[k];
                stJob.pstObj->uiPedCropNum = stJob.uiCropNum;
                for (uint32_t n = 0; n < QV_IPC_REC_PED_CROP_NUM; ++n)
                    stJob.pstObj->astPedCrop[n] = stJob.astSaved[n];
            }
            // Batches that ran before the failed one keep their crops.
            return ret;
        }
    }
    // Goes back from the shared handle to the full context, which works because the handle is its
    // first member. The whole crop block is flushed once, after all batches.
    const ST_IPC_REC_CROP_BUF &stBuf = reinterpret_cast<ST_ISS_REC_CTX *>(pstRec)->stPedCropBuf;
    if (stBuf.pVirAddr != nullptr)
        QV_KERA_FlushCache(stBuf.u64PhyAddr, stBuf.pVirAddr, stBuf.uiSize,
                           static_cast<uint32_t>(pstRec->stCom.iServiceFd));
    return 0;
}

// Lets the stored crops vote on whether an ended object really is a person. A failed vote only
// clears bEnd. If there are no crops, no quality channel or an error from it, the object is left
// as it was.
void QV_ISS_QaPedFilter(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, ST_REC_OBJ *pstObj,
                        ST_IPC_RESULT_OBJ *pstResultObj)
{
    if (pstChn == nullptr || pstObj == nullptr || pstResultObj == nullptr) {
        QV_LOGE("pstChn, pstObj or pstResultObj is null\n");
        return;
    }
    // The stored crops are packed from the first slot, so the count alone bounds the loops.
    const uint32_t n = std::min<uint32_t>(pstObj->uiPedCropNum, QV_IPC_REC_PED_CROP_NUM);
    if (n == 0 || pstChn->pQaHandle == nullptr)
        return;
    ST_DL_IMAGE astCrop[QV_IPC_REC_PED_CROP_NUM];
    for (uint32_t i = 0; i < n; ++i)
        astCrop[i] = pstObj->astPedCrop[i].stImg;
    ST_QA_RESULT stRes;
    (void)memset_s(&stRes, sizeof(stRes), 0, sizeof(stRes));
    const uint32_t ret = QV_IPC_QaIsPedProc(pstChn->pQaHandle, uiFrameIndex, astCrop, n, &stRes);
    if (ret != 0) {
        QV_LOGE("Rec_ISS C:%d,F:%d,QV_QA_Process PED Err %d\n", issrec_i(pstChn->uiChnIndex),
                issrec_i(uiFrameIndex), issrec_i(ret));
        return;
    }
    const ST_ALG_XML_CFG *pstCfg = QV_IPC_AlgCfg(pstChn);
    const float fTh = pstCfg->PedThreshold;
    uint32_t c = 0;
    bool bInverted = false;
    for (uint32_t i = 0; i < n; ++i) {
        const float *isPed = stRes.astPed[i].isPed;
        if (isPed[0] > fTh)
            ++c;
        // One crop whose second score is higher than its first is enough to reject the object,
        // whatever the vote says.
        if (isPed[0] < isPed[1])
            bInverted = true;
    }
    bool bPass = true;
    // Mode 1 wants more than half of the crops above the threshold: with 3 crops n / 2 is 1, so 2
    // are needed, and with 2 crops both are. Mode 2 wants all of them.
    if (pstCfg->HumanFalseDetectionSwitch == 1)
        bPass = c > n / 2;
    else if (pstCfg->HumanFalseDetectionSwitch == 2)
        bPass = c == n;
    if (bPass && bInverted)
        bPass = false;
    if (!bPass)
        pstResultObj->bEnd = 0;
}

// Writes the persons whose tracks ended in this frame into the result and gives their stored
// objects back.
void QV_ISS_PedOutputResult(QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec, ST_IPC_RESULT *pstOutResult)
{
    if (pstChn == nullptr || pstMot2Rec == nullptr || pstOutResult == nullptr ||
        pstChn->pRecHandle == nullptr) {
        QV_LOGE("QV_ISS_PedOutputResult param is null\n");
        return;
    }
    QV_REC_HANDLE *pstRec = pstChn->pRecHandle;
    const uint32_t uiFrame = pstMot2Rec->uiFrameIndex;
    const int32_t C = issrec_i(pstChn->uiChnIndex);
    const int32_t F = issrec_i(uiFrame);
    // The vote runs under the same condition under which rec_work collects the crops.
    const bool bVote =
        pstChn->enChannelType == kIssRecChnIss && QV_IPC_AlgCfg(pstChn)->HumanFalseDetectionSwitch != 0;
    const uint32_t uiNum = std::min<uint32_t>(pstMot2Rec->uiTrackNum, QV_JFR_MAX_TRACK);
    for (uint32_t i = 0; i < uiNum; ++i) {
        const ST_JFR_TRACK &stTrack = pstMot2Rec->satTrackingList[i];
        const uint32_t enType = stTrack.enTrackType;
        if (stTrack.bEnd != 1 || (enType != QV_DET_CLASS_RIDER && enType != QV_DET_CLASS_PERSON))
            continue;
        const int32_t iID = static_cast<int32_t>(stTrack.iTrackID);
        ST_REC_OBJ *pstObj = QV_IPC_RecFindObj(pstRec, iID, 0);
        // An ID of -1 means that no key picture was ever stored, so there is nothing to report.
        if (pstObj == nullptr || pstObj->ID == -1) {
            QV_LOGE("Rec_ISS C:%d,F:%d,QV_IPC_RecFindObj ID:%d Err,%p\n", C, F, iID,
                    static_cast<void *>(pstObj));
            continue;
        }
        // The record holds 30 objects; a person beyond them is dropped.
        if (pstOutResult->ObjNum >= QV_IPC_RESULT_MAX_OBJ) {
            QV_LOGE("Rec_ISS C:%d,F:%d,ID:%d ObjNum:%d full, ped dropped\n", C, F, iID,
                    issrec_i(pstOutResult->ObjNum));
            // The object is released even though it is not reported, because its track has ended
            // and the slot would otherwise stay occupied.
            QV_IPC_RecReleaseObj(pstRec, pstObj);
            continue;
        }
        // The stored rectangle comes from scaled tracker corners and can reach past the picture,
        // so it is limited to the source before it is copied out.
        QV_IPC_ObjRectRestrict(&pstObj->stCatchRect, pstChn->iSrcWidth, pstChn->iSrcHeight);
        ST_IPC_RESULT_OBJ *pstOut = &pstOutResult->astObj[pstOutResult->ObjNum];
        ST_IPC_RESULT_PED &stPed = pstOut->unAttr.stPed;
        pstOut->iTrackID = iID;
        int rc = memcpy_s(&pstOut->stSnapShot, sizeof(pstOut->stSnapShot), &pstObj->stCatchYuv,
                          sizeof(pstObj->stCatchYuv));
        if (rc != 0)
            QV_LOGE("memcpy_s stSnapShot error %d\n", rc);
        rc = memcpy_s(&stPed.stPedRect, sizeof(stPed.stPedRect), &pstObj->stCatchRect,
                      sizeof(pstObj->stCatchRect));
        if (rc != 0)
            QV_LOGE("memcpy_s stPedRect error %d\n", rc);
        stPed.bPedValid = 1;
        stPed.bCyclist = 0;
        pstOut->ObjType = QV_IPC_OBJ_PERSON;
        // The person ends only if class and vote agree: a person without the rider vote, or a
        // rider with it. Otherwise the object is finished but has bEnd 0.
        const bool bEnd = (enType == QV_DET_CLASS_PERSON && stTrack.bRiderVote == 0) ||
                          (enType == QV_DET_CLASS_RIDER && stTrack.bRiderVote != 0);
        pstOut->bEnd = bEnd ? 1 : 0;
        pstOut->bFinish = 1;
        // The vote can only take bEnd away, so an object that has already lost it is not judged.
        // It must run before the release below, as it reads the object's crops.
        if (bVote && pstOut->bEnd == 1)
            QV_ISS_QaPedFilter(pstChn, uiFrame, pstObj, pstOut);
        // The entry counts only once it is complete, and the stored object is released only after
        // everything has been copied from it.
        ++pstOutResult->ObjNum;
        QV_IPC_RecReleaseObj(pstRec, pstObj);
    }
}
