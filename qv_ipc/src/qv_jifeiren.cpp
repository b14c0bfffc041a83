// The three rings of a channel and the detector-box conversion.
#include "qv_jifeiren.h"

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

namespace
{

// Frees n nodes from head along the links, stopping at an empty link.
template <typename Node> void free_nodes(Node *head, int32_t n)
{
    Node *node = head;
    for (int32_t i = 0; i < n && node != nullptr; ++i) {
        Node *next = node->pstNext;
        QV_FREE(node);
        node = next;
    }
}

// Allocates and links n nodes (n at least 1); on a failing allocation frees
// what was built, sets *failed to the node index and returns null.
template <typename Node> Node *alloc_ring(int32_t n, int32_t *failed)
{
    Node *first = nullptr;
    Node *prev = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        Node *node = static_cast<Node *>(QV_MALLOC(static_cast<uint32_t>(sizeof(Node))));
        if (node == nullptr) {
            *failed = i;
            free_nodes(first, i);
            return nullptr;
        }
        int err = memset_s(node, sizeof(Node), 0, sizeof(Node));
        if (err != 0)
            QV_LOGE("memset_s fail %d\n", err);
        node->pstNext = nullptr;
        if (first == nullptr)
            first = node;
        else
            prev->pstNext = node;
        prev = node;
    }
    prev->pstNext = first;
    return first;
}

template <typename Node> uint32_t free_ring(Node *head, int32_t n)
{
    if (head == nullptr) {
        QV_LOGE("head is NULL\n");
        return QV_ERR_NULL_PTR;
    }
    free_nodes(head, n);
    return 0;
}

template <typename Node> Node *ring_tail(Node *head, int32_t n)
{
    Node *node = head;
    for (int32_t i = 0; i < n && node != nullptr; ++i) {
        if (node->bReady == 0)
            return node;
        node = node->pstNext;
    }
    return nullptr;
}

template <typename Node> uint32_t ring_valid(Node *head, int32_t n)
{
    uint32_t count = 0;
    Node *node = head;
    for (int32_t i = 0; i < n && node != nullptr && node->bReady != 0; ++i) {
        ++count;
        node = node->pstNext;
    }
    return count;
}

template <typename Node> void ring_clear(pthread_mutex_t *lock, Node *head, int32_t n)
{
    pthread_mutex_lock(lock);
    Node *node = head;
    for (int32_t i = 0; i < n && node != nullptr; ++i) {
        node->bReady = 0;
        node = node->pstNext;
    }
    pthread_mutex_unlock(lock);
}

} // namespace

ST_DET2MOT *QV_JFR_AllocDet2MotList(int32_t N)
{
    if (N < 1) {
        QV_LOGE("bufNum is 0\n");
        return nullptr;
    }
    int32_t failed = 0;
    ST_DET2MOT *head = alloc_ring<ST_DET2MOT>(N, &failed);
    if (head == nullptr)
        QV_LOGE("alloc Det2Mot [%d] error\n", failed);
    return head;
}

ST_MOT2REC *QV_JFR_AllocMot2RecList(int32_t N)
{
    if (N < 1) {
        QV_LOGE("bufNum is 0\n");
        return nullptr;
    }
    int32_t failed = 0;
    ST_MOT2REC *head = alloc_ring<ST_MOT2REC>(N, &failed);
    if (head == nullptr)
        QV_LOGE("alloc mot2Rec [%d] error\n", failed);
    return head;
}

ST_DET2QA *QV_JFR_AllocDet2QaList(int32_t N)
{
    if (N < 1) {
        QV_LOGE("bufNum is 0\n");
        return nullptr;
    }
    int32_t failed = 0;
    ST_DET2QA *head = alloc_ring<ST_DET2QA>(N, &failed);
    if (head == nullptr)
        QV_LOGE("alloc det2Qa [%d] error\n", failed);
    return head;
}

uint32_t QV_JFR_FreeDet2MotList(ST_DET2MOT *head, int32_t N)
{
    return free_ring(head, N);
}

uint32_t QV_JFR_FreeMot2RecList(ST_MOT2REC *head, int32_t N)
{
    return free_ring(head, N);
}

uint32_t QV_JFR_FreeDet2QaList(ST_DET2QA *head, int32_t N)
{
    return free_ring(head, N);
}

ST_DET2MOT *QV_JFR_GetDet2MotListTail(QV_IPC_HANDLE *pstChn)
{
    return ring_tail(pstChn->pstDet2MotHead, pstChn->Det2MotNum);
}

ST_MOT2REC *QV_JFR_GetMot2RecListTail(QV_IPC_HANDLE *pstChn)
{
    return ring_tail(pstChn->pstMot2RecHead, pstChn->Mot2RecNum);
}

ST_DET2QA *QV_JFR_GetDet2QaListTail(QV_IPC_HANDLE *pstChn)
{
    return ring_tail(pstChn->pstDet2QaHead, pstChn->Det2QaNum);
}

uint32_t QV_JFR_GetDet2MotValidNum(QV_IPC_HANDLE *pstChn)
{
    return ring_valid(pstChn->pstDet2MotHead, pstChn->Det2MotNum);
}

uint32_t QV_JFR_GetMot2RecValidNum(QV_IPC_HANDLE *pstChn)
{
    return ring_valid(pstChn->pstMot2RecHead, pstChn->Mot2RecNum);
}

void QV_JFR_ClearDet2MotList(QV_IPC_HANDLE *pstChn)
{
    ring_clear(&pstChn->stDet2MotLock, pstChn->pstDet2MotHead, pstChn->Det2MotNum);
}

void QV_JFR_ClearMot2RecList(QV_IPC_HANDLE *pstChn)
{
    ring_clear(&pstChn->stMot2RecLock, pstChn->pstMot2RecHead, pstChn->Mot2RecNum);
}

void QV_JFR_ClearDet2QaList(QV_IPC_HANDLE *pstChn)
{
    ring_clear(&pstChn->stDet2QaLock, pstChn->pstDet2QaHead, pstChn->Det2QaNum);
}

void QV_IPC_ConvDet2IpcBox(ST_IPC_BOX *pstBox, const ST_DET_OBJ *pstDet)
{
    pstBox->left = pstDet->left;
    pstBox->top = pstDet->top;
    pstBox->right = pstDet->right;
    pstBox->bottom = pstDet->bottom;
    pstBox->score = pstDet->score;
    pstBox->uiClass = pstDet->uiClass;
    pstBox->uiExtra = pstDet->uiMerge;
}
