// Channel creation and deletion.
#include "qv_ipc_chn.h"

#include "guardc.h"
#include "qv_ipc_ability.h"
#include "qv_ivs_log.h"

namespace
{

// Creates a channel, keeps its record and slot, and deletes it again. IQV_IPC_Create checks the
// parameter and gets the ability record before it claims a slot, then allocates the record, fills
// it, copies the stage functions and creates the stages through them; a failure after the claim
// undoes what has been taken so far. IQV_IPC_Delete deletes the stages through the same functions
// before channel_free drops locks, slot and record. The last functions share the algorithm
// configuration: QV_IPC_AlgCfgPublish replaces the channel's record under three ring mutexes, and
// a stage thread that called QV_IPC_AlgCfgTake reads its own copy.
const int32_t QV_IPC_MAX_TRACK = 30;
const int32_t QV_IPC_MAX_TRACK_HS = 100;
const uint32_t QV_IPC_CHN_HS = 17;
const uint32_t QV_IPC_CHN_ISS = 1;
const uint32_t QV_IPC_CHN_IQA = 13;

// Stages in the order they are created.
enum { STAGE_MEM, STAGE_DFX, STAGE_DET, STAGE_QA, STAGE_MOT, STAGE_REC };

// Channel types that may be created without a result callback; for the others
// QV_JFR_CheckCreatePara refuses a null pFun.
bool callback_optional(uint32_t chType)
{
    return chType == 7 || chType == 12 || chType == 13 || chType == 15 || chType == 17;
}

// A function pointer does not convert to void * by itself, and %p needs a void *, hence the cast
// for the log line.
void *fxn_ptr(QV_IPC_RESULT_FXN fxn)
{
    return reinterpret_cast<void *>(fxn);
}

// Has to run after the record is zeroed, since clearing it later would wipe initialised locks, and
// before stages_create, whose stages may use them.
void ring_locks_init(QV_IPC_HANDLE *pstChn)
{
    pthread_cond_init(&pstChn->stDet2MotCond, nullptr);
    pthread_mutex_init(&pstChn->stDet2MotLock, nullptr);
    pthread_cond_init(&pstChn->stMot2RecCond, nullptr);
    pthread_mutex_init(&pstChn->stMot2RecLock, nullptr);
    pthread_cond_init(&pstChn->stDet2QaCond, nullptr);
    pthread_mutex_init(&pstChn->stDet2QaLock, nullptr);
}

// Destroying a lock that a thread still uses is undefined, so the stages must be deleted, or never
// created, before this runs.
void ring_locks_destroy(QV_IPC_HANDLE *pstChn)
{
    pthread_cond_destroy(&pstChn->stDet2MotCond);
    pthread_mutex_destroy(&pstChn->stDet2MotLock);
    pthread_cond_destroy(&pstChn->stMot2RecCond);
    pthread_mutex_destroy(&pstChn->stMot2RecLock);
    pthread_cond_destroy(&pstChn->stDet2QaCond);
    pthread_mutex_destroy(&pstChn->stDet2QaLock);
}

// First free slot, reserved; -1 when all are taken.
int32_t slot_claim(QV_IPC_GLOBAL_HANDLE *pstGlobal)
{
    // Search and reservation happen under stSlotLock, so two creating threads cannot pick the same
    // slot. QV_IPC_SLOT_RESERVED keeps it taken while there is no record yet; IQV_IPC_Create then
    // stores the record's address over it, or slot_free puts 0 back.
    int32_t idx = -1;
    pthread_mutex_lock(&pstGlobal->stSlotLock);
    for (int32_t i = 0; i < QV_IPC_MAX_CHANNEL; ++i) {
        // Slots are given back without the lock; this acquire load pairs with the release store in
        // slot_free, so the former owner's writes are visible before the slot is used again.
        if (pstGlobal->auiSlot[i].load(std::memory_order_acquire) == 0) {
            pstGlobal->auiSlot[i].store(QV_IPC_SLOT_RESERVED, std::memory_order_relaxed);
            idx = i;
            break;
        }
    }
    pthread_mutex_unlock(&pstGlobal->stSlotLock);
    return idx;
}

void slot_free(QV_IPC_GLOBAL_HANDLE *pstGlobal, uint32_t idx)
{
    pstGlobal->auiSlot[idx].store(0, std::memory_order_release);
}

// Undoes the allocation: locks, slot, record, the caller's pointer.
void channel_free(QV_IPC_HANDLE *pstChn, void **ppHandle)
{
    // The order matters: the global handle and the slot index are read from the record, so QV_FREE
    // comes after both uses. Clearing the caller's pointer makes a second IQV_IPC_Delete through
    // it return IQV_IPC_ERR_NULL.
    ring_locks_destroy(pstChn);
    slot_free(pstChn->pstGlobalHandle, pstChn->uiChnIndex);
    QV_FREE(pstChn);
    *ppHandle = nullptr;
}

uint32_t mot_create(QV_IPC_HANDLE *pstChn, const char *pcModePath)
{
    // The thresholds start as zeros and the getter's return code is dropped, so a field it leaves
    // alone reaches pfnCreate as 0.
    ST_MOT_THRESHOLD stThresh = {};
    (void)pstChn->stChannelMotFxnlist.pfnGetThresh(&stThresh);
    return pstChn->stChannelMotFxnlist.pfnCreate(pstChn, &stThresh, pcModePath);
}

uint32_t stage_create(QV_IPC_HANDLE *pstChn, int32_t stage)
{
    const char *path = pstChn->pcModePath;
    // Whatever is not one of the first five stages goes to the Rec create, so a new stage needs
    // its own case here, in stage_log_failure and in stage_unwind.
    switch (stage) {
    case STAGE_MEM:
        return pstChn->stChannelMemCreateFxn(pstChn);
    case STAGE_DFX:
        return pstChn->stChannelDfxFxnlist.pfnCreate(pstChn);
    case STAGE_DET:
        return pstChn->stChannelDetFxnlist.pfnCreate(pstChn, path);
    case STAGE_QA:
        return pstChn->stChannelQaFxnlist.pfnCreate(pstChn, path);
    case STAGE_MOT:
        return mot_create(pstChn, path);
    default:
        return pstChn->stChannelRecFxnlist.pfnCreate(pstChn, path);
    }
}

void stage_log_failure(const QV_IPC_HANDLE *pstChn, int32_t stage, uint32_t ret)
{
    const int32_t t = static_cast<int32_t>(pstChn->enChannelType);
    const int32_t c = static_cast<int32_t>(pstChn->uiChnIndex);
    const int32_t r = static_cast<int32_t>(ret);
    switch (stage) {
    case STAGE_MEM:
        QV_LOGE("Ch_Type:%d,C:%d,QV_JFR_Mem_Create Failed, ret=%d", t, c, r);
        break;
    case STAGE_DFX:
        QV_LOGE("Ch_Type:%d,C:%d,QV_JFR_Dfx_Create Failed, ret=%d", t, c, r);
        break;
    case STAGE_DET:
        QV_LOGE("Ch_Type:%d,C:%d,QV_JFR_Det_Create Failed, ret=%d", t, c, r);
        break;
    case STAGE_QA:
        QV_LOGE("Ch_Type:%d,C:%d,QV_JFR_Qa_Create Failed, ret=%d", t, c, r);
        break;
    case STAGE_MOT:
        QV_LOGE("Ch_Type:%d,C:%d,QV_JFR_Mot_Create Failed, ret=%d", t, c, r);
        break;
    default:
        QV_LOGE("Ch_Type:%d,C:%d,QV_JFR_Rec_Create Failed, ret=%d", t, c, r);
        break;
    }
}

// Deletes the failed stage itself and every earlier one, newest first.
void stage_unwind(QV_IPC_HANDLE *pstChn, int32_t failed)
{
    // The failed stage is deleted too because its create may have stopped halfway, so each delete
    // has to cope with a partly built stage. If STAGE_QA fails, the calls are QA, DET, DFX and
    // then the memory release.
    for (int32_t stage = failed; stage >= STAGE_MEM; --stage) {
        switch (stage) {
        case STAGE_REC:
            pstChn->stChannelRecFxnlist.pfnDelete(pstChn);
            break;
        case STAGE_MOT:
            pstChn->stChannelMotFxnlist.pfnDelete(pstChn);
            break;
        case STAGE_QA:
            pstChn->stChannelQaFxnlist.pfnDelete(pstChn);
            break;
        case STAGE_DET:
            pstChn->stChannelDetFxnlist.pfnDelete(pstChn);
            break;
        case STAGE_DFX:
            (void)pstChn->stChannelDfxFxnlist.pfnDelete(pstChn);
            break;
        default:
            (void)pstChn->stChannelMemReleaseFxn(pstChn);
            break;
        }
    }
}

// 0 when every stage was created; else the failing stage's code, after the
// unwind.
uint32_t stages_create(QV_IPC_HANDLE *pstChn)
{
    // The enum values are the creation order, so moving an entry in the enum also moves its create
    // and its unwind.
    for (int32_t stage = STAGE_MEM; stage <= STAGE_REC; ++stage) {
        uint32_t ret = stage_create(pstChn, stage);
        if (ret != 0) {
            stage_log_failure(pstChn, stage, ret);
            stage_unwind(pstChn, stage);
            return ret;
        }
    }
    return 0;
}

} // namespace

// The order of the checks decides which code the caller gets. The null tests must stay in front,
// because the later checks read the structure.
uint32_t QV_JFR_CheckCreatePara(const ST_IPC_CREATE_PARAM *pstParam, QV_IPC_RESULT_FXN pFun)
{
    if (pstParam == nullptr) {
        QV_LOGE("Input para err:(pstCreateParm=%p)", static_cast<const void *>(pstParam));
        return IQV_IPC_ERR_NULL;
    }
    if (pstParam->pcModePath == nullptr) {
        QV_LOGE("Input para err:(pcModePath=%p)", static_cast<const void *>(pstParam->pcModePath));
        return IQV_IPC_ERR_NULL;
    }
    const uint32_t chType = pstParam->enChannelType;
    // This bound also keeps the type usable as an index into g_astIpcCtrlRule.
    if (chType >= IQV_IPC_CHANNEL_TYPE_NUM) {
        QV_LOGE("Input para err:( enChannelType:%d)", static_cast<int32_t>(chType));
        return IQV_IPC_ERR_CHN_TYPE;
    }
    if (pFun == nullptr && !callback_optional(chType)) {
        QV_LOGE("Input para err:(pFun=%p)", fxn_ptr(pFun));
        return IQV_IPC_ERR_NULL;
    }
    // Only type 1 has these two flags held to 0 or 1; for the other types their values are not
    // looked at here.
    if (chType == QV_IPC_CHN_ISS && (pstParam->bVwdFaceFlag > 1 || pstParam->bVwdMfrFlag > 1)) {
        QV_LOGE("Input para err:(VwdFaceFlag=%d,VwdMfrFlag=%d)", static_cast<int32_t>(pstParam->bVwdFaceFlag),
                static_cast<int32_t>(pstParam->bVwdMfrFlag));
        return IQV_IPC_ERR_CONFIG;
    }
    // The two switches exclude each other; one alone, or neither, is accepted.
    if (pstParam->glbLPREnable != 0 && pstParam->glbFullLPREnable != 0) {
        QV_LOGE("Input para err:(glbLPREnable=%d,glbFullLPREnable=%d)",
                static_cast<int32_t>(pstParam->glbLPREnable),
                static_cast<int32_t>(pstParam->glbFullLPREnable));
        return IQV_IPC_ERR_CONFIG;
    }
    // Both ends are allowed: type 17 takes 0 to 100, the rest 0 to 30. A 0 is not a limit of zero
    // but asks for the ability's own limit, see QV_IPC_SetAbility.
    const int32_t maxTrack = chType == QV_IPC_CHN_HS ? QV_IPC_MAX_TRACK_HS : QV_IPC_MAX_TRACK;
    if (pstParam->iMaxTrackNum < 0 || pstParam->iMaxTrackNum > maxTrack) {
        QV_LOGE("Input para err:(iMaxTrackNum=%d), channel %d", pstParam->iMaxTrackNum,
                static_cast<int32_t>(chType));
        return IQV_IPC_ERR_CONFIG;
    }
    return 0;
}

// Expects a zeroed record whose pstGlobalHandle is already set, because the service descriptor is
// fetched through it. pcModePath is kept as a pointer, not copied, so the caller's string must
// live as long as anything reads it from the channel.
void QV_IPC_SetAbility(QV_IPC_HANDLE *pstChn, const ST_IPC_CREATE_PARAM *pstParam,
                       const ST_IPC_ABILITY *pstAbility)
{
    pstChn->iSrcWidth = pstParam->iWidth;
    pstChn->iSrcHeight = pstParam->iHeight;
    pstChn->iDetWidth = pstAbility->iDetWidth;
    pstChn->iDetHeight = pstAbility->iDetHeight;
    pstChn->enChannelType = pstParam->enChannelType;
    pstChn->enableFlag = pstAbility->enableFlag;
    pstChn->ModelType = pstParam->ModelType;
    pstChn->pFun = pstParam->pFun;
    pstChn->pcModePath = pstParam->pcModePath;
    pstChn->DetBufNum = pstAbility->DetBufNum;
    pstChn->Det2MotNum = pstAbility->Det2MotNum;
    pstChn->Det2QaNum = pstAbility->Det2QaNum;
    pstChn->SpareNum = pstAbility->SpareNum;
    pstChn->Mot2RecNum = pstAbility->Mot2RecNum;
    // Kept twice because QV_IPC_SetAlgDetCfg overwrites uiDetCycle and returns to the default when
    // the text gives a cycle of 0.
    pstChn->uiDetCycleDefault = pstAbility->uiDetCycle;
    pstChn->uiDetCycle = pstAbility->uiDetCycle;
    pstChn->uiFrameCnt = 0;
    pstChn->u64PrevFrameTime = 0;
    pstChn->iMotWidth = QV_IPC_MOT_WIDTH;
    pstChn->iMotHeight = QV_IPC_MOT_HEIGHT;
    pstChn->iServiceFd = QV_MDL_GetServiceFd(pstChn->pstGlobalHandle->pMdlHandle);
    pstChn->stArmMem.auiWord[0] = pstAbility->uiHeapSize;
    pstChn->stCmbMem.auiWord[0] = pstAbility->uiCmbSize;

    pstChn->iMotMaxTrackNumDefault = pstAbility->iMotMaxTrackNum;
    // The caller's limit counts only outside traditional mode. With iMaxTrackNum 20 the limit is
    // 20 there, while in traditional mode, or with 0, it is the ability's.
    if (pstParam->iMaxTrackNum != 0 && QV_IPC_IsTraditionalMode() == 0)
        pstChn->iMotMaxTrackNum = pstParam->iMaxTrackNum;
    else
        pstChn->iMotMaxTrackNum = pstAbility->iMotMaxTrackNum;

    // For type 13, reserve picks the mode: 0 sets the face flag, 1 the plate flag. Another value
    // is only logged; both flags stay 0 and the creation goes on.
    if (pstParam->enChannelType == QV_IPC_CHN_IQA) {
        pstChn->bIqaFaceMode = 0;
        pstChn->bIqaPlateMode = 0;
        if (pstParam->reserve == 0)
            pstChn->bIqaFaceMode = 1;
        else if (pstParam->reserve == 1)
            pstChn->bIqaPlateMode = 1;
        else
            QV_LOGE("input create param reserve error.%d.", static_cast<int32_t>(pstParam->reserve));
        QV_LOGE("iqa create face[0] plate[1] input mode:%d.", static_cast<int32_t>(pstParam->reserve));
    }
}

// The lists are copied by value, so the ability record on the stack of IQV_IPC_Create may go
// afterwards. stage_create and stage_unwind call these pointers without testing them, which is why
// a missing one is refused here, before any stage exists.
uint32_t QV_IPC_GetCallBack(QV_IPC_HANDLE *pstChn, const ST_IPC_ABILITY *pstAbility)
{
    pstChn->stChannelMemCreateFxn = pstAbility->stChannelMemCreateFxn;
    pstChn->stChannelMemReleaseFxn = pstAbility->stChannelMemReleaseFxn;
    pstChn->stChannelQaFxnlist = pstAbility->stChannelQaFxnlist;
    pstChn->stChannelMotFxnlist = pstAbility->stChannelMotFxnlist;
    pstChn->stChannelRecFxnlist = pstAbility->stChannelRecFxnlist;
    pstChn->stChannelDetFxnlist = pstAbility->stChannelDetFxnlist;
    pstChn->stChannelDfxFxnlist = pstAbility->stChannelDfxFxnlist;

    const ST_IPC_DET_FXNLIST &det = pstChn->stChannelDetFxnlist;
    const ST_IPC_MOT_FXNLIST &mot = pstChn->stChannelMotFxnlist;
    const ST_IPC_QA_FXNLIST &qa = pstChn->stChannelQaFxnlist;
    const ST_IPC_REC_FXNLIST &rec = pstChn->stChannelRecFxnlist;
    const ST_IPC_DFX_FXNLIST &dfx = pstChn->stChannelDfxFxnlist;
    if (pstChn->stChannelMemCreateFxn == nullptr) {
        QV_LOGE("stChannelMemCreateFxn is null");
        return IQV_IPC_ERR_NO_RESOURCE;
    }
    if (pstChn->stChannelMemReleaseFxn == nullptr) {
        QV_LOGE("stChannelMemReleaseFxn is null");
        return IQV_IPC_ERR_NO_RESOURCE;
    }
    if (det.pfnCreate == nullptr || det.pfnDelete == nullptr) {
        QV_LOGE("stChannelDetFxnlist is null");
        return IQV_IPC_ERR_NO_RESOURCE;
    }
    // pfnGetThresh is required as well, since mot_create calls it before pfnCreate.
    if (mot.pfnCreate == nullptr || mot.pfnGetThresh == nullptr || mot.pfnDelete == nullptr) {
        QV_LOGE("stChannelMotFxnlist is null");
        return IQV_IPC_ERR_NO_RESOURCE;
    }
    if (qa.pfnCreate == nullptr || qa.pfnDelete == nullptr) {
        QV_LOGE("stChannelQaFxnlist is null");
        return IQV_IPC_ERR_NO_RESOURCE;
    }
    if (rec.pfnCreate == nullptr || rec.pfnDelete == nullptr) {
        QV_LOGE("stChannelRecFxnlist is null");
        return IQV_IPC_ERR_NO_RESOURCE;
    }
    if (dfx.pfnCreate == nullptr || dfx.pfnDelete == nullptr) {
        QV_LOGE("stChannelDfxFxnlist is null");
        return IQV_IPC_ERR_NO_RESOURCE;
    }
    return 0;
}

extern "C" {

// Once the three pointer tests have passed, each failure leaves *ppHandle null, so the caller
// cannot keep a stale handle from an earlier channel.
QV_API uint32_t IQV_IPC_Create(void *pGlobalHandle, void **ppHandle, const ST_IPC_CREATE_PARAM *pstCreateParm)
{
    if (pGlobalHandle == nullptr) {
        QV_LOGE("IQV_IPC_Create pGlobalHandle is NULL.");
        return IQV_IPC_ERR_NULL;
    }
    if (pstCreateParm == nullptr) {
        QV_LOGE("IQV_IPC_Create pstCreateParm is NULL.");
        return IQV_IPC_ERR_NULL;
    }
    if (ppHandle == nullptr) {
        QV_LOGE("IQV_IPC_Create ppHandle is NULL.");
        return IQV_IPC_ERR_NULL;
    }
    *ppHandle = nullptr;
    QV_IPC_GLOBAL_HANDLE *pstGlobal = static_cast<QV_IPC_GLOBAL_HANDLE *>(pGlobalHandle);

    uint32_t ret = QV_JFR_CheckCreatePara(pstCreateParm, pstCreateParm->pFun);
    if (ret != 0) {
        QV_LOGE("Parm err in IQV_IPC_Create. ret[%d]", static_cast<int32_t>(ret));
        return ret;
    }
    // Fetched before a slot is claimed, so a failure can return without undoing anything.
    ST_IPC_ABILITY stAbility = {};
    ret = QV_IPC_GetAbility(&stAbility, pstCreateParm);
    if (ret != 0) {
        QV_LOGE("Parm err in QV_IPC_GetAbility. ret[%d]", static_cast<int32_t>(ret));
        return ret;
    }
    const uint32_t chType = pstCreateParm->enChannelType;
    QV_LOGI(
        "enChannelType:%d,iWidth:%d,iHeight:%d,ModelType:%d,enableFlag:0x%x,bVwdFaceFlag:%d,bVwdMfrFlag:%d",
        static_cast<int32_t>(chType), pstCreateParm->iWidth, pstCreateParm->iHeight,
        static_cast<int32_t>(pstCreateParm->ModelType), stAbility.enableFlag,
        static_cast<int32_t>(pstCreateParm->bVwdFaceFlag), static_cast<int32_t>(pstCreateParm->bVwdMfrFlag));

    const int32_t slot = slot_claim(pstGlobal);
    if (slot < 0) {
        QV_LOGE("Ch_Type:%d, %d, %s", static_cast<int32_t>(chType),
                static_cast<int32_t>(IQV_IPC_ERR_NO_RESOURCE), "No available channel to used!");
        return IQV_IPC_ERR_NO_RESOURCE;
    }
    const uint32_t idx = static_cast<uint32_t>(slot);
    QV_IPC_HANDLE *pstChn =
        static_cast<QV_IPC_HANDLE *>(QV_MALLOC(static_cast<uint32_t>(sizeof(QV_IPC_HANDLE))));
    if (pstChn == nullptr) {
        QV_LOGE("Ch_Type:%d,malloc err in IQV_IPC_Create", static_cast<int32_t>(chType));
        // Only the reservation exists at this point; channel_free cannot be used because it reads
        // the slot index from the record.
        slot_free(pstGlobal, idx);
        return IQV_IPC_ERR_MALLOC;
    }
    *ppHandle = pstChn;
    pstGlobal->auiSlot[idx].store(reinterpret_cast<uintptr_t>(pstChn), std::memory_order_release);
    int err = memset_s(pstChn, sizeof *pstChn, 0, sizeof *pstChn);
    if (err != 0)
        QV_LOGE("memset_s failed %d", err);
    // These two fields must be set before any failure path runs, because channel_free finds the
    // slot through them.
    pstChn->uiChnIndex = idx;
    pstChn->pstGlobalHandle = pstGlobal;
    ring_locks_init(pstChn);

    QV_IPC_SetAbility(pstChn, pstCreateParm, &stAbility);
    ret = QV_IPC_GetCallBack(pstChn, &stAbility);
    if (ret != 0) {
        QV_LOGE("QV_IPC_GetCallBack failed");
        // No stage has been created yet, so freeing the record is the whole undo.
        channel_free(pstChn, ppHandle);
        return ret;
    }

    // Cores 0 and 1 on, 2 and 3 off. Set before the creates, so that stages can read it while they
    // start.
    pstChn->auiCoreFlag[0] = 1;
    pstChn->auiCoreFlag[1] = 1;
    pstChn->auiCoreFlag[2] = 0;
    pstChn->auiCoreFlag[3] = 0;
    QV_LOGI("Cpu_Config:[%d][%d][%d][%d].", static_cast<int32_t>(pstChn->auiCoreFlag[0]),
            static_cast<int32_t>(pstChn->auiCoreFlag[1]), static_cast<int32_t>(pstChn->auiCoreFlag[2]),
            static_cast<int32_t>(pstChn->auiCoreFlag[3]));

    // Needs the detector size from QV_IPC_SetAbility, and comes before the creates so that a stage
    // finds filled defaults until the first control replaces them.
    QV_IPC_SetDefaultAlgCfg(&pstChn->stAlgCfg, pstChn->iDetWidth, pstChn->iDetHeight);

    ret = stages_create(pstChn);
    if (ret != 0) {
        // stages_create has already deleted what it built, so calling the stage deletes here would
        // run them a second time.
        channel_free(pstChn, ppHandle);
        return ret;
    }

    pstChn->bCfgApplied = 0;
    QV_LOGE("Ch_Type:%d,C:%d,iMotMaxTrackNum:%d,runMode:%d,modelType:%d success",
            static_cast<int32_t>(chType), static_cast<int32_t>(idx), pstChn->iMotMaxTrackNum,
            static_cast<int32_t>(QV_IPC_IsTraditionalMode()), static_cast<int32_t>(pstChn->ModelType));
    return 0;
}

QV_API uint32_t IQV_IPC_Delete(void **ppHandle)
{
    if (ppHandle == nullptr) {
        QV_LOGE("QV_JFR_CheckDeletePara err ppHandle=%p", static_cast<void *>(ppHandle));
        return IQV_IPC_ERR_NULL;
    }
    if (*ppHandle == nullptr) {
        QV_LOGE("QV_JFR_CheckDeletePara err *ppHandle=%p", *ppHandle);
        return IQV_IPC_ERR_NULL;
    }
    QV_IPC_HANDLE *pstChn = static_cast<QV_IPC_HANDLE *>(*ppHandle);
    QV_LOGE("Ch_Type:%d,C:%d ", static_cast<int32_t>(pstChn->enChannelType),
            static_cast<int32_t>(pstChn->uiChnIndex));

    // The four working stages go before the memory release, because the rings they work on belong
    // to the Mem create. No other call may use the channel from here on.
    pstChn->stChannelRecFxnlist.pfnDelete(pstChn);
    pstChn->stChannelQaFxnlist.pfnDelete(pstChn);
    pstChn->stChannelMotFxnlist.pfnDelete(pstChn);
    pstChn->stChannelDetFxnlist.pfnDelete(pstChn);
    (void)pstChn->stChannelMemReleaseFxn(pstChn);
    (void)pstChn->stChannelDfxFxnlist.pfnDelete(pstChn);

    channel_free(pstChn, ppHandle);
    return 0;
}

} // extern "C"

namespace
{

// The configuration copy of a stage thread and the channel it belongs to.
struct StageCfg {
    // Compared by address only; null means that the thread holds no copy.
    const QV_IPC_HANDLE *pstOwner;
    ST_ALG_XML_CFG stCfg;
};
// One copy for each thread, so reading it needs no lock.
thread_local StageCfg t_stStageCfg = {nullptr, {}};

} // namespace

// The pointer is meant for the calling thread and for short use: that thread's next
// QV_IPC_AlgCfgTake, or a publish, changes what it points to.
const ST_ALG_XML_CFG *QV_IPC_AlgCfg(const QV_IPC_HANDLE *pstChn)
{
    if (t_stStageCfg.pstOwner == pstChn)
        return &t_stStageCfg.stCfg;
    return &pstChn->stAlgCfg;
}

// Any one of the three mutexes is enough, because QV_IPC_AlgCfgPublish holds all of them while it
// writes.
void QV_IPC_AlgCfgTake(const QV_IPC_HANDLE *pstChn)
{
    t_stStageCfg.pstOwner = pstChn;
    if (pstChn != nullptr)
        t_stStageCfg.stCfg = pstChn->stAlgCfg;
}

// Locks Det2Mot, Mot2Rec and Det2Qa in this order. Code that holds more than one of them must take
// them in the same order, or two threads can wait for each other. The caller must hold none: these
// mutexes are not recursive, so a second lock by the same thread would hang.
void QV_IPC_AlgCfgPublish(QV_IPC_HANDLE *pstChn, const ST_ALG_XML_CFG *pstCfg)
{
    pthread_mutex_lock(&pstChn->stDet2MotLock);
    pthread_mutex_lock(&pstChn->stMot2RecLock);
    pthread_mutex_lock(&pstChn->stDet2QaLock);
    pstChn->stAlgCfg = *pstCfg;
    pthread_mutex_unlock(&pstChn->stDet2QaLock);
    pthread_mutex_unlock(&pstChn->stMot2RecLock);
    pthread_mutex_unlock(&pstChn->stDet2MotLock);
}
