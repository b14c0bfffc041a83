// Face part of the asynchronous quality assessment, and the node pool and
// model helpers that the person part shares with it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "qv_com_thread.h"
#include "qv_qa.h"

// Test seam: when not 0, the parts' clock in milliseconds.
extern std::atomic<uint32_t> g_qv_qa_clock_ms;
// Wall clock in milliseconds (wrapping), or the seam.
uint32_t QV_QA_NowMs(void);

// A pool node with its claim generation; the node comes first, so a node
// pointer is its slot's. Tasks carry the generation of their claim.
template <typename Node> struct QV_QA_SLOT {
    Node stNode;
    void *pOwner;   // the part
    uint32_t uiGen; // under the node lock
};

template <typename Node> struct QV_QA_POOL {
    QV_QA_SLOT<Node> astSlot[QV_QA_MAX_NODE];
    uint32_t uiNodeLen;
    uint32_t uiNextGen; // Qa thread only
};

// Frame index and target count of a node the sweep freed.
typedef struct {
    uint32_t uiFrameIndex;
    uint32_t uiNum;
} ST_QA_SWEPT;

inline uint32_t QV_QA_NodeNum(const ST_QA_FACE_NODE &n)
{
    return n.uiFaceNum;
}
inline uint32_t QV_QA_NodeNum(const ST_QA_PED_NODE &n)
{
    return n.uiPedNum;
}
void QV_QA_ClearResults(ST_QA_FACE_NODE &n);
void QV_QA_ClearResults(ST_QA_PED_NODE &n);

template <typename Node> void QV_QA_PoolInit(QV_QA_POOL<Node> *p, uint32_t nodeLen)
{
    p->uiNodeLen = nodeLen;
    p->uiNextGen = 0;
    for (uint32_t i = 0; i < nodeLen; ++i)
        QV_COM_ThreadLockInit(&p->astSlot[i].stNode.stLock, __func__, __LINE__);
}

template <typename Node> void QV_QA_PoolDeinit(QV_QA_POOL<Node> *p)
{
    for (uint32_t i = 0; i < p->uiNodeLen; ++i)
        QV_COM_ThreadLockDeinit(&p->astSlot[i].stNode.stLock, __func__, __LINE__);
}

// Claims the first free node (count 1, a new generation), or null.
template <typename Node> QV_QA_SLOT<Node> *QV_QA_PoolAlloc(QV_QA_POOL<Node> *p)
{
    for (uint32_t i = 0; i < p->uiNodeLen; ++i) {
        QV_QA_SLOT<Node> *s = &p->astSlot[i];
        QV_LOCK(&s->stNode.stLock);
        if (s->stNode.iRefCnt == 0) {
            s->stNode.iRefCnt = 1;
            if (++p->uiNextGen == 0)
                p->uiNextGen = 1;
            s->uiGen = p->uiNextGen;
            QV_UNLOCK(&s->stNode.stLock);
            return s;
        }
        QV_UNLOCK(&s->stNode.stLock);
    }
    return nullptr;
}

template <typename Node> void QV_QA_PoolAttach(QV_QA_SLOT<Node> *s)
{
    QV_LOCK(&s->stNode.stLock);
    s->stNode.iRefCnt++;
    QV_UNLOCK(&s->stNode.stLock);
}

// One reference less; the last one frees the node. The caller holds the lock.
template <typename Node> void QV_QA_PoolReleaseLocked(QV_QA_SLOT<Node> *s)
{
    Node &n = s->stNode;
    if (--n.iRefCnt < 1) {
        n.uiProcMask = 0;
        n.iRefCnt = 0;
        QV_QA_ClearResults(n);
    }
}

template <typename Node> void QV_QA_PoolRelease(QV_QA_SLOT<Node> *s)
{
    QV_LOCK(&s->stNode.stLock);
    QV_QA_PoolReleaseLocked(s);
    QV_UNLOCK(&s->stNode.stLock);
}

// Frees every busy node started more than the time-out ago; returns how many,
// with their frames in out.
template <typename Node> uint32_t QV_QA_PoolSweep(QV_QA_POOL<Node> *p, uint32_t nowMs, ST_QA_SWEPT *out)
{
    uint32_t k = 0;
    for (uint32_t i = 0; i < p->uiNodeLen; ++i) {
        Node &n = p->astSlot[i].stNode;
        QV_LOCK(&n.stLock);
        if (n.iRefCnt != 0 && nowMs - n.uiStartMs > QV_QA_NODE_TIMEOUT_MS) {
            n.iRefCnt = 0;
            n.uiProcMask = 0;
            QV_QA_ClearResults(n); // the next claim starts clean
            out[k].uiFrameIndex = n.uiFrameIndex;
            out[k].uiNum = QV_QA_NodeNum(n);
            ++k;
        }
        QV_UNLOCK(&n.stLock);
    }
    return k;
}

// Locks the node of a completion when it is still the claim the task was
// submitted for: 1 locked, 0 free, -1 claimed again since.
template <typename Node> int32_t QV_QA_PoolEnter(QV_QA_SLOT<Node> *s, uint32_t tag)
{
    QV_LOCK(&s->stNode.stLock);
    if (s->stNode.iRefCnt == 0) {
        QV_UNLOCK(&s->stNode.stLock);
        return 0;
    }
    if (s->uiGen != tag) {
        QV_UNLOCK(&s->stNode.stLock);
        return -1;
    }
    return 1;
}

// What a scored output must offer.
typedef struct {
    uint32_t uiChannels; // exact channels, 0 = any
    uint32_t uiMinWidth;
    uint32_t uiMinElems; // per image
} ST_QA_OUT_REQ;

typedef struct {
    uint32_t uiCropW;
    uint32_t uiCropH;
    uint32_t uiMinOut;
    uint32_t uiMaxOut;           // 0 = any
    uint32_t uiReqNum;           // outputs that are read
    const ST_QA_OUT_REQ *pstReq; // uiReqNum entries
} ST_QA_MODEL_REQ;

// Creates a model channel of batch images and checks its shapes (0x8030002
// and no channel when they do not fit).
uint32_t QV_QA_CreateModelChn(QV_MDL_CHN_HANDLE *ppChn, QV_MDL_HANDLE pMdl, const char *path, uint32_t batch,
                              uint32_t priority, const ST_QA_MODEL_REQ *pstReq);

// Channels of a blob as its images are laid out (1 for s32 vectors).
uint32_t QV_QA_BlobChn(const ST_MDL_BLOB &b);
// Value at channel c, row y, column x of image n of an s32 blob.
int32_t QV_QA_BlobRaw(const ST_MDL_BLOB &b, uint32_t n, uint32_t c, uint32_t y, uint32_t x);
// Element k (channel, row, column order) of image n.
int32_t QV_QA_BlobRawK(const ST_MDL_BLOB &b, uint32_t n, uint32_t k);
// The same / 4096.
float QV_QA_BlobAt(const ST_MDL_BLOB &b, uint32_t n, uint32_t c, uint32_t y, uint32_t x);
float QV_QA_BlobVal(const ST_MDL_BLOB &b, uint32_t n, uint32_t k);

// Sets up count crop images of w x h (YUV420SP, stride w) on consecutive slices.
void QV_QA_SetCropImages(ST_DL_IMAGE *img, uint32_t count, const ST_QA_CMB_BUF *buf, uint32_t firstSlice,
                         uint32_t w, uint32_t h, uint32_t sliceSize);

// Completions of the face models (user argument: the claim tag; destination: the node).
uint32_t QV_QA_FaceAttitduePutMatchList(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst,
                                        uint32_t code);
uint32_t QV_QA_FaceIsTyrePutMatchList(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst,
                                      uint32_t code);
