/*
 * Stores fixed-size records by key in per-stream queues inside one allocated block: the header
 * first, then each element followed by its record bytes. Creation carves the block into slots and
 * empty lists. A put merges into a stored record, takes a free slot or evicts one, then appends to
 * the stream's list, so list order is age order. A get walks that list from the oldest end. Put
 * and get change slots and lists only under the store's lock, and the release and merge callbacks
 * run inside it.
 */
#include "qv_com_match.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "guardc.h"
#include "qv_com_thread.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

namespace {

// Header size rounded up to 8, so the first element starts at a multiple of 8 from the start of
// the block.
constexpr size_t kElementsOffset = (sizeof(QV_COM_MATCH_S) + 7) & ~static_cast<size_t>(7);

// Elements lie stream after stream: with cnt 4, stream 1 slot 2 is index 6, that is 6 strides past
// the element area's start.
QV_COM_MATCH_ELE *element_at(QV_COM_MATCH_HANDLE q, uint32_t chn, uint32_t slot)
{
    uint8_t *base = reinterpret_cast<uint8_t *>(q) + kElementsOffset;
    size_t index = static_cast<size_t>(chn) * q->stParam.cnt + slot;
    return reinterpret_cast<QV_COM_MATCH_ELE *>(base + index * q->uiStride);
}

// Steps back from the embedded link to its element. A list head sits in the header, not in an
// element, so it must never be passed here.
QV_COM_MATCH_ELE *element_of(QV_COM_MATCH_LINK *link)
{
    return reinterpret_cast<QV_COM_MATCH_ELE *>(reinterpret_cast<uint8_t *>(link) -
                                                offsetof(QV_COM_MATCH_ELE, stLink));
}

// A link pointing at itself is an empty list, which spares append and unlink all null checks.
void list_init(QV_COM_MATCH_LINK *head)
{
    head->next = head;
    head->prev = head;
}

void list_append(QV_COM_MATCH_LINK *head, QV_COM_MATCH_LINK *link)
{
    link->prev = head->prev;
    link->next = head;
    // The old tail must be reached through head->prev before the next line overwrites it.
    head->prev->next = link;
    head->prev = link;
}

void list_unlink(QV_COM_MATCH_LINK *link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    // Pointing the link at itself leaves no stale neighbours and makes a repeated unlink harmless.
    link->next = link;
    link->prev = link;
}

// Drops a stored element: release callback, then free and out of its list.
void drop_element(QV_COM_MATCH_HANDLE q, QV_COM_MATCH_ELE *ele)
{
    // The callback runs first, while key and data are still those of the stored record.
    if (q->stParam.pfnRelease != nullptr)
        q->stParam.pfnRelease(q->stParam.pArg, ele->iKey, ele->pucData, q->stParam.udata_size);
    ele->uiUsed = 0;
    ele->iKey = -1;
    list_unlink(&ele->stLink);
}

// The element that gives way when every slot of a full stream is used: the
// stream's newest stored element, or its oldest when the store was created
// so. The one place of the eviction policy.
QV_COM_MATCH_ELE *evict(QV_COM_MATCH_HANDLE q, uint32_t chn)
{
    QV_COM_MATCH_LINK *head = &q->astList[chn];
    // The list cannot be empty here: put evicts only when all slots are used, cnt is at least 1,
    // and each used slot is linked.
    QV_COM_MATCH_ELE *victim = element_of(q->bEvictOldest != 0 ? head->next : head->prev);
    drop_element(q, victim);
    return victim;
}

QV_COM_MATCH_ELE *free_slot(QV_COM_MATCH_HANDLE q, uint32_t chn)
{
    // Picks the lowest free index; slot order says nothing about age, which only the list records.
    // Null means the stream is full.
    for (uint32_t j = 0; j < q->stParam.cnt; ++j) {
        if (q->apstSlot[chn][j]->uiUsed == 0)
            return q->apstSlot[chn][j];
    }
    return nullptr;
}

// The element header's real size plus the record, rounded up to 8 bytes.
uint64_t stride_of(uint32_t udataSize)
{
    // Computed in 64 bits so a huge record size cannot wrap. With the 20-byte header of the 32-bit
    // ABI, a 10-byte record gives 30, rounded up to 32.
    uint64_t bytes = sizeof(QV_COM_MATCH_ELE) + static_cast<uint64_t>(udataSize);
    return (bytes + 7) & ~static_cast<uint64_t>(7);
}

uint64_t key_distance(int32_t a, int32_t b)
{
    // The subtraction needs 64 bits: INT32_MAX and INT32_MIN are 4294967295 apart, which would
    // overflow int32_t.
    int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    return static_cast<uint64_t>(d < 0 ? -d : d);
}

// Argument checks shared by put and get; true when the call may go on.
bool call_ok(QV_COM_MATCH_HANDLE q, uint32_t chn, const void *udata, uint32_t size)
{
    if (q == nullptr) {
        QV_LOGE("queue is null");
        return false;
    }
    if (udata == nullptr) {
        QV_LOGE("udata is null");
        return false;
    }
    if (q->uiInited.load(std::memory_order_relaxed) == 0) {
        QV_LOGE("hqueue not inited");
        return false;
    }
    // stParam is read before the lock is taken; it is written only during creation.
    if (chn >= q->stParam.matchNum) {
        QV_LOGE("chn error");
        return false;
    }
    if (size != q->stParam.udata_size) {
        QV_LOGE("udata_size is %d error", static_cast<int32_t>(size));
        return false;
    }
    return true;
}

} // namespace

uint32_t QV_COM_MatchStride(uint32_t udataSize)
{
    return static_cast<uint32_t>(stride_of(udataSize));
}

uint32_t QV_COM_MatchCreate(QV_COM_MATCH_HANDLE *queue, const ST_COM_MATCH_PARAM *pCreateParam)
{
    if (queue == nullptr) {
        QV_LOGE("queue is null");
        return QV_COM_MATCH_ERR_ARG;
    }
    if (pCreateParam == nullptr) {
        QV_LOGE("pCreateParam is null");
        return QV_COM_MATCH_ERR_ARG;
    }
    ST_COM_MATCH_PARAM p = *pCreateParam;
    // The flag is split off before the range check, which would otherwise refuse it: 0x80000003
    // becomes 3 streams with the oldest record evicted.
    const uint32_t evictOldest = (p.matchNum & QV_COM_MATCH_EVICT_OLDEST) != 0 ? 1u : 0u;
    p.matchNum &= ~QV_COM_MATCH_EVICT_OLDEST;
    if (p.cnt == 0) {
        QV_LOGE("cnt is 0");
        return QV_COM_MATCH_ERR_ARG;
    }
    if (p.cnt > QV_COM_MATCH_MAX_CNT) {
        QV_LOGE("cnt is %d too large", static_cast<int32_t>(p.cnt));
        return QV_COM_MATCH_ERR_ARG;
    }
    if (p.udata_size == 0) {
        QV_LOGE("udata_size is 0");
        return QV_COM_MATCH_ERR_ARG;
    }
    if (p.matchNum > QV_COM_MATCH_MAX_CHN) {
        QV_LOGE("matchNum is %d too large", static_cast<int32_t>(p.matchNum));
        return QV_COM_MATCH_ERR_ARG;
    }
    const uint64_t stride = stride_of(p.udata_size);
    // With at most 8 streams of 512 slots, this product stays far inside 64 bits. A total above
    // UINT32_MAX is treated like a failed allocation, so the cast below loses nothing.
    const uint64_t bytes = kElementsOffset + static_cast<uint64_t>(p.matchNum) * p.cnt * stride;
    void *mem = bytes <= UINT32_MAX ? QV_MALLOC(static_cast<uint32_t>(bytes)) : nullptr;
    if (mem == nullptr) {
        QV_LOGE("hqueue alloc error");
        return QV_COM_MATCH_ERR_ARG;
    }
    memset(mem, 0, static_cast<size_t>(bytes));
    QV_COM_MATCH_HANDLE q = new (mem) QV_COM_MATCH_S(); // cleared; the atomic flag starts its life here
    q->stParam = p;
    q->uiStride = static_cast<uint32_t>(stride);
    q->bEvictOldest = evictOldest;
    for (uint32_t s = 0; s < p.matchNum; ++s) {
        for (uint32_t j = 0; j < p.cnt; ++j) {
            QV_COM_MATCH_ELE *ele = element_at(q, s, j);
            ele->uiUsed = 0;
            ele->iKey = -1;
            // The record area starts right behind the element header, within the same stride.
            ele->pucData = reinterpret_cast<uint8_t *>(ele) + sizeof(QV_COM_MATCH_ELE);
            list_init(&ele->stLink);
            q->apstSlot[s][j] = ele;
        }
    }
    // Every head is set up, including those of streams beyond matchNum.
    for (QV_COM_MATCH_LINK &head : q->astList)
        list_init(&head);
    QV_COM_ThreadLockInit(&q->stLock, __func__, __LINE__);
    // Set last, once lists, slots and lock are ready, because put and get refuse a store without
    // it.
    q->uiInited.store(1, std::memory_order_relaxed);
    *queue = q;
    QV_LOGI("hqueue=%p cnt=%d udata_size=%d bias=%d Ok", static_cast<void *>(q), static_cast<int32_t>(p.cnt),
            static_cast<int32_t>(p.udata_size), static_cast<int32_t>(p.bias));
    return 0;
}

uint32_t QV_COM_MatchPut(QV_COM_MATCH_HANDLE queue, uint32_t chn, int32_t key, const void *udata, uint32_t size)
{
    if (!call_ok(queue, chn, udata, size))
        return QV_COM_MATCH_ERR_ARG;
    QV_COM_MATCH_HANDLE q = queue;
    QV_LOCK(&q->stLock);
    QV_COM_MATCH_LINK *head = &q->astList[chn];
    // Merging needs both the flag and a callback. The merged record keeps its slot and its age.
    // Without merging, a repeated key is stored as a second record.
    if (q->stParam.bMerge != 0 && q->stParam.pfnMerge != nullptr) {
        for (QV_COM_MATCH_LINK *l = head->next; l != head; l = l->next) {
            QV_COM_MATCH_ELE *ele = element_of(l);
            if (ele->iKey == key) {
                q->stParam.pfnMerge(q->stParam.pArg, chn, udata, ele->pucData, size);
                QV_UNLOCK(&q->stLock);
                return 0;
            }
        }
    }
    // An evicted slot is reused at once, so a put to a full stream still succeeds. The lock covers
    // eviction and refill together.
    QV_COM_MATCH_ELE *ele = free_slot(q, chn);
    if (ele == nullptr)
        ele = evict(q, chn);
    ele->uiUsed = 1;
    ele->iKey = key;
    if (memcpy_s(ele->pucData, q->stParam.udata_size, udata, size) != 0)
        QV_LOGE("copy uiDataSize [%p] -> [%p] error", udata, static_cast<void *>(ele->pucData));
    // Appending at the tail keeps the list oldest first, which both eviction and get rely on.
    list_append(head, &ele->stLink);
    QV_UNLOCK(&q->stLock);
    return 0;
}

// Takes no lock itself; get calls it with the lock held, and other callers must hold it too.
uint32_t QV_COM_Match_Fetch_Ele(QV_COM_MATCH_HANDLE queue, QV_COM_MATCH_ELE *ele, void *udata, uint32_t size,
                                int32_t *outKey, uint32_t bRemove)
{
    if (memcpy_s(udata, size, ele->pucData, queue->stParam.udata_size) != 0)
        QV_LOGE("copy uiDataSize [%d] -> [%d] error", static_cast<int32_t>(size),
                static_cast<int32_t>(queue->stParam.udata_size));
    if (outKey != nullptr)
        *outKey = ele->iKey;
    // Removal comes after the copies, since dropping runs the release callback and resets the key
    // to -1.
    if (bRemove != 0)
        drop_element(queue, ele);
    return 0;
}

uint32_t QV_COM_MatchGet(QV_COM_MATCH_HANDLE queue, uint32_t chn, int32_t key, void *udata, uint32_t size,
                         int32_t *outKey)
{
    if (!call_ok(queue, chn, udata, size))
        return QV_COM_MATCH_ERR_ARG;
    QV_COM_MATCH_HANDLE q = queue;
    QV_LOCK(&q->stLock);
    QV_COM_MATCH_LINK *head = &q->astList[chn];
    if (head->next == head) {
        QV_UNLOCK(&q->stLock);
        return QV_COM_MATCH_ERR_EMPTY;
    }
    // Reversed extremes, so the first element visited replaces both; the list is known to be
    // non-empty here.
    int32_t lowest = INT32_MAX;
    int32_t highest = INT32_MIN;
    for (QV_COM_MATCH_LINK *l = head->next; l != head; l = l->next) {
        QV_COM_MATCH_ELE *ele = element_of(l);
        // The first hit wins, not the nearest: with keys 10 then 12 stored and bias 2, asking for
        // 12 returns 10.
        if (key_distance(key, ele->iKey) <= q->stParam.bias) {
            uint32_t ret = QV_COM_Match_Fetch_Ele(q, ele, udata, size, outKey, q->stParam.bRemove);
            QV_UNLOCK(&q->stLock);
            return ret;
        }
        lowest = ele->iKey < lowest ? ele->iKey : lowest;
        highest = ele->iKey > highest ? ele->iKey : highest;
    }
    QV_UNLOCK(&q->stLock);
    // Reached only without a match. With keys 10 and 20 and bias 2, key 25 gives HIGH, 5 gives LOW
    // and 15 gives BIAS.
    if (key > highest)
        return QV_COM_MATCH_ERR_HIGH;
    if (key < lowest)
        return QV_COM_MATCH_ERR_LOW;
    return QV_COM_MATCH_ERR_BIAS;
}

// No other thread may still be using the store, because its lock and memory both go away here.
uint32_t QV_COM_MatchDestory(QV_COM_MATCH_HANDLE queue)
{
    if (queue == nullptr) {
        QV_LOGE("queue is null");
        return QV_COM_MATCH_ERR_ARG;
    }
    queue->uiInited.store(0, std::memory_order_relaxed);
    QV_COM_ThreadLockDeinit(&queue->stLock, __func__, __LINE__);
    // The object was built by placement new, so its destructor is called by hand before the block
    // is freed.
    queue->~QV_COM_MATCH_S();
    QV_FREE(queue);
    return 0;
}
