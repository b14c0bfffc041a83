/*
 * Tracks frames through a processing pipeline and reports those that never get a result, and keeps
 * timing statistics per module. Frame nodes come from one fixed pool and circulate between a free,
 * an in-process and a lost list under a single lock. Releasing a frame declares the older ones in
 * process lost; a background thread passes these to the output function and returns their nodes to
 * the free list. The statistics bypass the lock and use relaxed atomics, fed by an enter call and
 * a leave call around each module's work.
 */
#include "qv_dfx.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <new>

#include "guardc.h"
#include "qv_com_thread.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

namespace {

// Indexed by eModel, so the order must match the module numbers; module_static checks the range
// before a caller's number is used here.
const char kModelName[QV_DFX_MODEL_NUM][8] = {"DET", "MOT", "QA", "REC", "LPR", "VTR", "VWD", "FUSE"};

// Timing of one module. Each module is bracketed by one thread; the print
// reads from another, so the words are atomics.
struct DfxStatic {
    std::atomic<uint32_t> enterCnt{0};
    std::atomic<uint32_t> leaveCnt{0};
    std::atomic<uint32_t> entryTime{0};  // ms
    std::atomic<uint32_t> last{0};       // ms
    std::atomic<uint32_t> cnt{0};
    std::atomic<uint32_t> errorCnt{0};
    std::atomic<uint32_t> max{0};
    std::atomic<uint32_t> min{0};        // 0 while unset
    std::atomic<uint32_t> avg{0};
    std::atomic<uint32_t> total{0};
    std::atomic<uint32_t> lastFrameIndex{0};  // 0 while unset
};

// Relaxed order suffices for the statistics because no other data is published through them; a
// print may combine words from two different updates.
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

} // namespace

// Needs its constructor and destructor run by hand, since its memory comes from QV_MALLOC. Once
// the pool is set up, each node sits on exactly one of the three lists whenever the lock is free.
struct QV_DFX_HANDLE_S {
    std::atomic<uint32_t> exitFlag{0};
    ST_COM_THREAD stThread{};
    ST_DFX_FRAME *pFrameBuf = nullptr;
    ST_DFX_FRAME stProcList{};  // frames handed on, oldest first
    ST_DFX_FRAME stFreeList{};
    ST_DFX_FRAME stLostList{};  // declared lost, not yet reported
    // Guards the three lists and the nodes on them, but not the statistics or exitFlag.
    pthread_mutex_t lock;
    DfxStatic astStatic[QV_DFX_MODEL_NUM];
    ST_DFX_CREATE_PARAM stParam{};
};

namespace {

// Circular doubly linked lists with their heads as sentinels.
void list_init(ST_DFX_FRAME *head)
{
    head->pNext = head;
    head->pPrev = head;
}

bool list_empty(const ST_DFX_FRAME *head)
{
    return head->pNext == head;
}

// Leaves the node linked to itself, so it can be pushed onto another list and a repeated unlink
// changes nothing.
void list_unlink(ST_DFX_FRAME *node)
{
    node->pPrev->pNext = node->pNext;
    node->pNext->pPrev = node->pPrev;
    node->pNext = node;
    node->pPrev = node;
}

void list_push_front(ST_DFX_FRAME *head, ST_DFX_FRAME *node)
{
    // The old first node is read through head->pNext twice, so head->pNext has to be overwritten
    // last.
    node->pNext = head->pNext;
    node->pPrev = head;
    head->pNext->pPrev = node;
    head->pNext = node;
}

void list_push_back(ST_DFX_FRAME *head, ST_DFX_FRAME *node)
{
    node->pPrev = head->pPrev;
    node->pNext = head;
    head->pPrev->pNext = node;
    head->pPrev = node;
}

uint32_t list_count(const ST_DFX_FRAME *head)
{
    uint32_t n = 0;
    for (const ST_DFX_FRAME *p = head->pNext; p != head; p = p->pNext)
        ++n;
    return n;
}

uint32_t now_ms()
{
    // The 32-bit count wraps after about 49.7 days; unsigned subtraction of two readings still
    // gives the right duration, e.g. 0x10 - 0xFFFFFFF0 = 32 ms.
    return static_cast<uint32_t>(QV_COM_ThreadTimeGetUs() / 1000u);
}

DfxStatic *module_static(QV_DFX_HANDLE *h, uint32_t eModel)
{
    if (h == nullptr) {
        QV_LOGE("pHandle is null\n");
        return nullptr;
    }
    if (eModel >= QV_DFX_MODEL_NUM) {
        QV_LOGE("eModel %d error\n", static_cast<int32_t>(eModel));
        return nullptr;
    }
    return &h->astStatic[eModel];
}

void QV_DFX_ModeStaticPrint(QV_DFX_HANDLE *h)
{
    for (uint32_t m = 0; m < QV_DFX_MODEL_NUM; ++m) {
        const DfxStatic &s = h->astStatic[m];
        QV_LOGI("############# %s #############\n", kModelName[m]);
        QV_LOGI("PROC: avg[%d ms] max[%d ms] min[%d ms] cnt[%d] errorCnt[%d]\n",
                static_cast<int32_t>(s.avg.load(kRelaxed)), static_cast<int32_t>(s.max.load(kRelaxed)),
                static_cast<int32_t>(s.min.load(kRelaxed)), static_cast<int32_t>(s.cnt.load(kRelaxed)),
                static_cast<int32_t>(s.errorCnt.load(kRelaxed)));
    }
}

uint32_t QV_DFX_InitFrameList(QV_DFX_HANDLE *h)
{
    const uint32_t count = h->stParam.maxFrameCnt;
    ST_DFX_FRAME *pool = nullptr;
    // The size is passed as 32 bits, so a count whose product would wrap is refused and reported
    // as an allocation failure.
    if (count <= UINT32_MAX / sizeof(ST_DFX_FRAME))
        pool = static_cast<ST_DFX_FRAME *>(QV_MALLOC(count * static_cast<uint32_t>(sizeof(ST_DFX_FRAME))));
    if (pool == nullptr) {
        QV_LOGE("pFrameBuf alloc error\n");
        return QV_DFX_ERR_MALLOC;
    }
    for (uint32_t k = 0; k < count; ++k) {
        pool[k] = ST_DFX_FRAME{};
        list_push_back(&h->stFreeList, &pool[k]);
    }
    h->pFrameBuf = pool;
    return 0;
}

// Counterpart of the placement new in QV_DFX_Create. It does not free the frame pool or the lock,
// which callers must deal with first.
void destroy_handle(QV_DFX_HANDLE *h)
{
    h->~QV_DFX_HANDLE_S();
    QV_FREE(h);
}

// Reports every frame on the lost list to the output function, every 40 ms.
void *QV_DFX_ErroFrameThread(void *arg)
{
    QV_DFX_HANDLE *h = static_cast<QV_DFX_HANDLE *>(arg);
    const ST_DFX_CREATE_PARAM &p = h->stParam;
    char name[32] = {0};
    if (sprintf_s(name, sizeof name, "DFX_%d_%d", static_cast<int32_t>(p.ChType),
                  static_cast<int32_t>(p.uiChnIndex)) < 0)
        QV_LOGE("sprintf_s Failed");
    QV_COM_ThreadSetName(name);

    ST_IPC_RESULT record;
    bool stop = false;
    while (!stop && h->exitFlag.load(kRelaxed) == 0) {
        // The lock is held at every test of the inner loop; leaving that loop on an empty list
        // keeps it held, leaving on stop does not.
        QV_LOCK(&h->lock);
        while (!list_empty(&h->stLostList)) {
            ST_DFX_FRAME *node = h->stLostList.pNext;
            int ret = memset_s(&record, sizeof record, 0, sizeof record);
            if (ret != 0)
                QV_LOGE("memset_s record error %d\n", ret);
            // Runs with the lock held and the node still on the lost list, so the node cannot be
            // reused meanwhile. A slow callback delays every alloc, free and release call.
            if (p.pOutFun != nullptr)
                p.pOutFun(p.pUserHandle, node->pUserArg, QV_IPC_RESULT_KIND_LOST, &record);
            QV_LOGE("ChType:%d,C:%d,frame [%d] pucImageData [%p] Error Frame\n", static_cast<int32_t>(p.ChType),
                    static_cast<int32_t>(p.uiChnIndex), static_cast<int32_t>(node->uiFrameIndex),
                    static_cast<void *>(node->pucImageData));
            list_unlink(node);
            list_push_front(&h->stFreeList, node);
            // Dropping the lock between two frames lets the pipeline threads in while a long lost
            // list is drained.
            QV_UNLOCK(&h->lock);
            if (h->exitFlag.load(kRelaxed) != 0) {
                stop = true;
                break;
            }
            QV_LOCK(&h->lock);
        }
        // The stop path has already unlocked, so it must skip the unlock below.
        if (stop)
            break;
        QV_UNLOCK(&h->lock);
        QV_COM_ThreadUsleep(QV_DFX_PERIOD_US);
    }
    QV_LOGI("#### %s exit ####\n", name);
    return nullptr;
}

} // namespace

uint32_t QV_DFX_Create(QV_DFX_HANDLE **ph, const ST_DFX_CREATE_PARAM *param)
{
    if (ph == nullptr) {
        QV_LOGE("pHandle is null\n");
        return QV_DFX_ERR_NULL;
    }
    if (param == nullptr) {
        QV_LOGE("pstCreateParam is null\n");
        return QV_DFX_ERR_NULL;
    }
    // Only channel types 12 and 17 may go without an output function; their lost frames are just
    // logged and recycled.
    if (param->pOutFun == nullptr && param->ChType != 12 && param->ChType != 17) {
        QV_LOGE("pOutFun is null\n");
        return QV_DFX_ERR_NULL;
    }
    if (param->maxFrameCnt == 0) {
        QV_LOGE("maxFrameCnt is 0\n");
        return QV_DFX_ERR_PARAM;
    }

    void *mem = QV_MALLOC(static_cast<uint32_t>(sizeof(QV_DFX_HANDLE)));
    if (mem == nullptr) {
        QV_LOGE("hdl alloc error\n");
        return QV_DFX_ERR_MALLOC;
    }
    QV_DFX_HANDLE *h = new (mem) QV_DFX_HANDLE();
    // The heads must point to themselves before QV_DFX_InitFrameList pushes the pool onto the free
    // list.
    list_init(&h->stProcList);
    list_init(&h->stFreeList);
    list_init(&h->stLostList);
    h->stParam = *param;

    uint32_t ret = QV_DFX_InitFrameList(h);
    if (ret != 0) {
        QV_LOGE("QV_DFX_InitFrameList error. 0x%x\n", ret);
        destroy_handle(h);
        return ret;
    }

    // The lock must exist before the thread starts, as the thread takes it at once. A failed start
    // undoes the lock, the pool and the handle, and *ph stays unwritten.
    QV_COM_ThreadLockInit(&h->lock, __func__, __LINE__);
    ST_COM_THREAD_PARAM tp = {};
    tp.iPriority = QV_DFX_THREAD_PRIORITY;
    tp.uiCore0 = 1;
    tp.start_routine = QV_DFX_ErroFrameThread;
    tp.arg = h;
    ret = QV_COM_ThreadCreate(&h->stThread, &tp);
    if (ret != 0) {
        QV_LOGE("QV_COM_ThreadCreate error\n");
        QV_COM_ThreadLockDeinit(&h->lock, __func__, __LINE__);
        QV_FREE(h->pFrameBuf);
        destroy_handle(h);
        return ret;
    }
    *ph = h;
    return 0;
}

uint32_t QV_DFX_Destory(QV_DFX_HANDLE *h)
{
    if (h == nullptr) {
        QV_LOGE("pHandle is null\n");
        return QV_DFX_ERR_NULL;
    }
    // The flag has to be set before the join or the thread would never end. It is seen after the
    // current frame or sleep; lost frames still queued then go unreported.
    h->exitFlag.store(1, kRelaxed);
    QV_DFX_ModeStaticPrint(h);
    QV_COM_ThreadJoin(&h->stThread);
    // Only after the join, because the thread uses both the pool and the lock.
    QV_FREE(h->pFrameBuf);
    QV_COM_ThreadLockDeinit(&h->lock, __func__, __LINE__);
    destroy_handle(h);
    return 0;
}

void QV_DFX_ProcEnter(QV_DFX_HANDLE *h, uint32_t eModel)
{
    DfxStatic *s = module_static(h, eModel);
    if (s == nullptr)
        return;
    s->enterCnt.fetch_add(1, kRelaxed);
    s->entryTime.store(now_ms(), kRelaxed);
}

void QV_DFX_ProcLeave(QV_DFX_HANDLE *h, uint32_t eModel)
{
    DfxStatic *s = module_static(h, eModel);
    if (s == nullptr)
        return;
    // fetch_add returns the old value, hence the + 1 to include this call.
    const uint32_t leave = s->leaveCnt.fetch_add(1, kRelaxed) + 1;
    const uint32_t cnt = s->cnt.fetch_add(1, kRelaxed) + 1;
    const uint32_t last = now_ms() - s->entryTime.load(kRelaxed);
    s->last.store(last, kRelaxed);
    const uint32_t total = s->total.fetch_add(last, kRelaxed) + last;
    // Integer mean over all calls so far: 2, 4 and 7 ms total 13 and give 4.
    s->avg.store(total / cnt, kRelaxed);
    // A plain load and store is enough because one thread brackets each module.
    if (last > s->max.load(kRelaxed))
        s->max.store(last, kRelaxed);
    const uint32_t min = s->min.load(kRelaxed);
    if (min == 0 || min > last)
        s->min.store(last, kRelaxed);
    s->errorCnt.fetch_add(s->enterCnt.load(kRelaxed) - leave, kRelaxed);
}

void QV_DFX_FrameIndexAnalysis(QV_DFX_HANDLE *h, uint32_t eModel, uint32_t frameIndex)
{
    DfxStatic *s = module_static(h, eModel);
    if (s == nullptr)
        return;
    const uint32_t last = s->lastFrameIndex.load(kRelaxed);
    // Unsigned, so an index that goes backwards gives a huge difference and warns too; a repeated
    // index gives 0 and doesn't.
    const uint32_t diff = frameIndex - last;
    if (last != 0 && diff > 1)
        QV_LOGW("[%s] maybe lost %d [%d]->[%d]\n", kModelName[eModel], static_cast<int32_t>(diff),
                static_cast<int32_t>(frameIndex), static_cast<int32_t>(last));
    s->lastFrameIndex.store(frameIndex, kRelaxed);
}

ST_DFX_FRAME *QV_DFX_AllocFrame(QV_DFX_HANDLE *h, const ST_DFX_FRAME *info)
{
    if (h == nullptr) {
        QV_LOGE("pHandle is null\n");
        return nullptr;
    }
    if (info == nullptr) {
        QV_LOGE("pstFrame is null\n");
        return nullptr;
    }
    QV_LOCK(&h->lock);
    if (list_empty(&h->stFreeList)) {
        QV_UNLOCK(&h->lock);
        QV_LOGE("empty Frame is full\n");
        return nullptr;
    }
    ST_DFX_FRAME *node = h->stFreeList.pNext;
    list_unlink(node);
    // Copies the payload fields one by one; copying the whole struct would overwrite the node's
    // list links.
    node->uiFrameIndex = info->uiFrameIndex;
    node->pucImageData = info->pucImageData;
    node->pUserArg = info->pUserArg;
    // Appending keeps the list oldest first, the order QV_DFX_ReleaseFrame relies on to tell which
    // frames were overtaken.
    list_push_back(&h->stProcList, node);
    QV_UNLOCK(&h->lock);
    return node;
}

// Takes one frame back without declaring older ones lost. The node is looked up by address, so one
// that isn't in process is left alone and 0 is still returned; an empty list gives
// QV_DFX_ERR_PARAM.
uint32_t QV_DFX_FreeFrame(QV_DFX_HANDLE *h, ST_DFX_FRAME *node)
{
    if (h == nullptr) {
        QV_LOGE("pHandle is null\n");
        return QV_DFX_ERR_NULL;
    }
    if (node == nullptr) {
        QV_LOGE("pstFrame is null\n");
        return QV_DFX_ERR_NULL;
    }
    QV_LOCK(&h->lock);
    if (list_empty(&h->stProcList)) {
        QV_UNLOCK(&h->lock);
        return QV_DFX_ERR_PARAM;
    }
    for (ST_DFX_FRAME *cur = h->stProcList.pNext; cur != &h->stProcList; cur = cur->pNext) {
        if (cur == node) {
            list_unlink(node);
            list_push_front(&h->stFreeList, node);
            break;
        }
    }
    QV_UNLOCK(&h->lock);
    return 0;
}

// Ends a frame that got its result. With 1, 2, 3 and 4 in process, releasing 3 moves 1 and 2 to
// the lost list and 3 to the free list, while 4 stays.
uint32_t QV_DFX_ReleaseFrame(QV_DFX_HANDLE *h, ST_DFX_FRAME *node)
{
    if (h == nullptr) {
        QV_LOGE("pHandle is null\n");
        return QV_DFX_ERR_NULL;
    }
    if (node == nullptr) {
        QV_LOGE("pstFrame is null\n");
        return QV_DFX_ERR_NULL;
    }
    QV_LOCK(&h->lock);
    ST_DFX_FRAME *head = &h->stProcList;
    if (list_empty(head)) {
        QV_UNLOCK(&h->lock);
        return QV_DFX_ERR_PARAM;
    }
    QV_LOGD("pos: %p cur: %p head: %p pstNode:%p\n", static_cast<void *>(head->pNext),
            static_cast<void *>(node->pNext), static_cast<void *>(head), static_cast<void *>(node));
    // Every frame handed on before this one will get no result.
    ST_DFX_FRAME *cur = head->pNext;
    while (cur != head && cur != node) {
        // Saved first, because unlinking makes cur point to itself.
        ST_DFX_FRAME *next = cur->pNext;
        list_unlink(cur);
        list_push_front(&h->stLostList, cur);
        cur = next;
    }
    list_unlink(node);
    list_push_front(&h->stFreeList, node);
    QV_UNLOCK(&h->lock);
    return 0;
}

uint32_t QV_DFX_GetStatic(QV_DFX_HANDLE *h, const uint32_t *pFlag)
{
    if (h == nullptr) {
        QV_LOGE("pHandle is null\n");
        return QV_DFX_ERR_NULL;
    }
    if (pFlag == nullptr) {
        QV_LOGE("pFlag is null\n");
        return QV_DFX_ERR_NULL;
    }
    if (*pFlag != 0)
        QV_DFX_ModeStaticPrint(h);
    return 0;
}

uint32_t QV_DFX_GetListCount(QV_DFX_HANDLE *h, ST_DFX_LIST_COUNT *count)
{
    if (h == nullptr || count == nullptr)
        return QV_DFX_ERR_NULL;
    // Counting all three under one lock gives a consistent picture: the counts add up to
    // maxFrameCnt.
    QV_LOCK(&h->lock);
    count->uiInProcess = list_count(&h->stProcList);
    count->uiFree = list_count(&h->stFreeList);
    count->uiLost = list_count(&h->stLostList);
    QV_UNLOCK(&h->lock);
    return 0;
}

// Monotonic microseconds, unaffected by changes of the wall clock; 2 s and 500000 ns give 2000500.
// Only differences between two readings are meaningful.
int64_t elapsedus(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + static_cast<int64_t>(ts.tv_nsec) / 1000;
}
