/*
 * Runs model tasks on a fixed set of worker threads fed from one bounded priority queue, a binary
 * max-heap of pointers to preallocated buffers. A submitted task has its input copied into a free
 * buffer, then the workers are woken; a worker pops the highest key into its own copy and calls
 * the forward function with no lock held. The queue lock guards the heap and the priority
 * counters, the wake lock the exit flags and the sleep; the two are not held together here.
 * Creation must finish before tasks are accepted, and destruction joins the workers before it
 * frees what they use.
 */
#include "qv_mdl_schedule.h"

#include <cstring>
#include <new>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

namespace {

// Elements lie uiEleSize bytes apart, header plus payload, so plain indexing on the element type
// would land inside a payload. The cast to size_t comes before the product so that it is not cut
// to 32 bits on a 64-bit target.
ST_MDL_SCHE_ELEMENT *element_at(ST_MDL_SCHE_PRI_QUEUE *q, uint32_t i)
{
    return reinterpret_cast<ST_MDL_SCHE_ELEMENT *>(q->pu8Pool + static_cast<size_t>(i) * q->uiEleSize);
}

// The payload starts right behind the header in the same pool slot, so it has no allocation of its
// own to free.
uint8_t *element_data(ST_MDL_SCHE_ELEMENT *e)
{
    return reinterpret_cast<uint8_t *>(e) + sizeof(ST_MDL_SCHE_ELEMENT);
}

// Cut to 32 bits, the value wraps after about 49.7 days. Here it only serves the log output of
// QV_MDL_SchePrint, not the order of tasks.
uint32_t now_ms()
{
    return static_cast<uint32_t>(QV_COM_ThreadTimeGetUs() / 1000u);
}

void *fxn_ptr(QV_MDL_TASK_FXN f)
{
    return reinterpret_cast<void *>(f);
}

// Rounds v up to a multiple of a, which must not be 0: (13, 8) gives 20 / 8 * 8 = 16, while (16,
// 8) stays 16 and (0, 8) stays 0.
uint64_t round_up(uint64_t v, uint64_t a)
{
    return (v + a - 1) / a * a;
}

// Allocates all elements in one zeroed block and hands them out as free heap entries. On failure
// neither lock nor pool exists, so the caller must not call QV_MDL_ScheDestoryPriQueue then. A
// maxLen of 0 makes the pool size 0 and ends as an allocation error.
uint32_t QV_MDL_ScheCreatePriQueue(ST_MDL_SCHE_PRI_QUEUE *q, uint32_t maxLen, uint32_t dataSize)
{
    // The rounding keeps the header of the next element aligned. The sizes are computed in 64 bits
    // so that the check against UINT32_MAX sees the true product before it is narrowed for the
    // allocation.
    uint64_t eleSize = round_up(sizeof(ST_MDL_SCHE_ELEMENT) + static_cast<uint64_t>(dataSize),
                                alignof(ST_MDL_SCHE_ELEMENT));
    uint64_t poolSize = eleSize * maxLen;
    q->pu8Pool = nullptr;
    if (poolSize != 0 && poolSize <= UINT32_MAX)
        q->pu8Pool = static_cast<uint8_t *>(QV_MALLOC(static_cast<uint32_t>(poolSize)));
    if (q->pu8Pool == nullptr) {
        QV_LOGE("alloc pElePtr error");
        return QV_MDL_SCHE_ERR_MALLOC;
    }
    memset(q->pu8Pool, 0, static_cast<size_t>(poolSize));
    QV_COM_ThreadLockInit(&q->stLock, __func__, __LINE__);
    q->uiCurQueueLen.store(0, std::memory_order_relaxed);
    q->uiMaxQueueLen = maxLen;
    q->uiDataSize = dataSize;
    q->uiEleSize = static_cast<uint32_t>(eleSize);
    // From here on apstHeap[0..maxLen-1] is a permutation of the pool's elements: push and pop
    // only swap pointers. Entries 1 to uiCurQueueLen are the heap, the ones above are free, and
    // entry 0 stays unused so that the parent of i is i / 2.
    for (uint32_t i = 0; i < maxLen; ++i) {
        ST_MDL_SCHE_ELEMENT *e = element_at(q, i);
        e->stTask.pstInput = reinterpret_cast<ST_MDL_INPUT *>(element_data(e));
        e->stTask.uiInputSize = dataSize;
        q->apstHeap[i] = e;
    }
    // Each counter is maxLen - 1 minus the number of queued tasks of that priority; push lowers it
    // and pop raises it again.
    for (uint32_t p = 0; p < QV_MDL_SCHE_PRI_NUM; ++p)
        q->auiPriCnt[p] = maxLen - 1;
    QV_LOGI("QV_MDL_ScheCreatePriQueue. u32MaxQueueLen: %d u32CurQueueLen:%d ", static_cast<int>(maxLen),
            static_cast<int>(q->uiCurQueueLen.load(std::memory_order_relaxed)));
    return 0;
}

void QV_MDL_ScheDestoryPriQueue(ST_MDL_SCHE_PRI_QUEUE *q)
{
    QV_COM_ThreadLockDeinit(&q->stLock, __func__, __LINE__);
    QV_FREE(q->pu8Pool);
    q->pu8Pool = nullptr;
}

// Tells the first count workers to exit, wakes them and joins them; they run
// what still waits before they end.
void QV_MDL_ScheStopWorkers(QV_MDL_SCHE_HANDLE *h, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        // The flag changes under the wake lock, so a worker cannot check it, miss the change and
        // then sleep through the broadcast. The broadcast wakes all workers, but those whose own
        // flag is still 0 go back to waiting.
        QV_LOCK(&h->stWakeLock);
        h->astWorker[i].uiExit = 1;
        QV_COM_ThreadCondBroadcast(&h->stWakeCond, __func__, __LINE__);
        QV_UNLOCK(&h->stWakeLock);
    }
    // Joining starts only after every flag is set, so the workers wind down side by side rather
    // than one after another.
    for (uint32_t i = 0; i < count; ++i)
        QV_COM_ThreadJoin(&h->astWorker[i].stThread);
}

// Starts the workers one by one. The queue, the wake lock and condition and the worker data must
// exist already, because a thread may use them as soon as it is created.
uint32_t QV_MDL_ScheInitResource(QV_MDL_SCHE_HANDLE *h, uint32_t dataStride)
{
    const ST_MDL_SCHE_PARAM *p = &h->stParam;
    for (uint32_t i = 0; i < p->uiThreadNum; ++i) {
        ST_MDL_SCHE_WORKER *w = &h->astWorker[i];
        memcpy(w->szName, p->szName, sizeof w->szName);
        w->uiIdx = i;
        w->pstQueue = &h->stQueue;
        w->pUserArg = p->pUserArg;
        w->pstWakeLock = &h->stWakeLock;
        w->pstWakeCond = &h->stWakeCond;
        w->uiExit = 0;
        w->pfnForward = p->pfnForward;
        // Each worker owns one slice of the block, dataStride bytes long, so inputs of tasks
        // running at the same time do not overlap.
        w->pu8CurData = h->pu8WorkerData != nullptr ? h->pu8WorkerData + static_cast<size_t>(i) * dataStride
                                                    : nullptr;
        QV_LOGI("[%d] [%s] create", static_cast<int>(i), w->szName);

        ST_COM_THREAD_PARAM tp = {};
        tp.iPriority = QV_MDL_SCHE_WORKER_PRIORITY;
        tp.uiCore0 = p->auiCore[0];
        tp.uiCore1 = p->auiCore[1];
        tp.uiCore2 = p->auiCore[2];
        tp.uiCore3 = p->auiCore[3];
        tp.start_routine = QV_MDL_ScheForwardTsk;
        tp.arg = w;
        if (QV_COM_ThreadCreate(&w->stThread, &tp) != 0) {
            QV_LOGE("QV_COM_ThreadCreate error");
            QV_LOGE("QV_MDL_ScheInitResource error");
            // Only workers 0 to i - 1 have a thread to join. After this none is running, and the
            // caller can free the queue and the worker data.
            QV_MDL_ScheStopWorkers(h, i);
            return QV_MDL_SCHE_ERR_THREAD;
        }
    }
    return 0;
}

// Runs the task in the worker's stCur. A task flushed while it was queued has uiValid 0: it is
// dropped here without a forward call and counts neither as success nor as failure.
void QV_MDL_ScheRun(ST_MDL_SCHE_WORKER *w)
{
    ST_MDL_SCHE_ELEMENT *e = &w->stCur;
    if (e->uiValid == 0) {
        QV_LOGE("u32UsrPri:%d fake!!!!", static_cast<int>(e->uiUsrPri));
        return;
    }
    uint32_t ret = w->pfnForward(e->pComputeHandle, w->uiIdx, &e->stTask, w->pUserArg);
    if (ret == 0)
        w->uiFwdOk.fetch_add(1, std::memory_order_relaxed);
    else
        w->uiFwdFail.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// Queues a copy of pData with the header fields of pstHead; the input pointer inside pstHead is
// not used. Result pointer, user argument and callback are carried over as they are, so what they
// point to must outlive the task. A refused push leaves heap and counters unchanged.
uint32_t QV_MDL_SchePriQueuePush(ST_MDL_SCHE_PRI_QUEUE *q, const ST_MDL_SCHE_ELEMENT *pstHead, const void *pData,
                                 uint32_t uiSize)
{
    // The clamped value indexes auiPriCnt and is also what gets stored, so that pop raises the
    // same counter that push lowered.
    uint32_t pri = pstHead->uiUsrPri > QV_MDL_SCHE_MAX_PRI ? QV_MDL_SCHE_MAX_PRI : pstHead->uiUsrPri;
    QV_LOCK(&q->stLock);
    uint32_t maxLen = q->uiMaxQueueLen;
    uint32_t len = q->uiCurQueueLen.load(std::memory_order_relaxed);
    // Entry 0 is never used, so a queue created with length 8 holds at most 7 tasks and one with
    // length 1 refuses every push.
    if (len >= maxLen - 1) {
        QV_LOGE("sche cur len [%d] max task len [%d] is full", static_cast<int>(len), static_cast<int>(maxLen));
        QV_UNLOCK(&q->stLock);
        return QV_MDL_SCHE_ERR_FULL;
    }
    uint32_t n = len + 1;
    ST_MDL_SCHE_ELEMENT *buf = q->apstHeap[n];

    // The buffer is free until the length grows: a refused copy queues nothing.
    int rc = memcpy_s(element_data(buf), q->uiDataSize, pData, uiSize);
    if (rc != 0) {
        QV_LOGE("dstMax:%d srcMax:%d", static_cast<int>(q->uiDataSize), static_cast<int>(uiSize));
        QV_UNLOCK(&q->stLock);
        return QV_MDL_SCHE_ERR_INPUT_SIZE;
    }

    // Each priority has its own band of maxLen keys, so a higher priority beats any lower one.
    // With maxLen 8, two pushes in a row at priority 2 get 2 * 8 + 7 = 23 and 22, the earlier one
    // being larger, while priority 1 reaches 15 at most. The full check keeps the counter at 1 or
    // more here, so it cannot wrap.
    uint32_t key = pri * maxLen + q->auiPriCnt[pri];
    q->auiPriCnt[pri]--;
    q->uiCurQueueLen.store(n, std::memory_order_relaxed);
    uint32_t pos = n;
    // Smaller parents move down until the place for the new key is found. With key 15 at the root,
    // a push of 23 starts at entry 2, moves 15 there and ends at entry 1. Only ancestors are
    // compared, so buf may get its own key after the loop.
    while (pos > 1 && q->apstHeap[pos / 2]->uiKey < key) {
        q->apstHeap[pos] = q->apstHeap[pos / 2];
        pos /= 2;
    }
    q->apstHeap[pos] = buf;

    buf->uiValid = pstHead->uiValid;
    buf->uiUsrPri = pri;
    buf->uiKey = key;
    buf->uiStartTime = pstHead->uiStartTime;
    buf->pComputeHandle = pstHead->pComputeHandle;
    buf->stTask.pstResult = pstHead->stTask.pstResult;
    buf->stTask.pUserArg = pstHead->stTask.pUserArg;
    buf->stTask.pstInput = reinterpret_cast<ST_MDL_INPUT *>(element_data(buf));
    // The forward function is told the full payload size of the queue, whatever size was pushed.
    buf->stTask.uiInputSize = q->uiDataSize;
    buf->stTask.uiPriority = 0;
    buf->stTask.pfnCallback = pstHead->stTask.pfnCallback;
    QV_LOGD("u32CurNode %d u32UsrPri %d u32TskPri %d u32CurQueueLen %d cb %p", static_cast<int>(pos),
            static_cast<int>(pri), static_cast<int>(key), static_cast<int>(n), fxn_ptr(buf->stTask.pfnCallback));
    QV_UNLOCK(&q->stLock);
    return 0;
}

// Moves the task with the largest key into pstWorker->stCur and its input into the worker's slice.
// Returns 1 if there was one and 0 on an empty queue; it never waits.
uint32_t QV_MDL_SchePriQueuePop(ST_MDL_SCHE_PRI_QUEUE *q, ST_MDL_SCHE_WORKER *pstWorker)
{
    QV_LOCK(&q->stLock);
    uint32_t n = q->uiCurQueueLen.load(std::memory_order_relaxed);
    if (n == 0) {
        QV_UNLOCK(&q->stLock);
        return 0;
    }
    ST_MDL_SCHE_ELEMENT *top = q->apstHeap[1];
    QV_LOGD("u32CurQueueLen: %d usrPri:%d tskPri:%d cb:%p", static_cast<int>(n), static_cast<int>(top->uiUsrPri),
            static_cast<int>(top->uiKey), fxn_ptr(top->stTask.pfnCallback));

    // The worker runs its own copy: the buffer goes back to the pool now.
    pstWorker->stCur = *top;
    // The copied header still points into the pool buffer, which the next push may overwrite once
    // the lock is released.
    pstWorker->stCur.stTask.pstInput = reinterpret_cast<ST_MDL_INPUT *>(pstWorker->pu8CurData);
    if (q->uiDataSize != 0)
        memcpy(pstWorker->pu8CurData, element_data(top), q->uiDataSize);

    ST_MDL_SCHE_ELEMENT *last = q->apstHeap[n];
    uint32_t len = n - 1;
    q->uiCurQueueLen.store(len, std::memory_order_relaxed);
    uint32_t pos = 1;
    // Sinks the former last element from the root, moving the larger child up while it is greater.
    // With keys 23, 15, 22 the last is 22 and two entries remain; child 15 is not greater, so 22
    // becomes the root.
    for (;;) {
        uint32_t child = 2 * pos;
        if (child > len)
            break;
        if (child + 1 <= len && q->apstHeap[child + 1]->uiKey > q->apstHeap[child]->uiKey)
            ++child;
        if (q->apstHeap[child]->uiKey <= last->uiKey)
            break;
        q->apstHeap[pos] = q->apstHeap[child];
        pos = child;
    }
    q->apstHeap[pos] = last;
    // The popped buffer goes to the entry just vacated, which makes it the next one a push takes.
    // With a single task, last and top are the same element and both stores write entry 1.
    q->apstHeap[n] = top;
    q->auiPriCnt[top->uiUsrPri]++;
    QV_UNLOCK(&q->stLock);
    return 1;
}

// Thread body of a worker: sleeps until there is work or its exit flag is set, then empties the
// queue before it looks at the flag again.
void *QV_MDL_ScheForwardTsk(void *arg)
{
    ST_MDL_SCHE_WORKER *w = static_cast<ST_MDL_SCHE_WORKER *>(arg);
    char name[32] = {0};
    if (sprintf_s(name, sizeof name, "SCHE_%s_%d", w->szName, static_cast<int>(w->uiIdx)) < 0)
        QV_LOGE("sprintf_s Failed");
    QV_COM_ThreadSetName(name);

    for (;;) {
        QV_LOCK(w->pstWakeLock);
        // Checked in a loop because one push wakes all workers and another may have taken the task
        // already. The length is read without the queue lock, which is why it is atomic.
        while (w->pstQueue->uiCurQueueLen.load(std::memory_order_relaxed) == 0 && w->uiExit == 0)
            QV_COM_ThreadCondWait(w->pstWakeCond, w->pstWakeLock, __func__, __LINE__);
        uint32_t exitNow = w->uiExit;
        QV_UNLOCK(w->pstWakeLock);

        // Runs outside the wake lock, so a long forward pass blocks neither submitters nor other
        // workers. As exitNow was read before this, tasks queued before the exit request are still
        // popped before the worker leaves.
        while (QV_MDL_SchePriQueuePop(w->pstQueue, w) != 0)
            QV_MDL_ScheRun(w);
        if (exitNow != 0)
            break;
    }
    QV_LOGE("###### %s exit ######", name);
    return nullptr;
}

// Builds the scheduler in the order lock and condition, queue, worker data, threads, and undoes
// the finished steps on failure. *ppHandle is written only on success.
uint32_t QV_MDL_ScheCreate(QV_MDL_SCHE_HANDLE **ppHandle, const ST_MDL_SCHE_PARAM *pstParam)
{
    if (ppHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_SCHE_ERR_NULL;
    }
    if (pstParam == nullptr) {
        QV_LOGE("init_param is null");
        return QV_MDL_SCHE_ERR_NULL;
    }
    if (pstParam->uiMaxQueueLen > QV_MDL_SCHE_MAX_QUEUE_LEN) {
        QV_LOGE("init_param task len %d error", static_cast<int>(pstParam->uiMaxQueueLen));
        return QV_MDL_SCHE_ERR_QUEUE_LEN;
    }
    if (pstParam->uiThreadNum > QV_MDL_SCHE_MAX_WORKER) {
        QV_LOGE("init_param thread num %d error", static_cast<int>(pstParam->uiThreadNum));
        return QV_MDL_SCHE_ERR_QUEUE_LEN;
    }
    if (pstParam->pfnForward == nullptr) {
        QV_LOGE("init_param forward is null");
        return QV_MDL_SCHE_ERR_NULL;
    }

    void *mem = QV_MALLOC(sizeof(QV_MDL_SCHE_HANDLE));
    if (mem == nullptr) {
        QV_LOGE("alloc ghandle is null");
        return QV_MDL_SCHE_ERR_MALLOC;
    }
    // Constructed in place on QV_MALLOC memory, so each way out must call the destructor by hand
    // before QV_FREE. Later code tests pu8WorkerData for null, so construction has to leave it
    // null.
    QV_MDL_SCHE_HANDLE *h = new (mem) QV_MDL_SCHE_HANDLE();
    h->stParam = *pstParam;
    // Forces an end on the name, since it is later printed with %s here and in each worker.
    h->stParam.szName[QV_MDL_SCHE_NAME_LEN - 1] = '\0';
    QV_COM_ThreadLockInit(&h->stWakeLock, __func__, __LINE__);
    QV_COM_ThreadCondInit(&h->stWakeCond, __func__, __LINE__);

    uint32_t ret = QV_MDL_ScheCreatePriQueue(&h->stQueue, h->stParam.uiMaxQueueLen, h->stParam.uiDataSize);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ScheCreatePriQueue. failed");
        QV_COM_ThreadCondDeinit(&h->stWakeCond, __func__, __LINE__);
        QV_COM_ThreadLockDeinit(&h->stWakeLock, __func__, __LINE__);
        h->~QV_MDL_SCHE_HANDLE();
        QV_FREE(h);
        return ret;
    }

    uint64_t stride = round_up(h->stParam.uiDataSize, alignof(ST_MDL_INPUT));
    uint64_t workerBytes = stride * h->stParam.uiThreadNum;
    if (workerBytes != 0) {
        if (workerBytes <= UINT32_MAX)
            h->pu8WorkerData = static_cast<uint8_t *>(QV_MALLOC(static_cast<uint32_t>(workerBytes)));
        if (h->pu8WorkerData == nullptr) {
            QV_LOGE("alloc worker data error");
            ret = QV_MDL_SCHE_ERR_MALLOC;
        }
    }
    if (ret == 0)
        ret = QV_MDL_ScheInitResource(h, static_cast<uint32_t>(stride));
    // Any threads already started have been joined by QV_MDL_ScheInitResource, so nothing uses
    // these buffers and locks any more.
    if (ret != 0) {
        if (h->pu8WorkerData != nullptr)
            QV_FREE(h->pu8WorkerData);
        QV_MDL_ScheDestoryPriQueue(&h->stQueue);
        QV_COM_ThreadCondDeinit(&h->stWakeCond, __func__, __LINE__);
        QV_COM_ThreadLockDeinit(&h->stWakeLock, __func__, __LINE__);
        h->~QV_MDL_SCHE_HANDLE();
        QV_FREE(h);
        return ret;
    }

    h->uiInited.store(1, std::memory_order_relaxed);
    *ppHandle = h;
    QV_LOGI("init compute [%s] ok", h->stParam.szName);
    return 0;
}

// Submits one task and returns without waiting for it. The input is copied, so the caller may
// reuse its buffer on return; the return code only tells whether the task was queued, not how it
// ran.
uint32_t QV_MDL_ScheTaskDo(QV_MDL_SCHE_HANDLE *pHandle, const ST_MDL_SCHE_TASK *pstTask, uint32_t uiPriority)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_SCHE_ERR_NULL;
    }
    if (pstTask == nullptr) {
        QV_LOGE("task is null");
        return QV_MDL_SCHE_ERR_NULL;
    }
    if (pHandle->uiInited.load(std::memory_order_relaxed) != 1) {
        QV_LOGE("hdl not init");
        return QV_MDL_SCHE_ERR_NOT_INIT;
    }
    if (pstTask->stTask.pstInput == nullptr) {
        QV_LOGE("pstInput is null");
        return QV_MDL_SCHE_ERR_NULL;
    }
    if (pstTask->stTask.uiInputSize < QV_MDL_SCHE_MIN_INPUT_SIZE) {
        QV_LOGE("input size %d too small", static_cast<int>(pstTask->stTask.uiInputSize));
        return QV_MDL_SCHE_ERR_INPUT_SIZE;
    }

    ST_MDL_SCHE_TASK words = {};
    int rc = memcpy_s(&words, sizeof words, pstTask, sizeof *pstTask);
    if (rc != 0)
        QV_LOGE("memcpy_s stTask error %d", rc);
    ST_MDL_SCHE_ELEMENT head = {};
    head.uiValid = 1;
    head.uiUsrPri = uiPriority;
    head.uiStartTime = now_ms();
    head.pComputeHandle = words.pComputeHandle;
    head.stTask = words.stTask;

    // An oversized input is refused by the copy inside the push.
    uint32_t ret = QV_MDL_SchePriQueuePush(&pHandle->stQueue, &head, pstTask->stTask.pstInput,
                                           pstTask->stTask.uiInputSize);
    if (ret != 0) {
        QV_LOGE("QV_MDL_SchePriQueuePush error");
        return ret;
    }
    // The new length is stored before this lock is taken. A worker thus either sees it in its
    // check or is already waiting and gets the broadcast, so the wakeup cannot be lost.
    QV_LOCK(&pHandle->stWakeLock);
    QV_COM_ThreadCondBroadcast(&pHandle->stWakeCond, __func__, __LINE__);
    QV_UNLOCK(&pHandle->stWakeLock);
    return 0;
}

// Cancels the queued tasks of one compute handle by marking them; they keep their place and count
// towards the queue length until a worker pops and drops them. A task already popped runs from the
// worker's copy and is not affected, so the caller must wait for it by other means.
uint32_t QV_MDL_ScheFlushFakeTask(QV_MDL_SCHE_HANDLE *pHandle, void *pComputeHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_SCHE_ERR_NULL;
    }
    if (pComputeHandle == nullptr) {
        QV_LOGE("pComputeHandle is null");
        return QV_MDL_SCHE_ERR_NULL;
    }
    if (pHandle->uiInited.load(std::memory_order_relaxed) != 1) {
        QV_LOGE("hdl not init");
        return QV_MDL_SCHE_ERR_NOT_INIT;
    }
    ST_MDL_SCHE_PRI_QUEUE *q = &pHandle->stQueue;
    QV_LOCK(&q->stLock);
    uint32_t len = q->uiCurQueueLen.load(std::memory_order_relaxed);
    for (uint32_t i = 1; i <= len; ++i) {
        if (q->apstHeap[i]->pComputeHandle == pComputeHandle)
            q->apstHeap[i]->uiValid = 0;
    }
    QV_UNLOCK(&q->stLock);
    return 0;
}

// Logs the queue in heap order, which is not the order of execution beyond the first entry. The
// queue lock is held throughout, so pushes and pops wait meanwhile.
uint32_t QV_MDL_SchePrint(QV_MDL_SCHE_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_SCHE_ERR_NULL;
    }
    if (pHandle->uiInited.load(std::memory_order_relaxed) != 1) {
        QV_LOGE("hdl not init");
        return QV_MDL_SCHE_ERR_NOT_INIT;
    }
    QV_LOGI("########### %s num:%d ###########", pHandle->stParam.szName,
            static_cast<int>(pHandle->stParam.uiThreadNum));
    ST_MDL_SCHE_PRI_QUEUE *q = &pHandle->stQueue;
    QV_LOCK(&q->stLock);
    uint32_t len = q->uiCurQueueLen.load(std::memory_order_relaxed);
    QV_LOGI("u32CurQueueLen %d u32MaxQueueLen %d ", static_cast<int>(len), static_cast<int>(q->uiMaxQueueLen));
    for (uint32_t i = 1; i <= len; ++i) {
        const ST_MDL_SCHE_ELEMENT *e = q->apstHeap[i];
        QV_LOGI("i %d prikey %d userkey %d startTime %d now %d", static_cast<int>(i), static_cast<int>(e->uiKey),
                static_cast<int>(e->uiUsrPri), static_cast<int>(e->uiStartTime), static_cast<int>(now_ms()));
    }
    QV_UNLOCK(&q->stLock);
    QV_LOGI("############################");
    return 0;
}

// Stops the scheduler after the workers have run what is still queued, so the call can last as
// long as those forward passes. The handle is freed, so no other call may be using it or use it
// later.
uint32_t QV_MDL_ScheDestory(QV_MDL_SCHE_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_SCHE_ERR_NULL;
    }
    // Cleared first, so that later submissions are refused while the workers empty the queue.
    pHandle->uiInited.store(0, std::memory_order_relaxed);
    QV_MDL_ScheStopWorkers(pHandle, pHandle->stParam.uiThreadNum);
    QV_MDL_ScheDestoryPriQueue(&pHandle->stQueue);
    QV_COM_ThreadLockDeinit(&pHandle->stWakeLock, __func__, __LINE__);
    QV_COM_ThreadCondDeinit(&pHandle->stWakeCond, __func__, __LINE__);
    if (pHandle->pu8WorkerData != nullptr)
        QV_FREE(pHandle->pu8WorkerData);
    pHandle->~QV_MDL_SCHE_HANDLE();
    QV_FREE(pHandle);
    return 0;
}
