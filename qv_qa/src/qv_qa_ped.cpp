/*
 * Scores the persons of a frame with up to two models, asynchronously, and puts one result per
 * frame index into the match list. Process claims a pool node, resizes each person into that
 * node's crop slices and submits a task per pending model; the completions score into the node
 * under its lock, and the one that clears the last pending bit converts and puts the result.
 * Process and each task hold a reference, so the node outlives them in whatever order they finish.
 * Early returns for a frame put an all-zero result instead. Create must succeed before Process,
 * and Process belongs to a single thread because it claims nodes.
 */
#include "qv_qa_ped.h"

#include <new>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_opx_alg.h"

// State of the person part. A channel and its crop buffer exist when their bit is in uiMask;
// otherwise both stay null, which teardown relies on.
struct QV_QA_PED_HANDLE_S {
    int32_t iFd;
    QV_COM_MATCH_HANDLE pMatchList;
    QV_MDL_CHN_HANDLE pKpsChn;
    QV_MDL_CHN_HANDLE pIsPedChn;
    // One allocation for the whole pool: nodeLen * u32PedBatchSize slices, where node n owns the
    // batch of slices starting at n * u32PedBatchSize.
    ST_QA_CMB_BUF stKpsBuf;
    ST_QA_CMB_BUF stIsPedBuf;
    QV_QA_POOL<ST_QA_PED_NODE> stPool;
    // Nonzero subset of QV_QA_MASK_PED, fixed at creation; a frame can narrow it but not widen it.
    uint32_t uiMask;
    uint32_t u32PedBatchSize;
    uint32_t nodeLen;
};

typedef QV_QA_SLOT<ST_QA_PED_NODE> PED_SLOT;

namespace
{

// Unsigned counts and indices as int, to match the %d of the log formats.
int I(uint32_t v)
{
    return static_cast<int>(v);
}

// qk.wk: every value of output 0.
const ST_QA_OUT_REQ kKpsOut[1] = {{0, 1, 1}};
// Creation refuses a model that does not take this crop size or has no output, so score_kps can
// read output 0.
const ST_QA_MODEL_REQ kKpsReq = {QV_QA_PED_KPS_CROP_W, QV_QA_PED_KPS_CROP_H, 1, 0, 1, kKpsOut};
// jq.wk: the first three values of output 0.
const ST_QA_OUT_REQ kIsPedOut[1] = {{0, 1, 3}};
// The minimum of three elements per image matches the fixed loop over k in score_isped.
const ST_QA_MODEL_REQ kIsPedReq = {QV_QA_PED_IS_CROP_W, QV_QA_PED_IS_CROP_H, 1, 0, 1, kIsPedOut};

// pedNum 0 and zero scores: the answer for a frame that has no persons, no model to run, or an
// error.
const ST_QA_RESULT kFakeResult = {};

// Keeps the match list from lacking an entry for the frame. Call it at most once per frame, and
// not when a completion will still put the real result.
void QV_QA_PedPutFakeResult(QV_QA_PED_HANDLE part, uint32_t frameIndex)
{
    QV_COM_MatchPut(part->pMatchList, 0, static_cast<int32_t>(frameIndex), &kFakeResult, sizeof kFakeResult);
}

// Smallest of the images in the blob, the persons in the node and QV_QA_PED_MAX_BATCH, so neither
// the blob nor the result array is read or written past its end. A blob of 4 images for a node of
// 3 persons gives 3.
uint32_t node_num(const ST_MDL_BLOB &b, const ST_QA_PED_NODE *node)
{
    uint32_t num = b.uiNum < node->uiPedNum ? b.uiNum : node->uiPedNum;
    return num < QV_QA_PED_MAX_BATCH ? num : QV_QA_PED_MAX_BATCH;
}

// Copies the first three values of each image, scaled by 1/4096, so a raw 2048 is stored as 0.5.
// The caller holds the node lock or otherwise owns the node.
void score_isped(const ST_MDL_RESULT *r, ST_QA_PED_NODE *node)
{
    if (r->uiOutNum < 1)
        return; // a failed pass: the scores stay zero
    const ST_MDL_BLOB &b = r->astOut[0];
    const uint32_t num = node_num(b, node);
    for (uint32_t n = 0; n < num; ++n) {
        for (uint32_t k = 0; k < 3; ++k)
            node->astPedBatchResults[n].isPed[k] = QV_QA_BlobVal(b, n, k);
    }
}

// Adds up the peak of each channel, with each peak limited to 0.2 so that one strong channel
// cannot make up for weak ones. Peaks of 0.9, 0.1 and 0.5 give 0.2 + 0.1 + 0.2 = 0.5. The upper
// bound is therefore 0.2 times the channel count.
void score_kps(const ST_MDL_RESULT *r, ST_QA_PED_NODE *node)
{
    // No output means a failed pass: kpsPed keeps the zero left by QV_QA_ClearResults.
    if (r->uiOutNum < 1)
        return;
    const ST_MDL_BLOB &b = r->astOut[0];
    const uint32_t num = node_num(b, node);
    for (uint32_t n = 0; n < num; ++n) {
        float sum = 0.0f;
        for (uint32_t c = 0; c < QV_QA_BlobChn(b); ++c) {
            // Starting from 0 makes a channel with only negative values add nothing rather than
            // lower the sum.
            float m = 0.0f;
            for (uint32_t y = 0; y < b.uiHeight; ++y) {
                for (uint32_t x = 0; x < b.uiWidth; ++x) {
                    const float v = QV_QA_BlobAt(b, n, c, y, x);
                    if (v > m)
                        m = v;
                }
            }
            sum += m < 0.2f ? m : 0.2f;
        }
        node->astPedBatchResults[n].kpsPed = sum;
    }
}

// Builds the record from the node's scores. It must run before the last reference goes, since that
// release clears the scores. The node lock is held.
void QV_QA_PedConvResult(uint32_t partMask, ST_QA_PED_NODE *node, ST_QA_RESULT *rec)
{
    const uint32_t num = node->uiPedNum;
    for (uint32_t i = 0; i < num; ++i) {
        ST_QA_PED_RESULT &p = node->astPedBatchResults[i];
        p.fPedQuality = p.kpsPed;
        // A part created without this model has no score to report, so the first value is set to
        // 1.0 instead of staying 0.
        if ((partMask & QV_QA_MASK_IS_PED) == 0)
            p.isPed[0] = 1.0f;
    }
    // The caller's record is an uninitialised local; clearing it keeps the entries past num at
    // zero.
    memset(rec, 0, sizeof *rec);
    rec->pedNum = num;
    int rc =
        memcpy_s(rec->astPed, sizeof rec->astPed, node->astPedBatchResults, num * sizeof(ST_QA_PED_RESULT));
    if (rc != 0)
        QV_LOGE("memcpy_s error %d", rc);
    // Ids come from the input list, matched by position: crop i was cut from target i. This has to
    // follow the copy, which would overwrite them.
    for (uint32_t i = 0; i < num; ++i)
        rec->astPed[i].uiID = node->stPedList.astTarget[i].uiID;
    const ST_QA_PED_RESULT *p = rec->astPed;
    QV_LOGD("uiFrameIndex %d uiPedNum %d kpsPed [%f %f %f %f] isPed [%f %f %f %f]", I(node->uiFrameIndex),
            I(num), p[0].kpsPed, p[1].kpsPed, p[2].kpsPed, p[3].kpsPed, p[0].isPed[0], p[1].isPed[0],
            p[2].isPed[0], p[3].isPed[0]);
}

// Clears the bit of a completed model; the last one converts. The node lock is held.
bool QV_QA_PedSingal(QV_QA_PED_HANDLE part, uint32_t bit, ST_QA_PED_NODE *node, ST_QA_RESULT *rec)
{
    // With both models pending, the first completion leaves the other's bit set and returns false,
    // with rec untouched; the second reaches 0 and fills rec. The order of the two does not
    // matter.
    node->uiProcMask &= ~bit;
    QV_LOGD("signal uiProcMask 0x%x enMask 0x%x uiFrameIndex: %d pedNum: %d cost: %d ms", node->uiProcMask,
            bit, I(node->uiFrameIndex), I(node->uiPedNum), I(QV_QA_NowMs() - node->uiStartMs));
    if (node->uiProcMask != 0)
        return false;
    QV_QA_PedConvResult(part->uiMask, node, rec);
    return true;
}

// Common body of both completions. It scores, clears the model's bit and drops the task's
// reference under one hold of the lock, so two completions of the same node cannot both see
// themselves as last.
uint32_t ped_complete(void *pUserArg, ST_MDL_RESULT *pstFwd, ST_MDL_RESULT *pstDst, uint32_t bit)
{
    // The argument is the claim tag cast to a pointer. Generations skip 0, so a valid tag is not
    // mistaken for null.
    if (pUserArg == nullptr) {
        QV_LOGE("arg NULL");
        return QV_QA_ERR_CB_NULL;
    }
    if (pstFwd == nullptr) {
        QV_LOGE("blob NULL");
        return QV_QA_ERR_CB_NULL;
    }
    if (pstDst == nullptr) {
        QV_LOGE("pOutArgs NULL");
        return QV_QA_ERR_CB_NULL;
    }
    // The destination is really the pool slot that QV_QA_PedScheProc passed, not a model result;
    // it must not be used as an ST_MDL_RESULT.
    PED_SLOT *slot = reinterpret_cast<PED_SLOT *>(pstDst);
    const uint32_t tag = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pUserArg));
    // Returns with the node locked only for 1. For 0 or -1 the lock is already released, and the
    // reference must not be dropped: the sweep reset the count, and a newer claim may own it.
    const int32_t st = QV_QA_PoolEnter(slot, tag);
    if (st == 0) {
        QV_LOGE("this node is free");
        return 0;
    }
    if (st < 0) {
        QV_LOGW("stale completion of claim %d dropped", I(tag));
        return 0;
    }
    ST_QA_PED_NODE *node = &slot->stNode;
    if (bit == QV_QA_MASK_PED_KPS)
        score_kps(pstFwd, node);
    else
        score_isped(pstFwd, node);
    QV_QA_PED_HANDLE part = static_cast<QV_QA_PED_HANDLE>(slot->pOwner);
    ST_QA_RESULT rec;
    const bool put = QV_QA_PedSingal(part, bit, node, &rec);
    // Read before the release: once the node is free and unlocked, another frame can claim it and
    // overwrite the index.
    const uint32_t frame = node->uiFrameIndex;
    QV_QA_PoolReleaseLocked(slot);
    QV_UNLOCK(&node->stLock);
    // The put happens outside the node lock and uses just the local record and the frame, as the
    // node may already belong to someone else.
    if (put) {
        QV_COM_MatchPut(part->pMatchList, 0, static_cast<int32_t>(frame), &rec, sizeof rec);
        QV_LOGD("QV_COM_MatchPut. ok pNode->uiFrameIndex: %d", I(frame));
    }
    return 0;
}

// Slices for every image of every node: 3 nodes with a batch of 4 need 12. The size is recorded on
// success, for the cache flush and the free.
uint32_t alloc_crops(QV_QA_PED_HANDLE h, ST_QA_CMB_BUF *buf, uint32_t slice)
{
    const uint32_t size = h->nodeLen * h->u32PedBatchSize * slice;
    uint32_t ret = QV_CMB_MALLOC(&buf->u64PhyAddr, &buf->pVirAddr, size, h->iFd);
    if (ret != 0) {
        QV_LOGE("alloc resizeBuf NULL");
        return ret;
    }
    buf->uiSize = size;
    return 0;
}

// Allocates crop buffers for the enabled models and ties each node to its slices. After a failure
// the caller tears down whatever was allocated.
uint32_t QV_QA_PedCreateNode(QV_QA_PED_HANDLE h)
{
    const uint32_t b = h->u32PedBatchSize;
    if ((h->uiMask & QV_QA_MASK_PED_KPS) != 0) {
        uint32_t ret = alloc_crops(h, &h->stKpsBuf, QV_QA_PED_KPS_CROP_SIZE);
        if (ret != 0)
            return ret;
        // Node n starts at slice n * b, so with a batch of 4 node 2 uses slices 8 to 11. Nodes
        // never share a slice, which lets several frames be in flight at once.
        for (uint32_t n = 0; n < h->nodeLen; ++n)
            QV_QA_SetCropImages(h->stPool.astSlot[n].stNode.astKpsImg, b, &h->stKpsBuf, n * b,
                                QV_QA_PED_KPS_CROP_W, QV_QA_PED_KPS_CROP_H, QV_QA_PED_KPS_CROP_SIZE);
    }
    if ((h->uiMask & QV_QA_MASK_IS_PED) != 0) {
        uint32_t ret = alloc_crops(h, &h->stIsPedBuf, QV_QA_PED_IS_CROP_SIZE);
        if (ret != 0)
            return ret;
        for (uint32_t n = 0; n < h->nodeLen; ++n)
            QV_QA_SetCropImages(h->stPool.astSlot[n].stNode.astIsPedImg, b, &h->stIsPedBuf, n * b,
                                QV_QA_PED_IS_CROP_W, QV_QA_PED_IS_CROP_H, QV_QA_PED_IS_CROP_SIZE);
    }
    // Completions receive just the slot, and get back to the match list and mask through this
    // pointer.
    for (uint32_t n = 0; n < h->nodeLen; ++n)
        h->stPool.astSlot[n].pOwner = h;
    return 0;
}

// Opens a channel per enabled model, sized for a full batch. A failure on the second leaves the
// first open for the caller's teardown.
uint32_t QV_QA_PedCreateSche(QV_QA_PED_HANDLE h, const ST_QA_CREATE_PARAM *p)
{
    if ((h->uiMask & QV_QA_MASK_PED_KPS) != 0) {
        uint32_t ret = QV_QA_CreateModelChn(&h->pKpsChn, p->pMdlHandle, p->pedKpsModel, h->u32PedBatchSize,
                                            QV_QA_PED_PRIORITY, &kKpsReq);
        if (ret != 0)
            return ret;
    }
    if ((h->uiMask & QV_QA_MASK_IS_PED) != 0) {
        uint32_t ret = QV_QA_CreateModelChn(&h->pIsPedChn, p->pMdlHandle, p->isPedModel, h->u32PedBatchSize,
                                            QV_QA_PED_PRIORITY, &kIsPedReq);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Also serves half-built parts: each resource is released only if its pointer is set. It does not
// touch the pool locks, which the caller must have deinitialised if they were set up.
void ped_teardown(QV_QA_PED_HANDLE h)
{
    // Channels go before the crop buffers, since their tasks take those crops as input.
    if (h->pKpsChn != nullptr && QV_MDL_DeleteChn(h->pKpsChn) != 0)
        QV_LOGE("QV_MDL_DeleteChn. pedkps error");
    if (h->pIsPedChn != nullptr && QV_MDL_DeleteChn(h->pIsPedChn) != 0)
        QV_LOGE("QV_MDL_DeleteChn. isped error");
    h->pKpsChn = nullptr;
    h->pIsPedChn = nullptr;
    if (h->stIsPedBuf.pVirAddr != nullptr)
        QV_CMB_FREE(h->stIsPedBuf.u64PhyAddr, h->stIsPedBuf.pVirAddr, h->stIsPedBuf.uiSize, h->iFd);
    if (h->stKpsBuf.pVirAddr != nullptr)
        QV_CMB_FREE(h->stKpsBuf.u64PhyAddr, h->stKpsBuf.pVirAddr, h->stKpsBuf.uiSize, h->iFd);
    // The handle was built by placement new in QV_MALLOC memory, so destructor and free are
    // separate steps.
    h->~QV_QA_PED_HANDLE_S();
    QV_FREE(h);
}

// Cuts all persons of the node in one call. The resizer takes parallel arrays, so the one frame
// image is repeated for each rectangle.
uint32_t resize(const ST_DL_IMAGE *src, const ST_IVS_RECT *rect, ST_QA_PED_NODE *node, ST_DL_IMAGE *crops,
                const ST_QA_CMB_BUF *buf, int32_t fd, const char *what)
{
    ST_DL_IMAGE astSrcImage[QV_QA_PED_MAX_BATCH] = {};
    for (uint32_t i = 0; i < node->uiPedNum; ++i) {
        int rc = memcpy_s(&astSrcImage[i], sizeof astSrcImage[i], src, sizeof *src);
        if (rc != 0)
            QV_LOGE("memcpy_s astSrcImage error %d", rc);
    }
    uint32_t ret = QV_RSZ_RoiResize(astSrcImage, rect, crops, static_cast<int32_t>(node->uiPedNum));
    if (ret != 0) {
        QV_LOGE("QV_RSZ_RoiResize %s 0x%x", what, ret);
        return ret;
    }
    // Flushes the whole pool buffer, not just this node's slices, before the crops are given to a
    // model.
    QV_KERA_FlushCache(buf->u64PhyAddr, buf->pVirAddr, buf->uiSize, static_cast<uint32_t>(fd));
    return 0;
}

// Crops for the models of mask.
uint32_t QV_QA_PedCropResize(QV_QA_PED_HANDLE h, ST_QA_PED_NODE *node, const ST_DL_IMAGE *src, uint32_t mask)
{
    // The rectangles are worked out once and shared by both models; they are adjusted against the
    // source image before resizing.
    ST_IVS_RECT astRect[QV_QA_PED_MAX_BATCH] = {};
    for (uint32_t i = 0; i < node->uiPedNum; ++i) {
        const ST_QA_TARGET &t = node->stPedList.astTarget[i];
        astRect[i] = {static_cast<int16_t>(t.x), static_cast<int16_t>(t.y), static_cast<int16_t>(t.w),
                      static_cast<int16_t>(t.h)};
        QV_QA_Restrict(src, &astRect[i], 0.125f, 0.1f);
    }
    if ((mask & QV_QA_MASK_PED_KPS) != 0) {
        uint32_t ret = resize(src, astRect, node, node->astKpsImg, &h->stKpsBuf, h->iFd, "pedkps");
        if (ret != 0)
            return ret;
    }
    if ((mask & QV_QA_MASK_IS_PED) != 0) {
        uint32_t ret = resize(src, astRect, node, node->astIsPedImg, &h->stIsPedBuf, h->iFd, "isped");
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Packs the crops into one task. The slot travels as destination and its generation as user
// argument, which is how the completion finds the node and recognises an outdated claim.
uint32_t QV_QA_PedScheProc(QV_MDL_CHN_HANDLE chn, PED_SLOT *slot, const ST_DL_IMAGE *crops, uint32_t count,
                           QV_MDL_TASK_FXN fn)
{
    ST_MDL_INPUT in;
    memset(&in, 0, sizeof in);
    in.uiImgNum = count;
    if (memcpy_s(in.astImage, sizeof in.astImage, crops, count * sizeof(ST_DL_IMAGE)) != 0)
        QV_LOGE("QA Sche Proc Memcpy Failed");
    ST_MDL_TASK task = {reinterpret_cast<ST_MDL_RESULT *>(slot),
                        reinterpret_cast<void *>(static_cast<uintptr_t>(slot->uiGen)),
                        &in,
                        sizeof in,
                        QV_QA_PED_PRIORITY,
                        fn};
    uint32_t ret = QV_MDL_TaskAsync(chn, &task);
    if (ret != 0)
        QV_LOGE("QV_MDL_TaskAsync PED QA error");
    return ret;
}

// The reference is taken before the task is queued, because the completion may run and release it
// before this call returns. If queuing fails no completion will come, so it is given back here.
uint32_t submit(QV_MDL_CHN_HANDLE chn, PED_SLOT *slot, const ST_DL_IMAGE *crops, QV_MDL_TASK_FXN fn)
{
    QV_QA_PoolAttach(slot);
    uint32_t ret = QV_QA_PedScheProc(chn, slot, crops, slot->stNode.uiPedNum, fn);
    if (ret != 0)
        QV_QA_PoolRelease(slot);
    return ret;
}

} // namespace

// Run by the pool whenever a node becomes free. The scoring functions depend on it: after a failed
// pass they leave the values as they are, which must be zero and not an earlier frame's.
void QV_QA_ClearResults(ST_QA_PED_NODE &n)
{
    if (memset_s(n.astPedBatchResults, sizeof n.astPedBatchResults, 0, sizeof n.astPedBatchResults) != 0)
        QV_LOGE("memset astPedBatchResultserror");
}

// Checks all arguments before allocating anything. *ppQaPed is written on success only.
uint32_t QV_QA_PedCreate(QV_QA_PED_HANDLE *ppQaPed, const ST_QA_CREATE_PARAM *pstCreateParam,
                         QV_COM_MATCH_HANDLE pMatchList)
{
    if (ppQaPed == nullptr) {
        QV_LOGE("pQaPed NULL");
        return QV_QA_ERR_NULL;
    }
    if (pstCreateParam == nullptr) {
        QV_LOGE("pstCreateParam NULL");
        return QV_QA_ERR_NULL;
    }
    if (pstCreateParam->pMdlHandle == nullptr) {
        QV_LOGE("pMdlHandle NULL");
        return QV_QA_ERR_NULL;
    }
    if (pMatchList == nullptr) {
        QV_LOGE("pMatchList NULL");
        return QV_QA_ERR_NULL;
    }
    // Bits of other parts are dropped here; a mask that names no person model is an error.
    const uint32_t mask = pstCreateParam->usrMask & QV_QA_MASK_PED;
    if (mask == 0) {
        QV_LOGE("please open pedkps or isped");
        return QV_QA_ERR_INPUT;
    }
    const uint32_t batch = pstCreateParam->u32PedBatchSize;
    const uint32_t len = pstCreateParam->nodeLen;
    if (batch < 1 || batch > QV_QA_PED_MAX_BATCH || len < 1 || len > QV_QA_MAX_NODE) {
        QV_LOGE("u32PedBatchSize %d nodeLen %d error", I(batch), I(len));
        return QV_QA_ERR_VALUE;
    }
    void *mem = QV_MALLOC(sizeof(QV_QA_PED_HANDLE_S));
    if (mem == nullptr) {
        QV_LOGE("alloc hdl NULL");
        return QV_QA_ERR_MALLOC;
    }
    // Teardown tests pointers for null and the pool treats a count of 0 as free, so both depend on
    // this zeroing.
    QV_QA_PED_HANDLE h = new (mem) QV_QA_PED_HANDLE_S(); // cleared
    h->iFd = QV_MDL_GetServiceFd(pstCreateParam->pMdlHandle);
    h->pMatchList = pMatchList;
    h->uiMask = mask;
    h->u32PedBatchSize = batch;
    h->nodeLen = len;
    uint32_t ret = QV_QA_PedCreateNode(h);
    if (ret != 0) {
        QV_LOGE("QV_QA_PedCreateNode error");
        ped_teardown(h);
        return ret;
    }
    ret = QV_QA_PedCreateSche(h, pstCreateParam);
    if (ret != 0) {
        QV_LOGE("QV_QA_PedCreateSche error");
        ped_teardown(h);
        return ret;
    }
    // Last step, after everything that can fail, so the error paths above have no locks to undo.
    QV_QA_PoolInit(&h->stPool, len);
    QV_LOGI("success. usrMask:0x%x u32PedBatchSize:%d", mask, I(batch));
    *ppQaPed = h;
    return 0;
}

// Every return past the argument checks leaves the frame with an empty result already put, or with
// submitted tasks to deliver the real one.
uint32_t QV_QA_PedProcess(QV_QA_PED_HANDLE pQaPed, const ST_QA_INPUT *pstInput)
{
    if (pQaPed == nullptr) {
        QV_LOGE("pQaPed NULL");
        return QV_QA_ERR_NULL;
    }
    if (pstInput == nullptr) {
        QV_LOGE("pstInput NULL");
        return QV_QA_ERR_NULL;
    }
    QV_QA_PED_HANDLE h = pQaPed;
    const uint32_t frame = pstInput->uiFrameIndex;
    if (pstInput->stPedList.num == 0) {
        QV_LOGD("no ped. just return");
        QV_QA_PedPutFakeResult(h, frame);
        return 0;
    }
    // Models of the frame: its own mask, when given, within the part's.
    const uint32_t frameMask =
        pstInput->stPedList.uiProcMask != 0 ? pstInput->stPedList.uiProcMask : h->uiMask;
    // Model bits the part was not created with are ignored, so the channels used below exist.
    const uint32_t pending = frameMask & h->uiMask;
    if (pending == 0) {
        QV_LOGD("F:%d uiProcMask 0x%x names no model of 0x%x", I(frame), frameMask, h->uiMask);
        QV_QA_PedPutFakeResult(h, frame);
        return 0;
    }
    PED_SLOT *slot = QV_QA_PoolAlloc(&h->stPool);
    // The sweep frees timed-out nodes for later frames; this frame is not retried and gets the
    // empty result. Late completions of a swept node are turned away by QV_QA_PoolEnter.
    if (slot == nullptr) {
        ST_QA_SWEPT swept[QV_QA_MAX_NODE];
        const uint32_t k = QV_QA_PoolSweep(&h->stPool, QV_QA_NowMs(), swept);
        for (uint32_t i = 0; i < k; ++i)
            QV_LOGE("uiFrameIndex %d uiPedNum %d TimeOut", I(swept[i].uiFrameIndex), I(swept[i].uiNum));
        QV_LOGE("F:%d,QV_QA_PedAllocNode error", I(frame));
        QV_QA_PedPutFakeResult(h, frame);
        return QV_QA_ERR_NODE;
    }
    ST_QA_PED_NODE *node = &slot->stNode;
    int rc =
        memcpy_s(&node->stPedList, sizeof node->stPedList, &pstInput->stPedList, sizeof pstInput->stPedList);
    if (rc != 0) {
        QV_LOGE("memcpy_s error");
        QV_QA_PedPutFakeResult(h, frame);
        QV_QA_PoolRelease(slot);
        return static_cast<uint32_t>(rc);
    }
    const uint32_t listNum = node->stPedList.num < QV_QA_MAX_TARGET ? node->stPedList.num : QV_QA_MAX_TARGET;
    // Persons beyond the batch are not scored: a list of 6 with a batch of 4 handles the first 4,
    // and pedNum reports 4.
    node->uiPedNum = listNum < h->u32PedBatchSize ? listNum : h->u32PedBatchSize;
    uint32_t ret = QV_QA_PedCropResize(h, node, &pstInput->stSrcImage, pending);
    if (ret != 0) {
        QV_QA_PedPutFakeResult(h, frame);
        QV_QA_PoolRelease(slot);
        return ret;
    }
    // All of this must be set before the first submit, since a completion reads it. The mask holds
    // every pending bit from the start; adding bits one by one would let a quick first model look
    // like the last.
    node->uiProcMask = pending;
    node->uiStartMs = QV_QA_NowMs();
    node->uiFrameIndex = frame;
    if ((pending & QV_QA_MASK_IS_PED) != 0) {
        ret = submit(h->pIsPedChn, slot, node->astIsPedImg, QV_QA_PedIsPedPutMatchList);
        // submit has already returned the task's reference; the release here drops the claim's
        // own.
        if (ret != 0) {
            QV_LOGE("QV_QA_PedScheProc. IsPed error 0x%x", ret);
            QV_QA_PedPutFakeResult(h, frame);
            QV_QA_PoolRelease(slot);
            return ret;
        }
    }
    if ((pending & QV_QA_MASK_PED_KPS) != 0) {
        ret = submit(h->pKpsChn, slot, node->astKpsImg, QV_QA_PedKpsPutMatchList);
        // The other model may already be queued. Its completion clears just its own bit, the
        // keypoint bit stays set, and so it puts nothing: the empty result remains the only one
        // for the frame.
        if (ret != 0) {
            QV_LOGE("QV_QA_PedScheProc. pedKps error 0x%x", ret);
            QV_QA_PedPutFakeResult(h, frame);
            QV_QA_PoolRelease(slot);
            return ret;
        }
    }
    // Gives up the claim's own reference. The node becomes free here or in the last completion,
    // whichever comes later.
    QV_QA_PoolRelease(slot);
    return 0;
}

// The status code is not used; a failed pass shows as a result without outputs.
uint32_t QV_QA_PedKpsPutMatchList(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst,
                                  uint32_t code)
{
    (void)code;
    return ped_complete(pUserArg, pstFwdResult, pstDst, QV_QA_MASK_PED_KPS);
}

uint32_t QV_QA_PedIsPedPutMatchList(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst,
                                    uint32_t code)
{
    (void)code;
    return ped_complete(pUserArg, pstFwdResult, pstDst, QV_QA_MASK_IS_PED);
}

// Scores straight into a given node, with no lock, claim check or reference, so the caller must
// have the node to itself.
uint32_t QV_QA_PedIsPed(ST_MDL_RESULT *pstResult, ST_QA_PED_NODE *pstNode)
{
    if (pstResult == nullptr) {
        QV_LOGE("blob NULL");
        return QV_QA_ERR_CB_NULL;
    }
    if (pstNode == nullptr) {
        QV_LOGE("pOutArgs NULL");
        return QV_QA_ERR_CB_NULL;
    }
    score_isped(pstResult, pstNode);
    return 0;
}

// Channels first, then the locks their completions take, then the memory. The handle is invalid
// afterwards.
uint32_t QV_QA_PedDestory(QV_QA_PED_HANDLE pQaPed)
{
    if (pQaPed == nullptr) {
        QV_LOGE("pQaPed NULL");
        return QV_QA_ERR_NULL;
    }
    QV_QA_PED_HANDLE h = pQaPed;
    if (h->pKpsChn != nullptr && QV_MDL_DeleteChn(h->pKpsChn) != 0)
        QV_LOGE("QV_MDL_DeleteChn. pedkps error");
    // Set to null so that ped_teardown does not delete the channel a second time.
    h->pKpsChn = nullptr;
    if (h->pIsPedChn != nullptr && QV_MDL_DeleteChn(h->pIsPedChn) != 0)
        QV_LOGE("QV_MDL_DeleteChn. isped error");
    h->pIsPedChn = nullptr;
    QV_QA_PoolDeinit(&h->stPool);
    ped_teardown(h);
    return 0;
}
