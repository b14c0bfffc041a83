// Stage pieces shared by the abilities.
#include "qv_ipc_stage_kit.h"

#include <cmath>

#include "qv_ipc_rec.h"
#include "qv_ivs_common.h"
#include "qv_ivs_memory.h"

namespace
{

// The index is unsigned in the channel, while the log formats here print it with %d, hence the
// cast in one place.
int32_t idx_of(const QV_IPC_HANDLE *pstChn)
{
    return static_cast<int32_t>(pstChn->uiChnIndex);
}

// Thread start routines receive a single void pointer, so the channel itself is the argument and
// the ability's process function is looked up in its table once the thread is running. The table
// must therefore be filled before QV_IPC_StageThreadStart is called.
void *qa_entry(void *arg)
{
    QV_IPC_HANDLE *chn = static_cast<QV_IPC_HANDLE *>(arg);
    return chn->stChannelQaFxnlist.pfnProcess(chn);
}

void *mot_entry(void *arg)
{
    QV_IPC_HANDLE *chn = static_cast<QV_IPC_HANDLE *>(arg);
    return chn->stChannelMotFxnlist.pfnProcess(chn);
}

void *rec_entry(void *arg)
{
    QV_IPC_HANDLE *chn = static_cast<QV_IPC_HANDLE *>(arg);
    return chn->stChannelRecFxnlist.pfnProcess(chn);
}

// Keeps just the low 32 bits of the microsecond clock. The value wraps about every 71.6 minutes,
// so it serves for differences through ms_of and not as an absolute time.
uint32_t low_us()
{
    return static_cast<uint32_t>(elapsedus());
}

// The subtraction is done in unsigned 32-bit arithmetic before the conversion to double, so one
// wrap of the clock between the two readings does no harm: from 4294967000 to 704 gives 1000 us,
// that is 1.0 ms. Converting the operands first would give a large negative number.
double ms_of(uint32_t fromUs, uint32_t toUs)
{
    return static_cast<double>(toUs - fromUs) / 1000.0;
}

// Frees at most DetBufNum buffers by moving the channel's head along the links. It copes with a
// closed ring, a single unlinked buffer and the open chain a failed create leaves behind.
void free_det_buffers(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_OPTS *pstOpts)
{
    // In a closed ring the last link leads back to the first buffer, which is already freed by
    // then. The count is what ends the walk there, so DetBufNum must not have grown since the
    // buffers were created.
    for (int32_t k = 0; k < pstChn->DetBufNum && pstChn->pstDetBufHead != nullptr; ++k) {
        ST_DET_BUFFER *buf = pstChn->pstDetBufHead;
        // The link is read before the buffer is freed, because it lives inside that buffer.
        pstChn->pstDetBufHead = buf->pstNext;
        // The hook runs while the buffer is still allocated, so it can release what its pfnBufInit
        // counterpart attached to it.
        if (pstOpts->pfnBufFree != nullptr)
            pstOpts->pfnBufFree(pstChn, buf);
        QV_FREE(buf);
        if (pstChn->pstDetBufHead == nullptr)
            break;
    }
    // After a closed ring the head still holds the address of a freed buffer; clearing it makes a
    // second release find nothing.
    pstChn->pstDetBufHead = nullptr;
}

// Builds one optional ring and stores its head in the channel. Any value other than
// QV_IPC_RING_MOT2REC builds the Det-to-Qa ring, so the caller passes exactly one ring bit, never
// a combined mask.
uint32_t build_ring(QV_IPC_HANDLE *pstChn, uint32_t uiRing)
{
    if (uiRing == QV_IPC_RING_MOT2REC) {
        pstChn->pstMot2RecHead = QV_JFR_AllocMot2RecList(pstChn->Mot2RecNum);
        if (pstChn->pstMot2RecHead == nullptr) {
            QV_LOGE("QV_JFR_AllocMot2RecList error");
            return QV_ERR_ALLOC;
        }
        return 0;
    }
    pstChn->pstDet2QaHead = QV_JFR_AllocDet2QaList(pstChn->Det2QaNum);
    if (pstChn->pstDet2QaHead == nullptr) {
        QV_LOGE("QV_JFR_AllocDet2QaList error");
        return QV_ERR_ALLOC;
    }
    return 0;
}

} // namespace

// Zeroed options mean default log words, no buffer hooks, and Mot-to-Rec built before Det-to-Qa
// when uiRings asks for both.
uint32_t QV_IPC_MemCreate(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords, uint32_t uiRings)
{
    ST_IPC_MEM_OPTS opts = {};
    opts.uiRings = uiRings;
    return QV_IPC_MemCreateOpt(pstChn, pstWords, &opts);
}

// Passes no pfnBufFree, so buffers whose pfnBufInit attached something of their own need
// QV_IPC_MemReleaseOpt with the matching hook instead.
uint32_t QV_IPC_MemRelease(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords)
{
    const ST_IPC_MEM_OPTS opts = {};
    return QV_IPC_MemReleaseOpt(pstChn, pstWords, &opts);
}

// Builds the detector buffers first, then the Det-to-Mot ring, then the optional rings. A failure
// returns at once without undoing earlier steps: everything built so far hangs on the channel's
// head pointers, where QV_IPC_MemReleaseOpt can find and free it.
uint32_t QV_IPC_MemCreateOpt(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords,
                             const ST_IPC_MEM_OPTS *pstOpts)
{
    if (pstChn == nullptr || pstWords == nullptr || pstOpts == nullptr) {
        QV_LOGE("pstChn is null");
        return QV_ERR_NULL_PTR;
    }
    const char *allocFxn = pstOpts->pcAllocFxn != nullptr ? pstOpts->pcAllocFxn : "QV_JFR_Mem_Create";
    const char *clearWord = pstOpts->pcClearWord != nullptr ? pstOpts->pcClearWord : "pstDetBGR";
    ST_DET_BUFFER *prev = nullptr;
    for (int32_t k = 0; k < pstChn->DetBufNum; ++k) {
        ST_DET_BUFFER *buf =
            static_cast<ST_DET_BUFFER *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_DET_BUFFER))));
        if (buf == nullptr) {
            QV_LOGE("%s C:%d, malloc err in %s", pstWords->pcMem, idx_of(pstChn), allocFxn);
            return QV_ERR_ALLOC;
        }
        // Hooks and release code look at the buffer's members, so it starts from zero rather than
        // from whatever the allocator returned. A failed clear is logged and creation goes on.
        int err = memset_s(buf, sizeof *buf, 0, sizeof *buf);
        if (err != 0)
            QV_LOGE("memset_s %s error %d", clearWord, err);
        buf->pstNext = nullptr;
        // Relaxed order is enough for marking the buffer free, since this store publishes no other
        // data.
        buf->bInUse.store(0, std::memory_order_relaxed);
        if (prev == nullptr)
            pstChn->pstDetBufHead = buf;
        else
            prev->pstNext = buf;
        // The buffer is linked before pfnBufInit runs. If the hook fails, the half-initialised
        // buffer is already reachable from the head, so release frees it too, and pfnBufFree must
        // cope with an initialisation that stopped midway.
        prev = buf;
        if (pstOpts->pfnBufInit != nullptr) {
            const uint32_t ret = pstOpts->pfnBufInit(pstChn, buf);
            if (ret != 0)
                return ret;
        }
    }
    // One buffer keeps its link empty.
    if (pstChn->DetBufNum > 1)
        prev->pstNext = pstChn->pstDetBufHead;
    // Returns before the Det-to-Mot ring as well, so with bNoRings set the uiRings mask has no
    // effect.
    if (pstOpts->bNoRings != 0)
        return 0;

    pstChn->pstDet2MotHead = QV_JFR_AllocDet2MotList(pstChn->Det2MotNum);
    if (pstChn->pstDet2MotHead == nullptr) {
        QV_LOGE("QV_JFR_AllocDet2MotList error");
        return QV_ERR_ALLOC;
    }
    // The order decides which ring already exists when the other one fails to allocate; the set of
    // rings built comes from uiRings alone.
    const bool qaFirst = pstOpts->bQaFirst != 0;
    const uint32_t order[2] = {qaFirst ? QV_IPC_RING_DET2QA : QV_IPC_RING_MOT2REC,
                               qaFirst ? QV_IPC_RING_MOT2REC : QV_IPC_RING_DET2QA};
    for (uint32_t ring : order) {
        if ((pstOpts->uiRings & ring) == 0)
            continue;
        const uint32_t ret = build_ring(pstChn, ring);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Each part is freed only if its head is set, and the head is cleared afterwards. That makes the
// function fit for a partly built channel and harmless when run twice. The stage threads must have
// stopped first, since they work on these rings.
uint32_t QV_IPC_MemReleaseOpt(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords,
                              const ST_IPC_MEM_OPTS *pstOpts)
{
    if (pstChn == nullptr) {
        QV_LOGE("%s Failed", pstWords != nullptr ? pstWords->pcMemReleaseFxn : "");
        return QV_ERR_NULL_PTR;
    }
    QV_LOGD("%s C:%d,Mem_Release", pstWords->pcMemRelease, idx_of(pstChn));
    const ST_IPC_MEM_OPTS none = {};
    free_det_buffers(pstChn, pstOpts != nullptr ? pstOpts : &none);
    // The list functions take the node count besides the head, so the three ring counts must still
    // hold the values used at creation.
    if (pstChn->pstDet2MotHead != nullptr)
        (void)QV_JFR_FreeDet2MotList(pstChn->pstDet2MotHead, pstChn->Det2MotNum);
    pstChn->pstDet2MotHead = nullptr;
    if (pstChn->pstMot2RecHead != nullptr)
        (void)QV_JFR_FreeMot2RecList(pstChn->pstMot2RecHead, pstChn->Mot2RecNum);
    pstChn->pstMot2RecHead = nullptr;
    if (pstChn->pstDet2QaHead != nullptr)
        (void)QV_JFR_FreeDet2QaList(pstChn->pstDet2QaHead, pstChn->Det2QaNum);
    pstChn->pstDet2QaHead = nullptr;
    return 0;
}

// Hands the channel's result callback pFun and its type to the new handle, so both must be set
// before this call.
uint32_t QV_IPC_DfxCreate(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords, uint32_t uiMaxFrameCnt)
{
    ST_DFX_CREATE_PARAM param = {pstChn, uiMaxFrameCnt, pstChn->enChannelType, pstChn->uiChnIndex,
                                 pstChn->pFun};
    QV_LOGD("%s C:%d,Dfx_Create", pstWords->pcDfx, idx_of(pstChn));
    uint32_t ret = QV_DFX_Create(&pstChn->pDfxHandle, &param);
    if (ret != 0) {
        QV_LOGE("QV_DFX_Create error. 0x%x", ret);
        // A failed create leaves a null handle, which is what QV_IPC_DfxDelete and
        // QV_IPC_DeliverResult test to learn that there is nothing to use.
        pstChn->pDfxHandle = nullptr;
    }
    return ret;
}

// A missing handle is logged but still reported as 0, so deleting after a failed create does not
// turn into an error of its own.
uint32_t QV_IPC_DfxDelete(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords)
{
    if (pstChn->pDfxHandle == nullptr) {
        QV_LOGE("%s C:%d,Dfx_Del. pDfx is null error", pstWords->pcDfx, idx_of(pstChn));
        return 0;
    }
    (void)QV_DFX_Destory(pstChn->pDfxHandle);
    pstChn->pDfxHandle = nullptr;
    return 0;
}

// Starts one stage thread on the channel's core flags. Any iStage other than QA or MOT selects the
// Rec entry.
uint32_t QV_IPC_StageThreadStart(QV_IPC_HANDLE *pstChn, ST_IPC_STAGE_THREAD *pstThread, int32_t iStage)
{
    ST_COM_THREAD_PARAM param = {};
    param.iPriority = QV_IPC_STAGE_PRIORITY;
    param.uiCore0 = pstChn->auiCoreFlag[0];
    param.uiCore1 = pstChn->auiCoreFlag[1];
    param.uiCore2 = pstChn->auiCoreFlag[2];
    param.uiCore3 = pstChn->auiCoreFlag[3];
    param.start_routine = iStage == QV_IPC_STAGE_QA    ? qa_entry
                          : iStage == QV_IPC_STAGE_MOT ? mot_entry
                                                       : rec_entry;
    param.arg = pstChn;
    // Must come before the thread is created: a flag left at 1 by an earlier stop would end the
    // new thread's loop at once, and clearing it afterwards could erase a genuine stop request.
    pstThread->bStop = 0;
    uint32_t ret = QV_COM_ThreadCreate(&pstThread->stThread, &param);
    if (ret != 0)
        QV_LOGE("QV_COM_ThreadCreate error");
    return ret;
}

// Asks a stage thread to end and waits until it has. pLock and pCond must be the pair of the ring
// the thread consumes, as QV_IPC_MotRelease passes the Det-to-Mot pair; with another pair a
// sleeping thread would not wake. The stage thread must not call this on itself, because it would
// wait for its own end.
void QV_IPC_StageThreadStop(ST_IPC_STAGE_THREAD *pstThread, pthread_mutex_t *pLock, pthread_cond_t *pCond)
{
    pthread_mutex_lock(pLock);
    // The flag changes under the mutex so that the change cannot fall between the consumer's test
    // of it and its wait, where the signal would be lost.
    pstThread->bStop = 1;
    pthread_cond_signal(pCond);
    pthread_mutex_unlock(pLock);
    // The join comes after the unlock, since a thread woken from the wait needs the mutex before
    // it can leave. A tid of 0 means no thread was started, so there is nothing to join.
    if (pstThread->stThread.tid != 0)
        (void)QV_COM_ThreadJoin(&pstThread->stThread);
}

// Joins prefix and index without a separator: prefix "Mot" and channel 3 give "Mot3". The text has
// to fit in 31 characters plus the terminator.
void QV_IPC_StageThreadName(const char *pcPrefix, uint32_t uiChnIndex)
{
    char name[32] = {};
    int ret = sprintf_s(name, sizeof name, "%s%d", pcPrefix, static_cast<int32_t>(uiChnIndex));
    if (ret < 0)
        QV_LOGE("sprintf_s fail %d", ret);
    (void)QV_COM_ThreadSetName(name);
}

// Takes a frame record from the channel's Dfx handle for the picture in pstBuf. A null return has
// already been logged with the wording pstCfg selects, so callers only pass on their own code. A
// returned frame must later be handed on with a ring node, freed or released.
ST_DFX_FRAME *QV_IPC_DetAllocDfxFrame(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf,
                                      uint32_t uiFrameIndex, const ST_IPC_DET_SEND_CFG *pstCfg)
{
    ST_DFX_FRAME info = {};
    info.uiFrameIndex = uiFrameIndex;
    info.pucImageData = pstBuf->stFrame.DL_Src.pucImageData;
    info.pUserArg = pstBuf->pstOutArgs;
    ST_DFX_FRAME *frame = QV_DFX_AllocFrame(pstChn->pDfxHandle, &info);
    if (frame == nullptr) {
        const int32_t F = static_cast<int32_t>(uiFrameIndex);
        if (pstCfg->bAllocFrameMsg != 0)
            QV_LOGE("%s C:%d,F:%d,QV_DFX_AllocFrame error.\n", pstCfg->pcDfxWord, idx_of(pstChn), F);
        else
            QV_LOGE("%s C:%d,F:%d,Err: DfxBuffList is full\n", pstCfg->pcDfxWord, idx_of(pstChn), F);
    }
    return frame;
}

// Queues one detector result for the Mot thread. A null pstDfxFrame makes it allocate the frame
// here; one passed in is taken over. On success the frame travels with the node. If the ring is
// full the frame is freed in both cases, so the caller must not touch it after that failure.
uint32_t QV_IPC_DetSendNext(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                            uint32_t uiFrameIndex, uint32_t uiBoxNum, const ST_DL_DET_RES_BOX *pastBoxes,
                            ST_DFX_FRAME *pstDfxFrame, const ST_IPC_DET_SEND_CFG *pstCfg)
{
    ST_DFX_FRAME *frame = pstDfxFrame;
    if (frame == nullptr) {
        frame = QV_IPC_DetAllocDfxFrame(pstChn, pstBuf, uiFrameIndex, pstCfg);
        if (frame == nullptr)
            return pstCfg->uiDfxFullCode;
    }
    // The mutex is held from finding the free node until bReady is set, so no other producer can
    // pick the same node and no consumer sees it half filled.
    pthread_mutex_lock(&pstChn->stDet2MotLock);
    ST_DET2MOT *node = QV_JFR_GetDet2MotListTail(pstChn);
    if (node == nullptr) {
        QV_LOGE("%s C:%d,F:%d,Err: Det2MotBuff is full\n", pstCfg->pcRingWord, idx_of(pstChn),
                static_cast<int32_t>(uiFrameIndex));
        pthread_mutex_unlock(&pstChn->stDet2MotLock);
        (void)QV_DFX_FreeFrame(pstChn->pDfxHandle, frame);
        return pstCfg->uiFullCode;
    }
    // Caps the count at the size of the node's box array, which bounds the copy below; surplus
    // boxes at the end of the list are dropped.
    const uint32_t num = uiBoxNum > QV_JFR_MAX_DET_BOX ? QV_JFR_MAX_DET_BOX : uiBoxNum;
    node->uiFrameIndex = uiFrameIndex;
    node->iDetWidth = pstBuf->stFrame.DL_Det.iWidth;
    node->iDetHeight = pstBuf->stFrame.DL_Det.iHeight;
    node->pstOutArgs = pstBuf->pstOutArgs;
    node->bDet = bDet;
    node->uiBoxNum = num;
    node->pstDfxFrame = frame;
    // Copies the image descriptor, not a pixel buffer of its own, so the picture behind
    // pucImageData has to outlive the detector buffer's release.
    int err =
        memcpy_s(&node->DL_Src, sizeof node->DL_Src, &pstBuf->stFrame.DL_Src, sizeof pstBuf->stFrame.DL_Src);
    if (err != 0)
        QV_LOGE("memcpy_s DL_Src_Short failed %d\n", err);
    node->uiArriveTime = pstBuf->uiArriveTime;
    // Taken next to the arrival time, in the same 32-bit microseconds, so a consumer can work out
    // the waiting time with a wrapping subtraction.
    node->uiSendTime = low_us();
    // With no boxes pastBoxes is not read and may be null. The node then keeps old entries in its
    // box list, so readers must go by uiBoxNum.
    if (num != 0) {
        err = memcpy_s(node->astDetResBoxList, sizeof node->astDetResBoxList, pastBoxes,
                       num * sizeof *pastBoxes);
        if (err != 0)
            QV_LOGE("memcpy_s astDetResBoxList failed %d\n", err);
    }
    // The ability's extra fields go in last and can override the common ones. The hook runs with
    // stDet2MotLock held, so it must not call back into QV_IPC_Det2MotReadyNum or
    // QV_IPC_DetCheckMotFree, which take the same mutex.
    if (pstCfg->pfnFill != nullptr)
        pstCfg->pfnFill(pstChn, node, pstBuf);
    // Set last, because it marks the node as complete for the consumer.
    node->bReady = 1;
    pthread_mutex_unlock(&pstChn->stDet2MotLock);
    pthread_cond_signal(&pstChn->stDet2MotCond);
    return 0;
}

// Lets a caller find out early that the Mot ring is full. The mutex is dropped before returning,
// so the free node is not reserved: with a second producer the later send can still fail. When the
// ring is full, a frame passed in is freed, just as in QV_IPC_DetSendNext.
uint32_t QV_IPC_DetCheckMotFree(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, ST_DFX_FRAME *pstDfxFrame,
                                const ST_IPC_DET_SEND_CFG *pstCfg)
{
    pthread_mutex_lock(&pstChn->stDet2MotLock);
    const bool bFree = QV_JFR_GetDet2MotListTail(pstChn) != nullptr;
    pthread_mutex_unlock(&pstChn->stDet2MotLock);
    if (bFree)
        return 0;
    QV_LOGE("%s C:%d,F:%d,Err: Det2MotBuff is full\n", pstCfg->pcRingWord, idx_of(pstChn),
            static_cast<int32_t>(uiFrameIndex));
    if (pstDfxFrame != nullptr)
        (void)QV_DFX_FreeFrame(pstChn->pDfxHandle, pstDfxFrame);
    return pstCfg->uiFullCode;
}

// Queues the same detector result for the Qa thread. Unlike QV_IPC_DetSendNext it neither
// allocates nor frees the Dfx frame: the node merely refers to it, and after a full ring the frame
// is still the caller's to deal with.
uint32_t QV_IPC_DetSendQa(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                          uint32_t uiFrameIndex, uint32_t uiBoxNum, const ST_DL_DET_RES_BOX *pastBoxes,
                          ST_DFX_FRAME *pstDfxFrame, const ST_IPC_DET_SEND_CFG *pstCfg)
{
    pthread_mutex_lock(&pstChn->stDet2QaLock);
    ST_DET2QA *node = QV_JFR_GetDet2QaListTail(pstChn);
    if (node == nullptr) {
        QV_LOGE("%s C:%d,F:%d,Err: Det2QaBuff is full\n", pstCfg->pcRingWord, idx_of(pstChn),
                static_cast<int32_t>(uiFrameIndex));
        pthread_mutex_unlock(&pstChn->stDet2QaLock);
        return pstCfg->uiQaFullCode;
    }
    // The same cap as for the Mot ring, so both consumers see equal counts: the first
    // QV_JFR_MAX_DET_BOX boxes.
    const uint32_t num = uiBoxNum > QV_JFR_MAX_DET_BOX ? QV_JFR_MAX_DET_BOX : uiBoxNum;
    node->uiFrameIndex = uiFrameIndex;
    node->iDetWidth = pstBuf->stFrame.DL_Det.iWidth;
    node->iDetHeight = pstBuf->stFrame.DL_Det.iHeight;
    node->bDet = bDet;
    node->uiBoxNum = num;
    node->pstDfxFrame = pstDfxFrame;
    int err =
        memcpy_s(&node->srcImg, sizeof node->srcImg, &pstBuf->stFrame.DL_Src, sizeof pstBuf->stFrame.DL_Src);
    if (err != 0)
        QV_LOGE("memcpy_s srcImg failed %d\n", err);
    node->uiArriveTime = pstBuf->uiArriveTime;
    node->uiSendTime = low_us();
    if (num != 0) {
        err = memcpy_s(node->astDetResBoxList, sizeof node->astDetResBoxList, pastBoxes,
                       num * sizeof *pastBoxes);
        if (err != 0)
            QV_LOGE("memcpy_s astDetResBoxList failed %d\n", err);
    }
    node->bReady = 1;
    pthread_mutex_unlock(&pstChn->stDet2QaLock);
    pthread_cond_signal(&pstChn->stDet2QaCond);
    return 0;
}

// Passes a tracked frame on to the Rec thread by copying the Det-to-Mot node into a free
// Mot-to-Rec node and adding the tracks through pfnFillTracks. pUser reaches that hook unchanged.
// When the ring is full only the code is returned; the Dfx frame stays referenced by pstDet and is
// not freed here.
uint32_t QV_IPC_MotSend2Rec(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet,
                            const ST_IPC_MOT_SEND_CFG *pstCfg, void *pUser)
{
    pthread_mutex_lock(&pstChn->stMot2RecLock);
    ST_MOT2REC *node = QV_JFR_GetMot2RecListTail(pstChn);
    if (node == nullptr) {
        QV_LOGE("%s C:%d,F:%d,Err: MotBuff is full\n", pstCfg->pcMotWord, idx_of(pstChn),
                static_cast<int32_t>(pstDet->uiFrameIndex));
        pthread_mutex_unlock(&pstChn->stMot2RecLock);
        return pstCfg->uiFullCode;
    }
    node->pstOutArgs = pstDet->pstOutArgs;
    // Ring nodes are reused, so without this the entries beyond the new uiTrackNum would still
    // show tracks of an earlier frame.
    int err = memset_s(node->satTrackingList, sizeof node->satTrackingList, 0, sizeof node->satTrackingList);
    if (err != 0)
        QV_LOGE("memset_s satTrackingList error");
    // The count starts at 0 so that a missing hook, or one that adds nothing, yields a node with
    // no tracks. A hook that adds tracks must set the count itself, as QV_IPC_MotOrderTracks does.
    node->uiTrackNum = 0;
    if (pstCfg->pfnFillTracks != nullptr)
        pstCfg->pfnFillTracks(pstChn, node, pstDet, pUser);
    err = memcpy_s(&node->DL_Src, sizeof node->DL_Src, &pstDet->DL_Src, sizeof pstDet->DL_Src);
    if (err != 0)
        QV_LOGE("memcpy_s DL_Src error!");
    // Copies the whole array whatever uiDetNum says; only the first uiDetNum entries belong to
    // this frame.
    err = memcpy_s(node->astDetResBoxList, sizeof node->astDetResBoxList, pstDet->astDetResBoxList,
                   sizeof pstDet->astDetResBoxList);
    if (err != 0)
        QV_LOGE("memcpy_s astDetResBoxList error!");
    node->uiDetNum = pstDet->uiBoxNum;
    node->bDet = pstDet->bDet;
    node->uiFrameIndex = pstDet->uiFrameIndex;
    node->pstDfxFrame = pstDet->pstDfxFrame;
    // Runs once the node is complete but before the consumer may take it, so the callback sees the
    // final fields and can still change them. Like pfnFillTracks it runs under stMot2RecLock and
    // must not call QV_IPC_Mot2RecReadyNum.
    if (pstCfg->pfnMotCallBack != nullptr)
        pstCfg->pfnMotCallBack(pstChn, node);
    node->bReady = 1;
    pthread_mutex_unlock(&pstChn->stMot2RecLock);
    pthread_cond_signal(&pstChn->stMot2RecCond);
    return 0;
}

// Fills the node with ended tracks first, then the others, keeping the order inside each group.
// Four tracks with bEnd 0, 1, 0, 1 come out as indices 1, 3, 0, 2. If there are more than
// QV_JFR_MAX_VALID_TRACK, the running ones are cut first; an ended track may have no later frame
// to be reported in.
void QV_IPC_MotOrderTracks(ST_MOT2REC *pstNode, const ST_JFR_TRACK *pastTracks, uint32_t uiNum)
{
    uint32_t n = 0;
    for (uint32_t pass = 0; pass < 2; ++pass) {
        const uint32_t wantEnd = pass == 0 ? 1u : 0u;
        for (uint32_t i = 0; i < uiNum && n < QV_JFR_MAX_VALID_TRACK; ++i) {
            // Only the exact value 1 counts as ended; any other value goes into the second pass,
            // so every track matches exactly one pass.
            if ((pastTracks[i].bEnd == 1) == (wantEnd == 1))
                pstNode->satTrackingList[n++] = pastTracks[i];
        }
    }
    pstNode->uiTrackNum = n;
}

// The count is a snapshot: it can change as soon as the mutex is released, so it suits load
// decisions and not proof that a node is free.
uint32_t QV_IPC_Mot2RecReadyNum(QV_IPC_HANDLE *pstChn)
{
    pthread_mutex_lock(&pstChn->stMot2RecLock);
    const uint32_t num = QV_JFR_GetMot2RecValidNum(pstChn);
    pthread_mutex_unlock(&pstChn->stMot2RecLock);
    return num;
}

uint32_t QV_IPC_Det2MotReadyNum(QV_IPC_HANDLE *pstChn)
{
    pthread_mutex_lock(&pstChn->stDet2MotLock);
    const uint32_t num = QV_JFR_GetDet2MotValidNum(pstChn);
    pthread_mutex_unlock(&pstChn->stDet2MotLock);
    return num;
}

// Reports how many nodes wait for the Rec thread and logs from 20 upwards: 19 is silent, 20 is
// logged. The count is returned either way, and acting on it is left to the tracking hook.
uint32_t QV_IPC_MotRecBacklog(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, const char *pcMotWord)
{
    const uint32_t num = QV_IPC_Mot2RecReadyNum(pstChn);
    if (num > 19)
        QV_LOGI("%s C:%d,F:%d,Rec buffer num reaches 20\n", pcMotWord, idx_of(pstChn),
                static_cast<int32_t>(uiFrameIndex));
    return num;
}

// Releases the frame before the callback runs, so pFun has to take what it needs from pstRecord
// and pstOutArgs rather than from the Dfx frame. Without a Dfx handle or a frame the result is
// still delivered.
void QV_IPC_DeliverResult(QV_IPC_HANDLE *pstChn, ST_DFX_FRAME *pstDfxFrame, void *pstOutArgs, uint32_t uiKind,
                          void *pstRecord)
{
    if (pstChn->pDfxHandle != nullptr && pstDfxFrame != nullptr)
        (void)QV_DFX_ReleaseFrame(pstChn->pDfxHandle, pstDfxFrame);
    if (pstChn->pFun != nullptr)
        (void)pstChn->pFun(pstChn, pstOutArgs, uiKind, pstRecord);
}

// Insertion sort in place, ascending in the sense of pfnCompare, where a positive result means the
// first box belongs after the second. Boxes that compare equal keep their order. Keys 5, 3, 4
// become 3, 5, 4 and then 3, 4, 5. Lists of 0 or 1 boxes are left alone.
void QV_IPC_DetSortBoxes(ST_DL_DET_RES_BOX *pastBoxes, uint32_t uiNum, QV_IPC_BOX_CMP_FXN pfnCompare)
{
    for (uint32_t i = 1; i < uiNum; ++i) {
        if (pfnCompare(&pastBoxes[i - 1], &pastBoxes[i]) <= 0)
            continue;
        // The box is copied out because the shifting below overwrites its slot.
        const ST_DL_DET_RES_BOX key = pastBoxes[i];
        uint32_t j = i;
        while (j > 0 && pfnCompare(&pastBoxes[j - 1], &key) > 0) {
            pastBoxes[j] = pastBoxes[j - 1];
            --j;
        }
        pastBoxes[j] = key;
    }
}

namespace
{

// Shared body of both Det process functions: decide whether this frame is detected, detect,
// optionally sort, then send. Frames without detection are sent too, with bDet 0 and no boxes, so
// the tracker gets every frame. The detection counter advances after a skipped or successful
// detection, even if the send then fails, but not when the detector fails.
uint32_t det_run(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                 const ST_IPC_DET_SHAPE *pstShape, const ST_IPC_DET_SHAPE_EX *pstEx)
{
    const int32_t C = idx_of(pstChn);
    const int32_t F = static_cast<int32_t>(uiFrameIndex);
    QV_DFX_ProcEnter(pstChn->pDfxHandle, QV_DFX_DET);
    const uint32_t startUs = low_us();
    const size_t listSize = QV_JFR_MAX_DET_BOX * sizeof(ST_DL_DET_RES_BOX);
    // The list belongs to the ability and is reused between frames; clearing it keeps old boxes
    // out of fields the detector leaves unset.
    int err = memset_s(pstShape->pastBoxes, listSize, 0, listSize);
    if (err != 0)
        QV_LOGE("memset_s astDetResBoxList error %d", err);
    if (pstChn->uiDetCycle == 0) {
        QV_LOGE("uiDetCycle is 0");
        return QV_ERR_NULL_PTR;
    }
    // pfnIsDetFrame sees the counter as it was before this frame, together with the frame's own
    // info word. Its answer is reduced to exactly 0 or 1 before it goes into the nodes.
    const uint32_t bDet =
        pstShape->pfnIsDetFrame(pstChn, *pstShape->puiDetCounter, pstBuf->stFrame.DL_Det.uiFrameInfo) != 0
            ? 1u
            : 0u;
    uint32_t num = 0;
    if (bDet != 0) {
        uint32_t ret = pstShape->pfnDetect(pstChn, pstBuf, uiFrameIndex, &num, pstShape->pUser);
        if (ret != 0) {
            if (pstShape->pcDetFxn != nullptr)
                QV_LOGE("%s C:%d,F:%d,%s is error. 0x%x.", pstShape->pcDetWord, C, F, pstShape->pcDetFxn,
                        ret);
            return ret;
        }
        // The cap comes before the sort because pastBoxes is taken to hold QV_JFR_MAX_DET_BOX
        // entries, the size cleared above.
        if (num > QV_JFR_MAX_DET_BOX)
            num = QV_JFR_MAX_DET_BOX;
        if (pstEx != nullptr && pstEx->pfnCompare != nullptr)
            QV_IPC_DetSortBoxes(pstShape->pastBoxes, num, pstEx->pfnCompare);
    }
    *pstShape->puiDetCounter += 1;
    const uint32_t detUs = low_us();
    // A pfnSend of the ability replaces the standard send completely and gets no box list, so it
    // has to reach the boxes through pUser. The standard path passes a null frame and thereby lets
    // QV_IPC_DetSendNext allocate one.
    uint32_t ret = 0;
    if (pstEx != nullptr && pstEx->pfnSend != nullptr)
        ret = pstEx->pfnSend(pstChn, pstBuf, bDet, uiFrameIndex, num, pstShape->pUser);
    else
        ret = QV_IPC_DetSendNext(pstChn, pstBuf, bDet, uiFrameIndex, num, pstShape->pastBoxes, nullptr,
                                 pstShape->pstSend);
    if (ret != 0) {
        if (pstShape->pcSendFxn != nullptr)
            QV_LOGE("%s C:%d,F:%d,%s is error. 0x%x.", pstShape->pcDetWord, C, F, pstShape->pcSendFxn, ret);
        return ret;
    }
    // Read before the release, because a released buffer can be refilled with another picture, and
    // its arrival time would then be that of the new one.
    const uint32_t arrive = pstBuf->uiArriveTime;
    QV_IPC_DetBufRelease(pstBuf);
    QV_DFX_ProcLeave(pstChn->pDfxHandle, QV_DFX_DET);
    // With pfnDone the ability does its own timing report, so the standard log line is left out.
    if (pstEx != nullptr && pstEx->pfnDone != nullptr) {
        pstEx->pfnDone(pstChn, uiFrameIndex, num, arrive, startUs, detUs, pstShape->pUser);
        return 0;
    }
    // Worked example: arrival at 1000 us, start at 3000, detection finished at 8000 and end at
    // 8500 log alltime 7.5 ms, fwdtime 5.0 ms and getlist 0.5 ms. The first figure includes the
    // wait before this function started.
    const uint32_t endUs = low_us();
    QV_LOGD("%s C:%d,F:%d,alltime[%.4f ms] fwdtime[%.4f ms] getlist[%.4f ms]", pstShape->pcDetWord, C, F,
            ms_of(arrive, endUs), ms_of(startUs, detUs), ms_of(detUs, endUs));
    return 0;
}

} // namespace

uint32_t QV_IPC_DetProcess(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                           const ST_IPC_DET_SHAPE *pstShape)
{
    return det_run(pstChn, pstBuf, uiFrameIndex, pstShape, nullptr);
}

// The extended shape contains the basic one, so only the sort, send and done hooks differ from
// QV_IPC_DetProcess.
uint32_t QV_IPC_DetProcessEx(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                             const ST_IPC_DET_SHAPE_EX *pstShape)
{
    return det_run(pstChn, pstBuf, uiFrameIndex, &pstShape->stBase, pstShape);
}

// One step of the Mot thread: measure the Rec backlog, track, then send. The backlog is read
// before tracking so that pfnTrack can lighten its work while the Rec ring is filling. Without a
// Rec stage it is 0 and nothing is sent. A tracking error drops the frame before it reaches the
// Rec ring.
uint32_t QV_IPC_MotWork(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, const ST_IPC_MOT_SHAPE *pstShape)
{
    uint32_t backlog = 0;
    if (pstShape->bWithRec != 0)
        backlog = QV_IPC_MotRecBacklog(pstChn, pstDet->uiFrameIndex, pstShape->pcMotWord);
    uint32_t ret = pstShape->pfnTrack(pstChn, pstDet, backlog, pstShape->pUser);
    if (ret != 0)
        return ret;
    if (pstShape->bWithRec == 0 || pstShape->pstSend == nullptr)
        return 0;
    return QV_IPC_MotSend2Rec(pstChn, pstDet, pstShape->pstSend, pstShape->pUser);
}

// Scales only the body rectangles from detector to tracking pixels with the transform the ability
// chooses. Head and face rectangles are not written, which is why their valid flags are cleared.
// pastOut needs room for QV_JFR_MAX_DET_BOX entries, and its other members keep their values.
void QV_IPC_MotScaleBodies(const QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, ST_DL_DET_RES_BOX *pastOut,
                           QV_IPC_RECT_TRANSFORM_FXN pfnTransform)
{
    const uint32_t num = pstDet->uiBoxNum > QV_JFR_MAX_DET_BOX ? QV_JFR_MAX_DET_BOX : pstDet->uiBoxNum;
    for (uint32_t i = 0; i < num; ++i) {
        pfnTransform(&pstDet->astDetResBoxList[i].stMain, pstDet->iDetWidth, pstDet->iDetHeight,
                     &pastOut[i].stMain, pstChn->iMotWidth, pstChn->iMotHeight);
        pastOut[i].bSynth = 0;
        pastOut[i].bHeadValid = 0;
        pastOut[i].bFaceValid = 0;
    }
}

// Scales body, head and face of each box into the tracker's input. The count is limited twice, by
// the node's array and by uiMax: 60 boxes with uiMax 50 give 50 if the node can hold 60. uiMax
// must not exceed the length of pstIn's own list.
void QV_IPC_MotScaleTargets(const QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, ST_MOT_INPUT *pstIn,
                            uint32_t uiMax)
{
    uint32_t num = pstDet->uiBoxNum > QV_JFR_MAX_DET_BOX ? QV_JFR_MAX_DET_BOX : pstDet->uiBoxNum;
    if (num > uiMax)
        num = uiMax;
    const int32_t dw = pstDet->iDetWidth;
    const int32_t dh = pstDet->iDetHeight;
    const int32_t mw = pstChn->iMotWidth;
    const int32_t mh = pstChn->iMotHeight;
    for (uint32_t i = 0; i < num; ++i) {
        const ST_DL_DET_RES_BOX &s = pstDet->astDetResBoxList[i];
        ST_DL_DET_RES_BOX &d = pstIn->astDetResBox[i];
        QV_Rect_Transform(&s.stMain, dw, dh, &d.stMain, mw, mh);
        // Head and face are transformed even when absent; the flags copied below tell the tracker
        // whether the rectangles mean anything.
        QV_Rect_Transform(&s.stHead, dw, dh, &d.stHead, mw, mh);
        QV_Rect_Transform(&s.stFace, dw, dh, &d.stFace, mw, mh);
        d.bSynth = s.bSynth;
        d.bHeadValid = s.bHeadValid;
        d.bFaceValid = s.bFaceValid;
    }
    pstIn->uiDetNum = num;
}

// Guards the tracker's fixed limit before creation; a count equal to QV_IPC_MOT_MAX_TGT is still
// accepted.
uint32_t QV_IPC_MotCheckMaxTrack(const QV_IPC_HANDLE *pstChn)
{
    if (pstChn->iMotMaxTrackNum > QV_IPC_MOT_MAX_TGT) {
        QV_LOGE("NUM ERROR!! Mot_MAX_TGT_NUM:%d, INPUT_NUM: %d", QV_IPC_MOT_MAX_TGT, pstChn->iMotMaxTrackNum);
        return QV_IPC_ERR_TRACK_NUM;
    }
    return 0;
}

namespace
{

// Points of a polygon in detector pixels scaled into the tracking space,
// truncating; the count is copied as it is.
void scale_polygon(const ST_IVS_POLYGON &src, const QV_IPC_HANDLE *pstChn, ST_IVS_POLYGON *pstDst)
{
    // A size that is not set yet falls back to the tracking size, which makes the scale 1 and
    // avoids a division by zero.
    const int32_t dw = pstChn->iDetWidth > 0 ? pstChn->iDetWidth : QV_IPC_MOT_WIDTH;
    const int32_t dh = pstChn->iDetHeight > 0 ? pstChn->iDetHeight : QV_IPC_MOT_HEIGHT;
    *pstDst = src;
    // Scales every slot, not just the first uiPointNum. Multiplying before dividing keeps the
    // precision: from 1280 to 640 pixels, x = 333 gives 213120 / 1280 = 166, whereas dividing
    // first would give 0.
    for (uint32_t i = 0; i < QV_IVS_POLYGON_MAX_POINTS; ++i) {
        pstDst->astPoint[i].x = static_cast<int16_t>(src.astPoint[i].x * QV_IPC_MOT_WIDTH / dw);
        pstDst->astPoint[i].y = static_cast<int16_t>(src.astPoint[i].y * QV_IPC_MOT_HEIGHT / dh);
    }
}

} // namespace

// Chooses the region tracks must lie in. Type 0 takes its region and shield from the
// configuration, type 17 its region only, and the other types get the full tracking frame. Outside
// type 0 the shield is not written, so the caller decides what it holds beforehand.
void QV_IPC_MotSetAreas(const QV_IPC_HANDLE *pstChn, ST_MOT_IN_ARGS *pstArgs)
{
    const ST_ALG_XML_CFG &cfg = *QV_IPC_AlgCfg(pstChn);
    if (pstChn->enChannelType == 0) {
        scale_polygon(cfg.stFaceRoi, pstChn, &pstArgs->stRoiArea);
        scale_polygon(cfg.stFaceShield, pstChn, &pstArgs->stShieldArea);
        return;
    }
    if (pstChn->enChannelType == 17) {
        scale_polygon(cfg.stHsArea, pstChn, &pstArgs->stRoiArea);
        return;
    }
    // Four corners in order around the frame; a crossed order would not describe the full
    // rectangle.
    ST_IVS_POLYGON &roi = pstArgs->stRoiArea;
    roi = ST_IVS_POLYGON{};
    roi.uiPointNum = 4;
    roi.astPoint[0] = {0, 0};
    roi.astPoint[1] = {0, QV_IPC_MOT_HEIGHT};
    roi.astPoint[2] = {QV_IPC_MOT_WIDTH, QV_IPC_MOT_HEIGHT};
    roi.astPoint[3] = {QV_IPC_MOT_WIDTH, 0};
}

// Builds the tracker arguments from three sources: threshold words, the ability's pstSet and the
// channel. Several members of pstSet use a negative value for "take the threshold word", so 0 is a
// real setting there and not a default.
void QV_IPC_MotFillArgs(const QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh,
                        const ST_IPC_MOT_ARG_SET *pstSet, ST_MOT_IN_ARGS *pstArgs)
{
    const QV_MOT_THRESH_WORD *w = pstThresh->astWord;
    // Raises a word to the power 1.5 when its flag is set, which makes a value between 0 and 1
    // smaller: 0.64 becomes 0.512. Only words 2, 5 and 6 are read through it, so flags for other
    // words change nothing.
    auto word = [&](uint32_t k) {
        const float v = w[k].fVal;
        return (pstSet->uiPowWords & QV_IPC_MOT_POW(k)) != 0
                   ? static_cast<float>(std::pow(static_cast<double>(v), 1.5))
                   : v;
    };
    // A gate of -1 yields the threshold word, while 0.0 or 0.4 replaces it.
    auto gate = [&](uint32_t i, uint32_t k) {
        return pstSet->afGate[i] < 0.0f ? w[k].fVal : pstSet->afGate[i];
    };
    ST_MOT_IN_ARGS *a = pstArgs;
    a->iCheckedParamA = w[0].iVal;
    a->iCheckedParamB = w[1].iVal;
    a->sMinObjWidth = 20;
    a->sMinObjHeight = 20;
    a->sMaxObjWidth = 300;
    a->sMaxObjHeight = 300;
    a->iAssocCountParam = w[14].iVal;
    a->ftVehicleMatchingThreshold = word(2);
    a->fMatchParamB = w[3].fVal;
    a->ftFaceMatchingThreshold = word(5);
    a->ftHumanMatchingThreshold = word(6);
    a->ftBikeMatchingThreshold = w[4].fVal;
    a->iAssociationCntThreshold = pstSet->iAssocCnt < 0 ? w[7].iVal : pstSet->iAssocCnt;
    a->ftCarAndVanThreshold = w[8].fVal;
    a->ftTruckAndBuggyThreshold = w[9].fVal;
    a->ftTricycleMatchingThreshold = w[10].fVal;
    a->ftBusThreshold = w[11].fVal;
    a->ftBikeThreshold = gate(0, 12);
    // Human and rider share word 13 as fallback, so they differ only when pstSet gives at least
    // one of them a gate of its own.
    a->ftHumanThreshold = gate(1, 13);
    a->ftRiderThreshold = gate(2, 13);
    a->fTrackParamD = w[15].fVal;
    // Without areas the tracking region is empty and every tracklet ends.
    QV_IPC_MotSetAreas(pstChn, a);
    a->enSceneType = static_cast<int32_t>(pstChn->enChannelType);
    a->iSceneFlag = pstSet->iSceneFlag;
    a->iMaxTrackTgtNum = pstChn->iMotMaxTrackNum;
    // The seven sizes and seven weights are positional: each index has a fixed meaning here, so a
    // pstSet table must keep this order.
    a->iVehicleMinWidth = pstSet->aiSize[0];
    a->iHumanMinWidth = pstSet->aiSize[1];
    a->iHumanCreateMinWidth = pstSet->aiSize[2];
    a->iHumanMinHeight = pstSet->aiSize[3];
    a->iHumanCreateMinHeight = pstSet->aiSize[4];
    a->iBikeMinWidth = pstSet->aiSize[5];
    a->iBikeMinHeight = pstSet->aiSize[6];
    for (uint32_t i = 0; i < 6; ++i)
        a->aftSnapParam[i] = pstSet->afWeight[i];
    a->ftCreateMargin = pstSet->afWeight[6];
    a->ftLocalReidMatchRate = 0.612f;
    a->ftGlobalReidMatchRate = 0.519f;
}

// Directory "models" and file "st.wk" give "models/st.wk". A failure is logged but not returned,
// so the caller's buffer should be large enough for the longest path.
void QV_IPC_MotModelPath(char *pcOut, size_t uiSize, const char *pcDir, const char *pcFile)
{
    int ret = sprintf_s(pcOut, uiSize, "%s/%s", pcDir, pcFile);
    if (ret < 0)
        QV_LOGE("sprintf_s fail %d", ret);
}

void QV_IPC_RecCommonInit(const QV_IPC_HANDLE *pstChn, ST_IPC_REC_COMMON *pstCom)
{
    // QV_IPC_RecThreadRun copies the source size again when the Rec thread starts, so a change
    // after creation still arrives. The other fields keep the values taken here.
    pstCom->iSrcWidth = pstChn->iSrcWidth;
    pstCom->iSrcHeight = pstChn->iSrcHeight;
    pstCom->iMotWidth = pstChn->iMotWidth;
    pstCom->iMotHeight = pstChn->iMotHeight;
    pstCom->enChannelType = pstChn->enChannelType;
    pstCom->enableFlag = pstChn->enableFlag;
    pstCom->ModelType = pstChn->ModelType;
    pstCom->iServiceFd = pstChn->iServiceFd;
}

// Allocates the key-frame context, attaches it to the channel and creates the selector inside it.
// If the allocation or the selector fails, the channel is left without a context.
uint32_t QV_IPC_KeyFrameCreate(QV_IPC_HANDLE *pstChn, uint32_t uiSnapMode, float fRefRowRatio,
                               const ST_IPC_MOT_WORDS *pstWords)
{
    const int32_t C = idx_of(pstChn);
    ST_KEYFRAME_CTX *kf =
        static_cast<ST_KEYFRAME_CTX *>(QV_MALLOC(static_cast<uint32_t>(sizeof(ST_KEYFRAME_CTX))));
    if (kf == nullptr) {
        QV_LOGE("%s,C:%d,IvsMalloc err in QV_ISS_KeyFrameCreate", pstWords->pcKeyFrame, C);
        return QV_ERR_ALLOC;
    }
    const int err = memset_s(static_cast<void *>(kf), sizeof *kf, 0, sizeof *kf);
    // bKfClearFails decides whether a failed clear ends the creation or is merely logged. At this
    // point the context is not yet attached to the channel, so it is freed directly.
    if (err != 0) {
        if (pstWords->bKfClearFails != 0) {
            QV_LOGE("memset_s fail, error [0x%x]", static_cast<uint32_t>(err));
            QV_FREE(kf);
            return static_cast<uint32_t>(err);
        }
        QV_LOGE("memset_s fail, error [%d]", err);
    }
    kf->uiClearRequest.store(0, std::memory_order_relaxed);
    kf->stInArgs.uiSnapMode = uiSnapMode;
    kf->stInArgs.fRefRowRatio = fRefRowRatio;
    // Attached before the selector is created, because QV_IPC_KeyFrameFree finds the context
    // through the channel when that creation fails.
    pstChn->pstKeyFrameCtx = kf;
    const uint32_t ret = IQV_KeyFrameCreate(&kf->pstSelector, &kf->stInArgs);
    if (ret != 0) {
        QV_LOGE("%s C:%d,Key Frame Create err %d", pstWords->pcKeyFrame, C, static_cast<int32_t>(ret));
        QV_IPC_KeyFrameFree(pstChn);
    }
    return ret;
}

// Also handles a context whose selector was never created, and does nothing when there is no
// context, so undo paths can call it at any stage.
void QV_IPC_KeyFrameFree(QV_IPC_HANDLE *pstChn)
{
    ST_KEYFRAME_CTX *kf = pstChn->pstKeyFrameCtx;
    if (kf == nullptr)
        return;
    if (kf->pstSelector != nullptr)
        (void)IQV_KeyFrameDelete(&kf->pstSelector);
    QV_FREE(kf);
    pstChn->pstKeyFrameCtx = nullptr;
}

// Last part of a Mot create: the caller must already have put a zeroed pMotHandle into the
// channel. Any failure runs QV_IPC_MotUndo, which frees that handle and the key-frame context, so
// the caller only returns the code and must not use either again.
uint32_t QV_IPC_MotStart(QV_IPC_HANDLE *pstChn, const ST_MOT_SYS_PARAM *pstSys, ST_MOT_IN_ARGS *pstArgs,
                         const ST_IPC_MOT_WORDS *pstWords)
{
    const int32_t C = idx_of(pstChn);
    QV_MOT_HANDLE *mot = pstChn->pMotHandle;
    uint32_t ret = IQV_MOT_Create(&mot->pstTracker, pstSys, pstArgs);
    if (ret != 0) {
        QV_LOGE("%s C:%d,%s err %d", pstWords->pcMot, C, pstWords->pcCreateFxn, static_cast<int32_t>(ret));
        return QV_IPC_MotUndo(pstChn, ret);
    }
    ret = IQV_MOT_Control(mot->pstTracker, pstArgs, QV_MOT_CMD_SET);
    if (ret != 0) {
        QV_LOGE("%s C:%d,IQV_MOT_Control err %d", pstWords->pcMot, C, static_cast<int32_t>(ret));
        return QV_IPC_MotUndo(pstChn, ret);
    }
    // The thread starts last because it may take a node immediately and needs the finished
    // tracker. That also means the undo above never meets a running thread.
    ret = QV_IPC_StageThreadStart(pstChn, &mot->stThread, QV_IPC_STAGE_MOT);
    if (ret != 0)
        return QV_IPC_MotUndo(pstChn, ret);
    return 0;
}

// Frees key-frame context, tracker and handle, whichever exist, and returns ret unchanged so that
// callers can write it in a return statement. It does not stop the Mot thread, so it may run only
// before the thread starts or after it has ended.
uint32_t QV_IPC_MotUndo(QV_IPC_HANDLE *pstChn, uint32_t ret)
{
    QV_IPC_KeyFrameFree(pstChn);
    QV_MOT_HANDLE *mot = pstChn->pMotHandle;
    if (mot != nullptr) {
        if (mot->pstTracker != nullptr)
            (void)IQV_MOT_Delete(mot->pstTracker);
        QV_FREE(mot);
    }
    pstChn->pMotHandle = nullptr;
    return ret;
}

// The thread is stopped and joined before the undo, since it uses the tracker and the key-frame
// context until its last node.
void QV_IPC_MotRelease(QV_IPC_HANDLE *pstChn)
{
    QV_MOT_HANDLE *mot = pstChn->pMotHandle;
    if (mot != nullptr)
        QV_IPC_StageThreadStop(&mot->stThread, &pstChn->stDet2MotLock, &pstChn->stDet2MotCond);
    (void)QV_IPC_MotUndo(pstChn, 0);
}

// Both model paths are always written, although bDeepTrkFeaEnable stays 0. Members not named here
// are left alone, so the caller clears the record first.
void QV_IPC_MotFillSys(ST_MOT_SYS_PARAM *pstSys, const char *pcModePath, uint32_t bReid, uint32_t bPredict,
                       uint32_t bTricycle)
{
    QV_IPC_MotModelPath(pstSys->acReidTkModePath, sizeof pstSys->acReidTkModePath, pcModePath, "st.wk");
    QV_IPC_MotModelPath(pstSys->acDeepTrkFeaModePath, sizeof pstSys->acDeepTrkFeaModePath, pcModePath,
                        "kug.wk");
    pstSys->bBehIsPedEnable = 0;
    pstSys->bReidTkEnable = bReid;
    pstSys->bDeepTrkFeaEnable = 0;
    pstSys->bPredictCheck = bPredict;
    pstSys->bTricycleAssociation = bTricycle;
    pstSys->uiReserved = 0;
}

// Carries the key-frame selector's decisions over to the track records. It has to run after
// QV_IPC_MotRunKeyFrames and before QV_IPC_MotOrderTracks, which sorts by the bEnd value set here.
void QV_IPC_MotMergeKeyFrames(const QV_IPC_HANDLE *pstChn, const ST_KEYFRAME_CTX *pstKf,
                              ST_JFR_TRACK *pastTracks, uint32_t uiNum,
                              bool (*pfnSnapNow)(const QV_IPC_HANDLE *pstChn, uint32_t uiClass))
{
    if (pstKf == nullptr)
        return;
    const ST_KEYFRAME_OUTPUT &kfo = pstKf->stOutput;
    const uint32_t kfNum = kfo.uiTargetNum < QV_KEYFRAME_MAX_TGT ? kfo.uiTargetNum : QV_KEYFRAME_MAX_TGT;
    for (uint32_t i = 0; i < kfNum; ++i) {
        const ST_KEYFRAME_OUT_TARGET &e = kfo.astTarget[i];
        // The index must point into pastTracks: with uiNum 3, -1 and 3 are both skipped. The test
        // for negatives comes first, as the cast would turn them into large numbers.
        if (e.iConfirmedIdx < 0 || static_cast<uint32_t>(e.iConfirmedIdx) >= uiNum)
            continue;
        ST_JFR_TRACK &r = pastTracks[e.iConfirmedIdx];
        // The index alone is not proof of a match, so a record with another track ID is left as it
        // was.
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
        // Comes after the selector's bEnd has been stored, which would otherwise overwrite it. A
        // static track is ended early when the ability wants its class captured now; pfnSnapNow is
        // called only for static tracks and must not be null if there can be any.
        if (r.bStatic == 1 && pfnSnapNow(pstChn, r.enTrackType))
            r.bEnd = 1;
    }
}

// Fills the image and frame fields of the input and runs the tracker. Boxes and uiDetNum are not
// touched, so QV_IPC_MotScaleTargets or the ability must have set them for this frame beforehand.
uint32_t QV_IPC_MotRunTracker(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, ST_MOT_INPUT *pstIn,
                              ST_MOT_OUTPUT *pstOut, int32_t iInputWord, int32_t iUserWord,
                              const char *pcMotWord)
{
    pstIn->BatchSize = 1;
    pstIn->pucImageData = pstDet->DL_Src.pucImageData;
    pstIn->u64PhyAddr = pstDet->DL_Src.u64PhyAddr;
    pstIn->iImageWidth = pstDet->DL_Src.iWidth;
    pstIn->iImageHeight = pstDet->DL_Src.iHeight;
    pstIn->iImageType = pstDet->DL_Src.eType;
    pstIn->uiFrameIndex = pstDet->uiFrameIndex;
    pstIn->bDetected = static_cast<int32_t>(pstDet->bDet);
    pstIn->iUserWord = iInputWord;
    pstIn->uiZero = 0;
    // Clears the counts of the previous frame, so a call that fails before writing a result does
    // not leave old targets looking current.
    pstOut->uiTargetNum = 0;
    pstOut->uiConfirmedNum = 0;
    const uint32_t ret = IQV_MOT_Process(pstChn->pMotHandle->pstTracker, pstIn, pstOut, iUserWord);
    if (ret != 0)
        QV_LOGE("%s C:%d,F:%d,IQV_MOT_Process Err %d", pcMotWord, idx_of(pstChn),
                static_cast<int32_t>(pstDet->uiFrameIndex), static_cast<int32_t>(ret));
    return ret;
}

// Second half of a tracking step: turns the tracker's output into selector input and leaves the
// result in the context's stOutput, where QV_IPC_MotMergeKeyFrames reads it. The channel must have
// a key-frame context; bBang affects only the log text.
uint32_t QV_IPC_MotRunKeyFrames(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, const ST_MOT_OUTPUT *pstOut,
                                uint32_t uiGap, const char *pcMotWord, uint32_t bBang)
{
    ST_KEYFRAME_CTX *kf = pstChn->pstKeyFrameCtx;
    QV_JFR_MotResultToKeyFrame(&pstOut->uiTargetNum, &kf->stInput);
    // Set after the conversion so that the caller's gap stands whatever the conversion wrote.
    kf->stInput.uiSampleGap = uiGap;
    const uint32_t ret = IQV_KeyFrameProcess(kf->pstSelector, &kf->stInput, &kf->stOutput);
    if (ret != 0)
        QV_LOGE("%s C:%d,F:%d,IQV_KeyFrameProcess error%s", pcMotWord, idx_of(pstChn),
                static_cast<int32_t>(uiFrameIndex), bBang != 0 ? "!" : "");
    return ret;
}

// Loads all words as floats, then writes the listed integers as pairs of word index and value.
// pfWords must hold QV_MOT_THRESH_WORDS entries and every index must be below that number.
// QV_IPC_MotFillArgs reads words 0, 1 and 14 as integers, and word 7 when iAssocCnt is negative,
// so these belong in the pairs: {7, 3} sets word 7 to the integer 3.
void QV_IPC_MotSetThresh(ST_MOT_THRESHOLD *pstThresh, const float *pfWords, const int32_t (*paiInt)[2],
                         uint32_t uiIntNum)
{
    for (uint32_t i = 0; i < QV_MOT_THRESH_WORDS; ++i)
        pstThresh->astWord[i].fVal = pfWords[i];
    for (uint32_t i = 0; i < uiIntNum; ++i)
        pstThresh->astWord[paiInt[i][0]].iVal = paiInt[i][1];
}
