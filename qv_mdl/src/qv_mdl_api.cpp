/*
 * Runs models for any number of channels over one scheduler. The service handle holds a compute
 * group with the scheduler, the channel list and, when sharing is on, a list of reference-counted
 * models. A queued call fills the channel's inference handle and pushes a copy of its task;
 * QV_MDL_ForwardZapu then finds the channel, runs the pass and calls the completion, while a
 * synchronous caller sleeps until its own sequence number comes back or a deadline passes. The
 * group lock guards the lists, reference counts and in-flight counts, the channel lock the
 * sequence and wait state. Channels must be deleted before the service.
 */
#include "qv_mdl_api.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

// An empty list is a head linked to itself, so walks end on reaching the head and no link is ever
// null.
void QV_MDL_ListInit(ST_MDL_LIST *pstHead)
{
    pstHead->pstNext = pstHead;
    pstHead->pstPrev = pstHead;
}

void QV_MDL_ListInsertFront(ST_MDL_LIST *pstHead, ST_MDL_LIST *pstNode)
{
    pstNode->pstNext = pstHead->pstNext;
    pstNode->pstPrev = pstHead;
    // The old first node is reached through the head, so its back link is set before the head's
    // pstNext is overwritten.
    pstHead->pstNext->pstPrev = pstNode;
    pstHead->pstNext = pstNode;
}

void QV_MDL_ListUnlink(ST_MDL_LIST *pstNode)
{
    pstNode->pstPrev->pstNext = pstNode->pstNext;
    pstNode->pstNext->pstPrev = pstNode->pstPrev;
    // Linking the node to itself makes a second unlink harmless and leaves no pointers into the
    // list.
    pstNode->pstNext = pstNode;
    pstNode->pstPrev = pstNode;
}

// When set, QV_MDL_TaskSync calls it between queueing its task and starting to wait.
std::atomic<QV_MDL_SYNC_HOOK_FXN> g_qv_mdl_sync_hook{nullptr};

namespace {

constexpr uint32_t kMaxBatch = 32;
constexpr uint32_t kMaxPriority = 99;
// Bytes in front of the image array: the part of an input that is cleared on filling and that must
// always reach the queue.
constexpr uint32_t kInputHeader = offsetof(ST_MDL_INPUT, astImage);

// The links sit inside the node, so its address is the link's minus the member offset. p must not
// be the list head, which has no node around it.
ST_MDL_MODEL_NODE *node_of(ST_MDL_LIST *p)
{
    return reinterpret_cast<ST_MDL_MODEL_NODE *>(reinterpret_cast<uint8_t *>(p) -
                                                 offsetof(ST_MDL_MODEL_NODE, stLink));
}

// The same step back for channels; again the list head must not be passed.
QV_MDL_CHN_HANDLE chn_of(ST_MDL_LIST *p)
{
    return reinterpret_cast<QV_MDL_CHN_HANDLE>(reinterpret_cast<uint8_t *>(p) -
                                               offsetof(struct QV_MDL_CHN_HANDLE_S, stLink));
}

// Bytes of the local input that go into the queue: the caller's size, but
// always the header, which numbers the task, and the images, from which the
// worker fills again when another fill came between.
uint32_t queued_size(uint32_t uiInputSize, uint32_t uiImgNum)
{
    // A size below the scheduler's minimum is passed on as it is instead of being raised.
    if (uiInputSize < QV_MDL_SCHE_MIN_INPUT_SIZE)
        return uiInputSize;
    // With two images the queue gets at least the header plus 2 x sizeof(ST_DL_IMAGE), however
    // little the caller stated; a larger size is kept.
    const uint32_t whole = kInputHeader + uiImgNum * static_cast<uint32_t>(sizeof(ST_DL_IMAGE));
    return uiInputSize < whole ? whole : uiInputSize;
}

// Next task number of the channel (never 0).
uint32_t next_seq(QV_MDL_CHN_HANDLE pHandle)
{
    QV_LOCK(&pHandle->stLock);
    // 0 is reserved for nobody waiting, so after 4294967295 the count goes on with 1. Asynchronous
    // tasks draw from the same counter as synchronous ones, so their completions cannot be
    // mistaken for the one a waiter expects.
    if (++pHandle->uiSeq == 0)
        pHandle->uiSeq = 1;
    const uint32_t seq = pHandle->uiSeq;
    QV_UNLOCK(&pHandle->stLock);
    return seq;
}

// Queues {inference handle, copy of the task} with its input taken from pstLocal.
uint32_t push_task(QV_MDL_CHN_HANDLE pHandle, const ST_MDL_TASK *pstTask, ST_MDL_INPUT *pstLocal,
                   const char *failText)
{
    // The queued record and the input it points to are locals of the calling functions. They only
    // have to last until QV_MDL_ScheTaskDo returns, as the queue takes its own copy of the input.
    ST_MDL_SCHE_TASK stSche;
    memset(&stSche, 0, sizeof stSche);
    stSche.pComputeHandle = pHandle->pComputeHandle;
    if (memcpy_s(&stSche.stTask, sizeof stSche.stTask, pstTask, sizeof *pstTask) != 0) {
        QV_LOGE("memcpy failed");
        return QV_MDL_ERR_COPY;
    }
    // Redirected in the copy alone; the caller's task keeps its own input pointer.
    stSche.stTask.pstInput = pstLocal;
    stSche.stTask.uiInputSize = queued_size(pstTask->uiInputSize, pstLocal->uiImgNum);
    uint32_t ret = QV_MDL_ScheTaskDo(pHandle->pstGroup->pstSche, &stSche, pstTask->uiPriority);
    if (ret != 0) {
        QV_LOGE("%s", failText);
        return ret;
    }
    return 0;
}

// Loads a model into a node of its own, linked to no list. The single reference it starts with
// belongs to the caller, and *ppNode is written only if the load succeeded.
uint32_t QV_MDL_CreateModelNode(QV_MDL_HANDLE pHandle, const char *path, ST_MDL_MODEL_NODE **ppNode)
{
    ST_MDL_MODEL_NODE *node = static_cast<ST_MDL_MODEL_NODE *>(QV_MALLOC(sizeof(ST_MDL_MODEL_NODE)));
    if (node == nullptr) {
        QV_LOGE("alloc pstModel is null");
        return QV_MDL_ERR_MALLOC;
    }
    memset(node, 0, sizeof *node);
    uint32_t ret = QV_MDL_ZapuLoadModel(&node->pstModel, path, pHandle->iFd);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ZapuLoadModel error");
        QV_FREE(node);
        return ret;
    }
    // The path came from the channel record, so it fits.
    memcpy(node->acModelPath, path, strnlen(path, QV_MDL_PATH_LEN - 1) + 1);
    // Linked to itself until the caller inserts it; a node that is not shared stays that way.
    QV_MDL_ListInit(&node->stLink);
    node->uiRefCnt = 1;
    *ppNode = node;
    return 0;
}

// The model of path with one reference taken for the caller: a shared node
// of the same path, or a new one.
uint32_t QV_MDL_GetModelNode(QV_MDL_HANDLE pHandle, const char *path, ST_MDL_MODEL_NODE **ppNode)
{
    ST_MDL_COMPUTE_GROUP *pstGroup = &pHandle->stGroup;
    // Without sharing every channel loads the path anew and its node never enters the model list.
    if (pstGroup->uiShareModel == 0)
        return QV_MDL_CreateModelNode(pHandle, path, ppNode);

    // Walk and insertion under one lock period: a path is never loaded twice.
    QV_LOCK(&pstGroup->stLock);
    for (ST_MDL_LIST *p = pstGroup->stModelList.pstNext; p != &pstGroup->stModelList; p = p->pstNext) {
        ST_MDL_MODEL_NODE *node = node_of(p);
        if (strcmp(node->acModelPath, path) == 0) {
            // Counted before the lock is released, so a channel being deleted meanwhile cannot
            // drop the last reference and free the node.
            node->uiRefCnt++;
            QV_UNLOCK(&pstGroup->stLock);
            *ppNode = node;
            return 0;
        }
    }
    // The load runs with the group lock held, so other channel creations and the workers' channel
    // lookups wait until it is done.
    uint32_t ret = QV_MDL_CreateModelNode(pHandle, path, ppNode);
    if (ret == 0)
        QV_MDL_ListInsertFront(&pstGroup->stModelList, &(*ppNode)->stLink);
    QV_UNLOCK(&pstGroup->stLock);
    return ret;
}

// Walks the list without locking, so the caller must hold the group lock.
void QV_MDL_ModelListPrint(ST_MDL_COMPUTE_GROUP *pstGroup)
{
    for (ST_MDL_LIST *p = pstGroup->stModelList.pstNext; p != &pstGroup->stModelList; p = p->pstNext)
        QV_LOGE("model print ref: %d", static_cast<int>(node_of(p)->uiRefCnt));
}

} // namespace

// The caller must hold the group lock, and the result stays usable after unlocking only if
// uiInFlight was raised first. The inference handle is merely compared, never dereferenced, so a
// task left over from a deleted channel can be looked up without harm.
QV_MDL_CHN_HANDLE QV_MDL_FindChn(ST_MDL_COMPUTE_GROUP *pstGroup, const void *pComputeHandle)
{
    for (ST_MDL_LIST *p = pstGroup->stChnList.pstNext; p != &pstGroup->stChnList; p = p->pstNext) {
        QV_MDL_CHN_HANDLE pChn = chn_of(p);
        if (pChn->pComputeHandle == pComputeHandle)
            return pChn;
    }
    return nullptr;
}

// Gives back one reference and unloads the model with the last. The count and the list change
// under the lock, while the slower unloading happens outside it.
uint32_t QV_MDL_DestoryModelNode(ST_MDL_COMPUTE_GROUP *pstGroup, ST_MDL_MODEL_NODE *pstNode)
{
    if (pstNode == nullptr) {
        QV_LOGE("Input Ptr Null");
        return QV_MDL_ERR_NO_NODE;
    }
    QV_LOCK(&pstGroup->stLock);
    // Stops at 0, since the unsigned count would otherwise wrap to a huge value.
    if (pstNode->uiRefCnt > 0)
        pstNode->uiRefCnt--;
    // Remembered in a local because, after unlocking, another holder may free the node; only the
    // thread that saw 0 may touch it again.
    const bool last = pstNode->uiRefCnt == 0;
    if (last && pstGroup->uiShareModel != 0)
        QV_MDL_ListUnlink(&pstNode->stLink);
    QV_UNLOCK(&pstGroup->stLock);
    if (!last)
        return 0;
    // Unlinked: no creator finds the node any more.
    if (QV_MDL_ZapuUnLoadModel(pstNode->pstModel) != 0)
        QV_LOGE("QV_MDL_ZapuUnLoadModel. error");
    QV_LOGI("unload model");
    QV_FREE(pstNode);
    return 0;
}

// Builds the local input from the caller's and loads it into the channel's inference handle on the
// calling thread. uiSeq numbers the task; direct runs pass 0.
uint32_t QV_MDL_FillZapu(QV_MDL_CHN_HANDLE pHandle, const ST_MDL_INPUT *pstInput, ST_MDL_INPUT *pstLocal,
                         uint32_t uiSeq)
{
    ST_MDL_COMPUTE_GROUP *pstGroup = pHandle->pstGroup;
    QV_LOCK(&pstGroup->stLock);
    // Serves purely as a check that the channel is still listed: after QV_MDL_DeleteChn has
    // unlinked it, fills are refused.
    QV_MDL_CHN_HANDLE pFound = QV_MDL_FindChn(pstGroup, pHandle->pComputeHandle);
    QV_UNLOCK(&pstGroup->stLock);
    if (pFound == nullptr) {
        QV_LOGE("handle %p not exit", static_cast<void *>(pHandle->pComputeHandle));
        return QV_MDL_ERR_VALUE;
    }
    if (pstInput == nullptr) {
        QV_LOGE("pstInput is null");
        return QV_MDL_ERR_NULL;
    }
    const uint32_t num = pstInput->uiImgNum;
    // num sizes the copy below, so it is bounded by the image array first.
    if (num < 1 || num > QV_MDL_MAX_IMAGES) {
        QV_LOGE("image num %d error", static_cast<int>(num));
        return QV_MDL_ERR_VALUE;
    }
    // Only the header is cleared; image slots from num on stay unset, and uiImgNum tells how many
    // are valid.
    memset(pstLocal, 0, kInputHeader);
    pstLocal->uiRawData = pstInput->uiRawData;
    pstLocal->uiSegIdx = pstInput->uiSegIdx;
    pstLocal->uiImgNum = num;
    // The number travels with the input: QV_MDL_ForwardZapu copies it into the result's uiPad,
    // where QV_MDL_TaskSignal compares it with the awaited one.
    pstLocal->uiReserved = uiSeq;
    if (memcpy_s(pstLocal->astImage, sizeof pstLocal->astImage, pstInput->astImage,
                 num * sizeof(ST_DL_IMAGE)) != 0) {
        QV_LOGE("memcpy failed");
        return QV_MDL_ERR_COPY;
    }
    uint32_t ret = QV_MDL_ZapuFillData(pHandle->pComputeHandle, pstLocal);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ZapuForward error");
        return ret;
    }
    return 0;
}

// Called by the scheduler's workers, with the compute group as pUserArg. It returns 0 in every
// case; the outcome of a pass reaches the submitter through the completion.
uint32_t QV_MDL_ForwardZapu(void *pComputeHandle, uint32_t uiWorkerIdx, ST_MDL_TASK *pstTask, void *pUserArg)
{
    ST_MDL_COMPUTE_GROUP *pstGroup = static_cast<ST_MDL_COMPUTE_GROUP *>(pUserArg);
    QV_LOCK(&pstGroup->stLock);
    QV_MDL_CHN_HANDLE pChn = QV_MDL_FindChn(pstGroup, pComputeHandle);
    if (pChn != nullptr)
        pChn->uiInFlight++; // released only after the completion has returned
    QV_UNLOCK(&pstGroup->stLock);
    // The channel was deleted while its task was queued. The task ends here without a completion.
    if (pChn == nullptr) {
        QV_LOGE("handle %p not exit", pComputeHandle);
        return 0;
    }

    const ST_MDL_INPUT *pstIn = pstTask->pstInput;
    ST_MDL_ZAPU_FWD_PARAM stFwd = {uiWorkerIdx, pstIn->uiSegIdx, pstIn->uiImgNum, 0};
    // Lives on the worker's stack, so a completion must copy what it wants to keep before it
    // returns.
    ST_MDL_RESULT stResult;
    memset(&stResult, 0, sizeof stResult);
    uint32_t ret = QV_MDL_ZapuForwardInput(pChn->pComputeHandle, pstIn, &stFwd, &stResult);
    if (ret != 0)
        QV_LOGE("QV_MDL_ZapuForward error");
    stResult.uiPad = pstIn->uiReserved;
    // The completion is optional and also runs after a failed pass, with the error in ret. No lock
    // is held here, so it may take the channel lock.
    if (pstTask->pfnCallback != nullptr)
        pstTask->pfnCallback(pstTask->pUserArg, &stResult, pstTask->pstResult, ret);

    QV_LOCK(&pstGroup->stLock);
    // Decrement and wake-up share one lock period with the waiter's test in QV_MDL_DeleteChn, so
    // the wake-up cannot be lost. After the unlock pChn must not be used, because the deleter may
    // already be freeing it.
    if (--pChn->uiInFlight == 0)
        QV_COM_ThreadCondBroadcast(&pstGroup->stIdleCond, __func__, __LINE__);
    QV_UNLOCK(&pstGroup->stLock);
    return 0;
}

// Completion for synchronous tasks, run on a worker thread. It hands the result to the waiter if
// that one still expects this very task.
uint32_t QV_MDL_TaskSignal(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst, uint32_t code)
{
    if (pUserArg == nullptr) {
        QV_LOGE("arg NULL");
        return QV_MDL_ERR_NULL;
    }
    if (pstFwdResult == nullptr) {
        QV_LOGE("blob NULL");
        return QV_MDL_ERR_NULL;
    }
    if (pstDst == nullptr) {
        QV_LOGE("pOutArgs NULL");
        return QV_MDL_ERR_NULL;
    }
    QV_MDL_CHN_HANDLE pChn = static_cast<QV_MDL_CHN_HANDLE>(pUserArg);
    const uint32_t seq = pstFwdResult->uiPad;
    QV_LOCK(&pChn->stLock);
    // If task 7 timed out, uiWaitSeq went back to 0 and the next call waits for 8. A late
    // completion of 7 matches neither value and is dropped.
    if (pChn->uiWaitSeq != 0 && seq == pChn->uiWaitSeq) {
        if (code == 0) {
            // Copied under the channel lock while the waiter is still registered, so after a
            // timeout the caller's result buffer is not written any more.
            memcpy(pstDst, pstFwdResult, sizeof *pstDst);
            // The sequence number is internal and is removed before the caller sees the result.
            pstDst->uiPad = 0;
        }
        pChn->uiResult = code;
        pChn->uiDone = 1;
        QV_COM_ThreadCondSignal(&pChn->stCond, __func__, __LINE__);
    } else {
        QV_LOGD("drop completion %d, waiting for %d", static_cast<int>(seq),
                static_cast<int>(pChn->uiWaitSeq));
    }
    QV_UNLOCK(&pChn->stLock);
    return 0;
}

// Sleeps until the completion sets uiDone or the deadline passes, then returns the pass's code or
// that of the wait. pbTimedOut tells the two apart, since both can be nonzero.
uint32_t QV_MDL_TaskWait(QV_MDL_CHN_HANDLE pHandle, uint32_t u32TimeOut, bool *pbTimedOut)
{
    struct timespec now;
    struct timespec deadline;
    // The deadline is absolute on the monotonic clock, which setting the system time does not
    // move. pthread_cond_timedwait measures on the condition's own clock, so the condition must
    // have been set up for the same one.
    clock_gettime(CLOCK_MONOTONIC, &now);
    QV_COM_DeadlineAfter(&now, u32TimeOut, &deadline);
    int rc = 0;
    QV_LOCK(&pHandle->stLock);
    // A wake-up without the done flag waits on toward the same deadline.
    while (pHandle->uiDone == 0 && rc == 0)
        rc = pthread_cond_timedwait(&pHandle->stCond.cond, &pHandle->stLock, &deadline);
    uint32_t ret;
    *pbTimedOut = pHandle->uiDone == 0;
    // The flag decides, not rc: a completion that arrives just as the time runs out still counts
    // as a success.
    if (pHandle->uiDone != 0) {
        ret = pHandle->uiResult;
    } else {
        // Abandoned: a late completion of this task is dropped.
        QV_LOGW("process timeout: %d", rc);
        ret = static_cast<uint32_t>(rc);
    }
    // Done before unlocking, so the slot is free for the next call and no completion can slip in
    // between.
    pHandle->uiDone = 0;
    pHandle->uiWaitSeq = 0;
    pHandle->stCond.flag.store(0, std::memory_order_relaxed);
    QV_UNLOCK(&pHandle->stLock);
    return ret;
}

namespace {

// Creates the scheduler with the group's forward function as its worker callback.
uint32_t QV_MDL_CreateSche(QV_MDL_HANDLE pHandle, const ST_MDL_INIT_PARAM *pstInitParam)
{
    ST_MDL_SCHE_PARAM stParam;
    memset(&stParam, 0, sizeof stParam);
    memcpy(stParam.szName, QV_MDL_SCHE_NAME, sizeof QV_MDL_SCHE_NAME);
    stParam.uiThreadNum = pstInitParam->uiThreadNum;
    for (int i = 0; i < 4; ++i)
        stParam.auiCore[i] = pstInitParam->auiCore[i];
    // Each queue entry has room for a whole input with all its images.
    stParam.uiDataSize = sizeof(ST_MDL_INPUT);
    stParam.uiMaxQueueLen = pstInitParam->uiMaxQueueLen;
    stParam.pfnForward = QV_MDL_ForwardZapu;
    // The workers keep this address, which lies inside the service handle. The handle must
    // therefore outlive the scheduler, and QV_MDL_Destory stops the scheduler before freeing it.
    stParam.pUserArg = &pHandle->stGroup;
    uint32_t ret = QV_MDL_ScheCreate(&pHandle->stGroup.pstSche, &stParam);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ScheCreate error");
        return ret;
    }
    return 0;
}

} // namespace

extern "C" {

// Sets up the service: group, lock, condition and scheduler. *ppHandle is written only on success,
// and no models are loaded until channels are created.
uint32_t QV_MDL_Init(QV_MDL_HANDLE *ppHandle, const ST_MDL_INIT_PARAM *pstInitParam)
{
    if (ppHandle == nullptr) {
        QV_LOGE("gHandle is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstInitParam == nullptr) {
        QV_LOGE("initParam is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstInitParam->uiThreadNum > QV_MDL_SCHE_MAX_WORKER) {
        QV_LOGE("thread num %d error", static_cast<int>(pstInitParam->uiThreadNum));
        return QV_MDL_ERR_VALUE;
    }
    void *mem = QV_MALLOC(sizeof(struct QV_MDL_HANDLE_S));
    if (mem == nullptr) {
        QV_LOGE("alloc ghandle is null");
        return QV_MDL_ERR_MALLOC;
    }
    QV_MDL_HANDLE pHandle = new (mem) QV_MDL_HANDLE_S(); // cleared
    ST_MDL_COMPUTE_GROUP *pstGroup = &pHandle->stGroup;
    // The lists, lock and condition must be ready before the scheduler exists, as its workers use
    // all of them through the group.
    QV_MDL_ListInit(&pstGroup->stModelList);
    QV_MDL_ListInit(&pstGroup->stChnList);
    QV_COM_ThreadLockInit(&pstGroup->stLock, __func__, __LINE__);
    QV_COM_ThreadCondInit(&pstGroup->stIdleCond, __func__, __LINE__);
    pstGroup->iRefCnt = 0;
    pstGroup->uiShareModel = pstInitParam->uiShareModel;

    uint32_t ret = QV_MDL_CreateSche(pHandle, pstInitParam);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateSche. failed");
        // Undoes the set-up in reverse, so a failed start leaves nothing allocated.
        QV_COM_ThreadCondDeinit(&pstGroup->stIdleCond, __func__, __LINE__);
        QV_COM_ThreadLockDeinit(&pstGroup->stLock, __func__, __LINE__);
        QV_FREE(pHandle);
        return ret;
    }
    pHandle->stInitParam = *pstInitParam;
    *ppHandle = pHandle;
    return 0;
}

int32_t QV_MDL_GetServiceFd(QV_MDL_HANDLE pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("pMdlHandle is null");
        return 0;
    }
    return pHandle->iFd;
}

// Takes a model reference, creates an inference handle on that model and enters the channel in the
// group. A failure undoes the steps before it, and *ppHandle is written only at the end.
uint32_t QV_MDL_CreateChn(QV_MDL_CHN_HANDLE *ppHandle, QV_MDL_HANDLE pHandle,
                          const ST_MDL_CHN_PARAM *pstParam)
{
    if (pHandle == nullptr) {
        QV_LOGE("gHandle is null");
        return QV_MDL_ERR_NULL;
    }
    if (ppHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstParam == nullptr) {
        QV_LOGE("initParam is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstParam->batchNum > kMaxBatch) {
        QV_LOGE("batchNum %d error", static_cast<int>(pstParam->batchNum));
        return QV_MDL_ERR_VALUE;
    }
    if (pstParam->uiPriority > kMaxPriority) {
        QV_LOGE("priority %d error", static_cast<int>(pstParam->uiPriority));
        return QV_MDL_ERR_VALUE;
    }
    if (pstParam->modelPath == nullptr) {
        QV_LOGE("modelPath is null");
        return QV_MDL_ERR_NULL;
    }

    void *mem = QV_MALLOC(sizeof(struct QV_MDL_CHN_HANDLE_S));
    if (mem == nullptr) {
        QV_LOGE("alloc handle is null");
        return QV_MDL_ERR_MALLOC;
    }
    QV_MDL_CHN_HANDLE pChn = new (mem) QV_MDL_CHN_HANDLE_S(); // cleared
    // A path too long for the record is refused here, so later code can rely on it fitting.
    // Sharing compares these strings, so two spellings of one file count as different models.
    int rc = strcpy_s(pChn->acModelPath, sizeof pChn->acModelPath, pstParam->modelPath);
    if (rc != 0) {
        QV_LOGE("memcpy failed");
        QV_FREE(pChn);
        return static_cast<uint32_t>(rc);
    }

    ST_MDL_COMPUTE_GROUP *pstGroup = &pHandle->stGroup;
    ST_MDL_MODEL_NODE *pstNode = nullptr;
    uint32_t ret = QV_MDL_GetModelNode(pHandle, pChn->acModelPath, &pstNode);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateModelNode error");
        QV_LOGE("QV_MDL_CreateZapu. failed");
        QV_FREE(pChn);
        return ret;
    }

    // Every channel has its own inference handle, also on a shared model.
    ST_MDL_ZAPU_CREATE_PARAM stZapu = {pHandle->iFd,        pstNode->pstModel,   pstParam->batchNum,
                                       pstParam->max_roi_num, pstParam->uiOpxDma, pstParam->uiFillMode};
    ret = QV_MDL_ZapuCreate(&pChn->pComputeHandle, &stZapu);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ZapuCreate error");
        QV_LOGE("QV_MDL_CreateZapu. failed");
        // Gives back the reference taken above, which unloads the model if no other channel holds
        // it.
        QV_MDL_DestoryModelNode(pstGroup, pstNode);
        QV_FREE(pChn);
        return ret;
    }

    pChn->iFd = pHandle->iFd;
    pChn->pstModelNode = pstNode;
    pChn->pstGroup = pstGroup;
    pChn->uiPriority = pstParam->uiPriority;
    // Initialised before the channel is listed, because from then on other threads can find it.
    QV_COM_ThreadLockInit(&pChn->stLock, __func__, __LINE__);
    QV_COM_ThreadCondInit(&pChn->stCond, __func__, __LINE__);
    QV_LOCK(&pstGroup->stLock);
    // Counts live channels; QV_MDL_Destory refuses to run while it is not 0. Nothing after this
    // point can fail, so the insertion never has to be undone.
    pstGroup->iRefCnt++;
    QV_MDL_ListInsertFront(&pstGroup->stChnList, &pChn->stLink);
    const int32_t iRefCnt = pstGroup->iRefCnt;
    QV_UNLOCK(&pstGroup->stLock);
    QV_LOGI("pstGroup: %p pComputeHandle: %p iRefCnt: %d priority:%d batch:%d", static_cast<void *>(pstGroup),
            static_cast<void *>(pChn->pComputeHandle), iRefCnt, static_cast<int>(pChn->uiPriority),
            static_cast<int>(pstParam->batchNum));
    *ppHandle = pChn;
    return 0;
}

// Answered directly from the inference handle, without queueing a task.
uint32_t QV_MDL_GetChnAttr(QV_MDL_CHN_HANDLE pHandle, uint32_t u32SegIdx, ST_MDL_CHN_ATTR *pstAttr)
{
    if (pstAttr == nullptr) {
        QV_LOGE("attr is null");
        return QV_MDL_ERR_NULL;
    }
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ERR_NULL;
    }
    if (pHandle->pstGroup == nullptr) {
        QV_LOGE("QV_MDL_GetChnAttr error pstGroup is null");
        return QV_MDL_ERR_NULL;
    }
    if (pHandle->pComputeHandle == nullptr) {
        QV_LOGE("QV_MDL_GetChnAttr pComputeHandle is null");
        return QV_MDL_ERR_NULL;
    }
    uint32_t ret = QV_MDL_GetZapuAttr(pHandle->pComputeHandle, u32SegIdx, pstAttr);
    if (ret != 0) {
        QV_LOGE("QV_MDL_GetZapuAttr error");
        return ret;
    }
    return 0;
}

// Fills and runs the model on the calling thread, past the scheduler. It does not raise
// uiInFlight, so the caller must not delete the channel while it runs.
uint32_t QV_MDL_Task(QV_MDL_CHN_HANDLE pHandle, ST_MDL_TASK *pstTask, ST_MDL_RESULT *pstFwdResult)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstTask == nullptr) {
        QV_LOGE("task is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstFwdResult == nullptr) {
        QV_LOGE("pstFwdResult is null");
        return QV_MDL_ERR_NULL;
    }
    if (pHandle->pstGroup == nullptr) {
        QV_LOGE("QV_MDL_Task error pstGroup is null");
        return QV_MDL_ERR_NULL;
    }
    if (pHandle->pComputeHandle == nullptr) {
        QV_LOGE("QV_MDL_Task pComputeHandle is null");
        return QV_MDL_ERR_NULL;
    }
    // Priority 0 stands for the channel's own. It is written back into the caller's task, so a
    // reused task keeps the replaced value.
    if (pstTask->uiPriority == 0)
        pstTask->uiPriority = pHandle->uiPriority;
    ST_MDL_INPUT stLocal;
    uint32_t ret = QV_MDL_FillZapu(pHandle, pstTask->pstInput, &stLocal, 0);
    if (ret != 0) {
        QV_LOGE("QV_MDL_FillZapu error");
        return ret;
    }
    // Worker index 0, as no scheduler worker takes part.
    ST_MDL_ZAPU_FWD_PARAM stFwd = {0, stLocal.uiSegIdx, stLocal.uiImgNum, pstTask->uiPriority};
    ret = QV_MDL_ZapuForward(pHandle->pComputeHandle, &stFwd, pstFwdResult);
    if (ret != 0)
        QV_LOGE("QV_MDL_ZapuForward error");
    return ret;
}

// Registers the wait, fills, queues and then sleeps for at most u32TimeOut. The channel has one
// wait slot, so synchronous calls on the same channel must not overlap.
uint32_t QV_MDL_TaskSync(QV_MDL_CHN_HANDLE pHandle, ST_MDL_TASK *pstTask, ST_MDL_RESULT *pstFwdResult,
                         uint32_t u32TimeOut)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstTask == nullptr) {
        QV_LOGE("task is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstFwdResult == nullptr) {
        QV_LOGE("pstFwdResult is null");
        return QV_MDL_ERR_NULL;
    }
    if (u32TimeOut == 0) {
        QV_LOGE("timeOut is 0");
        return QV_MDL_ERR_VALUE;
    }
    if (pHandle->pstGroup == nullptr) {
        QV_LOGE("QV_MDL_TaskSync error pstGroup is null");
        return QV_MDL_ERR_NULL;
    }
    if (pHandle->pComputeHandle == nullptr) {
        QV_LOGE("QV_MDL_TaskSync pComputeHandle is null");
        return QV_MDL_ERR_NULL;
    }

    // Registered before the task is queued: a worker may finish before this thread starts waiting,
    // and its completion must already find the number it has to match.
    QV_LOCK(&pHandle->stLock);
    pHandle->uiDone = 0;
    pHandle->uiResult = 0;
    if (++pHandle->uiSeq == 0)
        pHandle->uiSeq = 1;
    const uint32_t seq = pHandle->uiSeq;
    pHandle->uiWaitSeq = seq;
    QV_UNLOCK(&pHandle->stLock);
    QV_LOGD("sync task %d", static_cast<int>(seq));

    ST_MDL_INPUT stLocal;
    uint32_t ret = QV_MDL_FillZapu(pHandle, pstTask->pstInput, &stLocal, seq);
    if (ret != 0) {
        QV_LOGE("QV_MDL_FillZapu error");
    } else {
        // These three fields of the caller's task are overwritten, so a completion of the caller's
        // own is not called on this path.
        pstTask->pstResult = pstFwdResult;
        pstTask->pUserArg = pHandle;
        pstTask->pfnCallback = QV_MDL_TaskSignal;
        if (pstTask->uiPriority == 0)
            pstTask->uiPriority = pHandle->uiPriority;
        ret = push_task(pHandle, pstTask, &stLocal, "QV_MDL_ScheTaskDo failed");
    }
    // Nothing was queued, so no completion will come; the wait slot is released here because
    // QV_MDL_TaskWait will not run.
    if (ret != 0) {
        QV_LOCK(&pHandle->stLock);
        pHandle->uiWaitSeq = 0;
        QV_UNLOCK(&pHandle->stLock);
        return ret;
    }

    QV_MDL_SYNC_HOOK_FXN hook = g_qv_mdl_sync_hook.load(std::memory_order_relaxed);
    if (hook != nullptr)
        hook(pHandle);
    bool timedOut = false;
    // If the task is already done, the flag is set and the wait returns at once.
    ret = QV_MDL_TaskWait(pHandle, u32TimeOut, &timedOut);
    if (timedOut) {
        // Timed out: a task still waiting in the queue is skipped.
        QV_LOGE("QV_MDL_TaskWait failed");
        // Acts on the inference handle, not on a single sequence number, so it concerns whatever
        // this channel still has in the queue.
        QV_MDL_ScheFlushFakeTask(pHandle->pstGroup->pstSche, pHandle->pComputeHandle);
    }
    return ret;
}

// Returns once the task is queued, and a return of 0 says nothing about the pass itself. The
// caller's completion runs on a worker thread, so pUserArg and pstResult have to stay valid until
// then.
uint32_t QV_MDL_TaskAsync(QV_MDL_CHN_HANDLE pHandle, ST_MDL_TASK *pstTask)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstTask == nullptr) {
        QV_LOGE("task is null");
        return QV_MDL_ERR_NULL;
    }
    if (pHandle->pstGroup == nullptr) {
        QV_LOGE("QV_MDL_TaskAsync error pstGroup is null");
        return QV_MDL_ERR_NULL;
    }
    if (pHandle->pComputeHandle == nullptr) {
        QV_LOGE("QV_MDL_TaskAsync pComputeHandle is null");
        return QV_MDL_ERR_NULL;
    }
    ST_MDL_INPUT stLocal;
    // Images are copied and loaded before returning, so the caller's input structure may be reused
    // at once.
    uint32_t ret = QV_MDL_FillZapu(pHandle, pstTask->pstInput, &stLocal, next_seq(pHandle));
    if (ret != 0) {
        QV_LOGE("QV_MDL_FillZapu error");
        return ret;
    }
    if (pstTask->uiPriority == 0)
        pstTask->uiPriority = pHandle->uiPriority;
    return push_task(pHandle, pstTask, &stLocal, "QV_MDL_ScheTaskDo error");
}

// Unlinks the channel, waits out a running pass and only then frees what the pass uses. It must
// not be called from the channel's own completion: that pass stays in flight until the completion
// returns, so the wait would never end.
uint32_t QV_MDL_DeleteChn(QV_MDL_CHN_HANDLE pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ERR_NULL;
    }
    ST_MDL_COMPUTE_GROUP *pstGroup = pHandle->pstGroup;
    // From now on the worker skips the channel's tasks and fills fail.
    QV_LOCK(&pstGroup->stLock);
    // Comes first, so that no new pass can start: a worker raises uiInFlight only for a channel it
    // finds in the list, under this same lock.
    QV_MDL_ListUnlink(&pHandle->stLink);
    QV_UNLOCK(&pstGroup->stLock);
    QV_MDL_ScheFlushFakeTask(pstGroup->pstSche, pHandle->pComputeHandle);

    QV_COM_ThreadUsleep(QV_MDL_DELETE_WAIT_US);
    QV_LOCK(&pstGroup->stLock);
    QV_LOGI("pstGroup: %p pComputeHandle: %p iRefCnt:%d", static_cast<void *>(pstGroup),
            static_cast<void *>(pHandle->pComputeHandle), pstGroup->iRefCnt);
    // A pass that got past the worker's channel check ends with its completion.
    while (pHandle->uiInFlight != 0)
        QV_COM_ThreadCondWait(&pstGroup->stIdleCond, &pstGroup->stLock, __func__, __LINE__);
    QV_UNLOCK(&pstGroup->stLock);
    // The inference handle was created on the model, so it goes before the model reference is
    // given back.
    if (QV_MDL_ZapuDestory(pHandle->pComputeHandle) != 0)
        QV_LOGE("QV_MDL_ZapuDestory. error");

    uint32_t ret = 0;
    if (pHandle->pstModelNode == nullptr) {
        QV_LOGE("Input Ptr Null");
        QV_LOGE("QV_MDL_DestoryZapu error");
        ret = QV_MDL_ERR_NO_NODE;
    } else {
        // A failure here is only logged; the channel is freed all the same and the function still
        // returns 0.
        uint32_t rc = QV_MDL_DestoryModelNode(pstGroup, pHandle->pstModelNode);
        if (rc != 0)
            QV_LOGE("QV_MDL_DestoryModelNode. error. 0x%x.", rc);
    }
    QV_LOCK(&pstGroup->stLock);
    // Lowered only after the scheduler and the model node are finished with, since a count of 0
    // allows QV_MDL_Destory to go ahead.
    pstGroup->iRefCnt--;
    QV_UNLOCK(&pstGroup->stLock);

    QV_COM_ThreadLockDeinit(&pHandle->stLock, __func__, __LINE__);
    QV_COM_ThreadCondDeinit(&pHandle->stCond, __func__, __LINE__);
    QV_FREE(pHandle);
    return ret;
}

// Stops the scheduler first, then releases the lock, the descriptor and the memory. While channels
// exist it changes nothing and returns an error, so it can be called again later.
uint32_t QV_MDL_Destory(QV_MDL_HANDLE pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("gHandle is null");
        return QV_MDL_ERR_NULL;
    }
    ST_MDL_COMPUTE_GROUP *pstGroup = &pHandle->stGroup;
    QV_LOCK(&pstGroup->stLock);
    int32_t iRefCnt = pstGroup->iRefCnt;
    QV_UNLOCK(&pstGroup->stLock);
    if (iRefCnt != 0) {
        // Never release the service under live channels.
        QV_LOGE("group is ref %d error", iRefCnt);
        return QV_MDL_ERR_VALUE;
    }
    // The workers reach the group lock through their user argument, so they must be gone before it
    // is torn down. If stopping fails, the handle stays whole.
    uint32_t ret = QV_MDL_ScheDestory(pstGroup->pstSche);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ScheDestory error");
        return ret;
    }
    pstGroup->pstSche = nullptr;
    QV_COM_ThreadCondDeinit(&pstGroup->stIdleCond, __func__, __LINE__);
    QV_COM_ThreadLockDeinit(&pstGroup->stLock, __func__, __LINE__);
    // A descriptor of 0 means that none was opened.
    if (pHandle->iFd != 0)
        close(pHandle->iFd);
    QV_FREE(pHandle);
    QV_LOGE("QV_MDL_Destory exit!!!");
    return 0;
}

// Logs the scheduler state, then the shared models and each channel's inference handle.
uint32_t QV_MDL_Print(QV_MDL_HANDLE pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("gHandle is null");
        return QV_MDL_ERR_NULL;
    }
    ST_MDL_COMPUTE_GROUP *pstGroup = &pHandle->stGroup;
    QV_LOGI("========= ScheStatus Start ========");
    QV_MDL_SchePrint(pstGroup->pstSche);
    // Held for the whole walk: QV_MDL_DeleteChn needs this lock to unlink a channel, so none of
    // the handles printed here can be destroyed meanwhile.
    QV_LOCK(&pstGroup->stLock);
    if (pstGroup->uiShareModel != 0) {
        QV_LOGI("-------- model list -------");
        QV_MDL_ModelListPrint(pstGroup);
    }
    for (ST_MDL_LIST *p = pstGroup->stChnList.pstNext; p != &pstGroup->stChnList; p = p->pstNext) {
        QV_MDL_CHN_HANDLE pChn = chn_of(p);
        QV_LOGI("-------- fwd:%p", static_cast<void *>(pChn->pComputeHandle));
        QV_MDL_ZapuPrint(pChn->pComputeHandle);
    }
    QV_UNLOCK(&pstGroup->stLock);
    QV_LOGI("========= ScheStatus End ========");
    return 0;
}

} // extern "C"
