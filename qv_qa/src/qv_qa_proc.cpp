/*
 * Two front ends of quality assessment live here. The asynchronous handle owns a face part and a
 * person part, each paired with a match queue: processing hands a frame to the enabled parts, and
 * a later call polls the queues for the record of that frame index. The synchronous channel does
 * its work in one call: it crops the targets, runs one model on them, decodes into a node kept in
 * the channel and copies the results out. That node and the crop images are shared by successive
 * calls without a lock, so calls on one channel must not overlap.
 */
#include "qv_qa_proc.h"

#include <cstring>

#include "guardc.h"
#include "qv_com_thread.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_opx_alg.h"

namespace
{

// The log formats here print counts and indexes with %d, which needs a signed argument; a value
// above INT32_MAX would print as negative.
int32_t I(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// Default value of g_qv_qa_query_pause. The sleep call takes microseconds, so a pause of 10 ms is
// passed as 10000.
void pause_ms(uint32_t ms)
{
    QV_COM_ThreadUsleep(ms * 1000u);
}

// The millisecond count is cut to 32 bits and wraps after about 49.7 days, so two stamps should be
// compared by unsigned subtraction and not by size.
uint32_t now_ms()
{
    return static_cast<uint32_t>(QV_COM_ThreadTimeGetUs() / 1000u);
}

// A nonzero test, not an equality test: if the mask constant has several bits, one of them is
// enough to enable the face part.
bool has_face(uint32_t mask)
{
    return (mask & QV_QA_MASK_FACE) != 0;
}

bool has_ped(uint32_t mask)
{
    return (mask & QV_QA_MASK_PED) != 0;
}

// Parts first, then the queues.
void teardown(QV_QA_ALG_HANDLE q)
{
    // Raised before any part goes down, while the handle, the parts and the queues still exist.
    q->uiDestroying = 1;
    // The parts were given their queue at creation, so a queue has to outlive its part. The null
    // checks let this run on a half-built handle, and a failing step is only logged so that the
    // remaining ones still run.
    if (q->pPed != nullptr && QV_QA_PedDestory(q->pPed) != 0)
        QV_LOGE("QV_QA_PedDestory. PED error");
    q->pPed = nullptr;
    if (q->pFace != nullptr && QV_QA_FaceDestory(q->pFace) != 0)
        QV_LOGE("QV_QA_FaceDestory. FACE error");
    q->pFace = nullptr;
    if (q->pFaceQueue != nullptr && QV_COM_MatchDestory(q->pFaceQueue) != 0)
        QV_LOGE("QV_COM_MatchDestory. error");
    q->pFaceQueue = nullptr;
    if (q->pPedQueue != nullptr && QV_COM_MatchDestory(q->pPedQueue) != 0)
        QV_LOGE("QV_COM_MatchDestory. error");
    q->pPedQueue = nullptr;
    QV_FREE(q);
}

// Creates the queue through which one part hands its records to QV_QA_GetResult. The handle is
// zeroed first, so a failure here leaves a null or partly set queue pointer for teardown to judge.
uint32_t create_queue(QV_QA_ALG_HANDLE q, uint32_t nodeLen, QV_COM_MATCH_HANDLE *queue)
{
    ST_COM_MATCH_PARAM p;
    memset(&p, 0, sizeof p);
    // Capacity grows with the node pool: nodeLen 4 gives 6 * 4 = 24 records.
    p.cnt = QV_QA_QUEUE_PER_NODE * nodeLen;
    // Both queues carry a whole ST_QA_RESULT, although QV_QA_GetResult reads just the face half
    // from one and the person half from the other.
    p.udata_size = sizeof(ST_QA_RESULT);
    p.bias = 0;
    // Records never fetched must not crowd out fresh ones.
    p.matchNum = 1u | QV_COM_MATCH_EVICT_OLDEST;
    p.bRemove = 1;
    p.bMerge = 0;
    p.pArg = q;
    return QV_COM_MatchCreate(queue, &p);
}

// The crop images' buffer of a channel: batch slices of one block.
uint32_t create_crops(QV_QA_CHN_HANDLE c, uint32_t batch, bool face)
{
    // Width, height and slice size must come from the same kind, face or person, since the slice
    // is the distance between two neighbouring crops in the block.
    const uint32_t w = face ? QV_QA_FACE_CROP_W : QV_QA_PED_IS_CROP_W;
    const uint32_t h = face ? QV_QA_FACE_CROP_H : QV_QA_PED_IS_CROP_H;
    const uint32_t slice = face ? QV_QA_FACE_CROP_SIZE : QV_QA_PED_IS_CROP_SIZE;
    const uint32_t size = batch * slice;
    void *virt = nullptr;
    uint64_t phys = 0;
    // One allocation yields a physical and a virtual address for the same block. Both are kept in
    // stCropBuf together with the size, because free_crops needs all three and the service
    // descriptor.
    if (QV_CMB_MALLOC(&phys, &virt, size, c->uiServiceFd) != 0) {
        QV_LOGE("alloc resizeBuf NULL");
        return QV_QA_ERR_MALLOC;
    }
    c->stCropBuf.pVirAddr = virt;
    c->stCropBuf.u64PhyAddr = phys;
    c->stCropBuf.uiSize = size;
    ST_DL_IMAGE *imgs = face ? c->astFaceImg : c->astPedImg;
    for (uint32_t i = 0; i < batch; ++i) {
        ST_DL_IMAGE &img = imgs[i];
        img.iWidth = static_cast<int32_t>(w);
        img.iHeight = static_cast<int32_t>(h);
        // The row step equals the width, so rows have no padding and a crop takes width * height *
        // 3 / 2 bytes. The flush in crop_resize counts on this.
        img.iWidthStep = static_cast<int32_t>(w);
        img.iChannels = 3;
        img.iBits = 8;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        // Both addresses move by the same offset, so they keep naming the same pixels: crop 2
        // starts 2 * slice bytes into the block. The index is widened before the multiplication to
        // keep the offset out of 32-bit arithmetic.
        img.u64PhyAddr = phys + uint64_t{i} * slice;
        img.pucImageData = static_cast<uint8_t *>(virt) + static_cast<size_t>(i) * slice;
    }
    return 0;
}

// A channel with supplied crops has no block and its address is still null from the zeroing at
// creation, so nothing is freed. Must run before the handle is freed, as the sizes and the
// descriptor are read from it.
void free_crops(QV_QA_CHN_HANDLE c)
{
    if (c->stCropBuf.pVirAddr != nullptr)
        QV_CMB_FREE(c->stCropBuf.u64PhyAddr, c->stCropBuf.pVirAddr, c->stCropBuf.uiSize, c->uiServiceFd);
    c->stCropBuf.pVirAddr = nullptr;
}

// Crops n targets of image 0 (margins 0.1 and 0.1) into the crop images, or
// takes the supplied crops.
uint32_t crop_resize(QV_QA_CHN_HANDLE c, const ST_QA_CHN_INPUT *in, uint32_t n, ST_DL_IMAGE *crops,
                     uint32_t cropCap)
{
    // Just the image descriptors are copied here, not the pixels, so the caller's pixel buffers
    // must stay valid until the model has run. The target rectangles play no part in this case.
    if (c->bCropSupplied != 0) {
        const size_t bytes = sizeof(ST_DL_IMAGE) * n;
        const int r = memcpy_s(crops, sizeof(ST_DL_IMAGE) * cropCap, in->astImage, bytes);
        if (r != 0)
            QV_LOGE("memcpy_s error: 0x%x", r);
        return 0;
    }
    ST_DL_IMAGE src[QV_QA_FACE_MAX_BATCH] = {};
    ST_IVS_RECT roi[QV_QA_FACE_MAX_BATCH] = {};
    for (uint32_t i = 0; i < n; ++i) {
        // The resize call takes one source per rectangle, so the descriptor of image 0 is repeated
        // n times; the other input images are not read.
        const int r = memcpy_s(&src[i], sizeof src[i], &in->astImage[0], sizeof in->astImage[0]);
        if (r != 0) {
            QV_LOGE("memcpy_s src yuv image failed: %d", r);
            QV_LOGE("QV_QA_ChnCropResize error: 0x%x", static_cast<uint32_t>(r));
            return static_cast<uint32_t>(r);
        }
        const ST_QA_TARGET &t = in->stTargetList.astTarget[i];
        // Rectangles are held in 16 bits from here on, so target coordinates have to fit that
        // range.
        roi[i].x = static_cast<int16_t>(t.x);
        roi[i].y = static_cast<int16_t>(t.y);
        roi[i].w = static_cast<int16_t>(t.w);
        roi[i].h = static_cast<int16_t>(t.h);
        // Widens the rectangle in place by a tenth of its size on each side and fits it to the
        // image before the resize sees it.
        QV_QA_Restrict(&src[i], &roi[i], 0.1f, 0.1f);
    }
    uint32_t ret = QV_RSZ_RoiResize(src, roi, crops, static_cast<int32_t>(n));
    if (ret != 0) {
        QV_LOGE("QV_RSZ_RoiResize error :0x%x", ret);
        QV_LOGE("QV_QA_ChnCropResize error: 0x%x", ret);
        return ret;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const ST_DL_IMAGE &img = crops[i];
        // Each crop goes through the cache flush before the model task gets it. The length is the
        // luma plane plus half of it for chroma: a 64 x 64 crop would give 6144 bytes.
        QV_KERA_FlushCache(img.u64PhyAddr, img.pucImageData,
                           static_cast<uint32_t>(img.iWidth * img.iHeight * 3 / 2), c->uiServiceFd);
    }
    return 0;
}

// One model task on the n crops into *out, in this thread or on the worker.
uint32_t run_model(QV_QA_CHN_HANDLE c, const ST_QA_CHN_INPUT *in, const ST_DL_IMAGE *crops, uint32_t n,
                   ST_MDL_RESULT *out)
{
    ST_MDL_INPUT mdlIn;
    memset(&mdlIn, 0, sizeof mdlIn);
    mdlIn.uiRawData = 0;
    mdlIn.uiSegIdx = 0;
    mdlIn.uiImgNum = n;
    if (memcpy_s(mdlIn.astImage, sizeof mdlIn.astImage, crops, sizeof(ST_DL_IMAGE) * n) != 0)
        QV_LOGE("memcpy_s error");
    ST_MDL_TASK task;
    memset(&task, 0, sizeof task);
    task.pstResult = out;
    task.pstInput = &mdlIn;
    task.uiInputSize = sizeof(ST_MDL_INPUT);
    task.uiPriority = c->uiPriority;
    uint32_t ret;
    // The direct call runs in this thread and takes no time limit. The other path waits for the
    // worker for at most QV_QA_CHN_SYNC_MS, 200 ms, and a timeout comes back as an error like any
    // other.
    if (in->bRunInCaller != 0) {
        ret = QV_MDL_Task(c->pMdlChn, &task, out);
        if (ret != 0)
            QV_LOGE("QV_MDL_Task QA error");
    } else {
        ret = QV_MDL_TaskSync(c->pMdlChn, &task, out, QV_QA_CHN_SYNC_MS);
        if (ret != 0)
            QV_LOGE("QV_MDL_TaskSync QA error");
    }
    return ret;
}

// Crops, runs the model and decodes, leaving everything in the channel's face node.
// QV_QA_ProcessChn copies the results from there and then clears the node.
uint32_t proc_face_chn(QV_QA_CHN_HANDLE c, ST_QA_CHN_INPUT *in)
{
    ST_QA_FACE_NODE &node = c->stFaceNode;
    uint32_t n = in->stTargetList.num;
    n = n < QV_QA_FACE_MAX_BATCH ? n : QV_QA_FACE_MAX_BATCH;
    // Crop images beyond the batch have no buffer.
    n = n < c->batchCount ? n : c->batchCount;
    // The reduced count is written back into the caller's input: 6 targets on a channel with batch
    // 4 leave num at 4. The list copied into the node and the count returned to the caller both
    // rely on this.
    in->stTargetList.num = n;
    uint32_t ret = crop_resize(c, in, n, c->astFaceImg, QV_QA_FACE_MAX_BATCH);
    if (ret != 0)
        return ret;
    // Model output is matched to targets by position, so the ID of target i goes into result i
    // before the decoding fills in the rest.
    for (uint32_t i = 0; i < n; ++i)
        node.astFaceResults[i].uiID = in->stTargetList.astTarget[i].uiID;
    node.uiStartMs = now_ms();
    node.uiFaceNum = n;
    node.uiFrameIndex = in->uiFrameIndex;
    // This is the size of input image 0. With supplied crops that image is the first crop, not the
    // full frame.
    node.uiSrcWidth = static_cast<uint32_t>(in->astImage[0].iWidth);
    node.uiSrcHeight = static_cast<uint32_t>(in->astImage[0].iHeight);
    const int r =
        memcpy_s(&node.stFaceList, sizeof node.stFaceList, &in->stTargetList, sizeof in->stTargetList);
    if (r != 0) {
        QV_LOGE("memcpy_s error");
        return static_cast<uint32_t>(r);
    }
    // The raw output is stored in the node as well, and the decoder then gets the node both as the
    // source of that output and as the place for the results.
    ret = run_model(c, in, c->astFaceImg, n, &node.stMdlResult);
    if (ret != 0)
        return ret;
    return QV_QA_FaceAttitdue(&node.stMdlResult, &node);
}

// The person twin of proc_face_chn, with the same order of clamping, cropping, model run and
// decoding. No ID or source size is set here; the decoder finds the targets in the node's copy of
// the list.
uint32_t proc_ped_chn(QV_QA_CHN_HANDLE c, ST_QA_CHN_INPUT *in)
{
    ST_QA_PED_NODE &node = c->stPedNode;
    uint32_t n = in->stTargetList.num;
    n = n < QV_QA_PED_MAX_BATCH ? n : QV_QA_PED_MAX_BATCH;
    n = n < c->batchCount ? n : c->batchCount;
    in->stTargetList.num = n;
    uint32_t ret = crop_resize(c, in, n, c->astPedImg, QV_QA_PED_MAX_BATCH);
    if (ret != 0)
        return ret;
    node.uiStartMs = now_ms();
    node.uiPedNum = n;
    node.uiFrameIndex = in->uiFrameIndex;
    const int r =
        memcpy_s(&node.stPedList, sizeof node.stPedList, &in->stTargetList, sizeof in->stTargetList);
    if (r != 0) {
        QV_LOGE("memcpy_s error");
        return static_cast<uint32_t>(r);
    }
    ret = run_model(c, in, c->astPedImg, n, &node.stMdlResult);
    if (ret != 0)
        return ret;
    return QV_QA_PedIsPed(&node.stMdlResult, &node);
}

} // namespace

// Atomic, so the function can be swapped while another thread is polling. QV_QA_QueryResult calls
// it without a null check, so it must always hold a real function.
std::atomic<QV_QA_PAUSE_FXN> g_qv_qa_query_pause{pause_ms};

// Widens a rectangle by a margin on each side, aligns it and fits it to the image, one axis at a
// time. With start 101, length 100, margin 0.1 and extent 1920, the margin is 10, the start goes
// 91 to 88, the length becomes 120, and 88 + 120 stays inside.
void QV_QA_Restrict(const ST_DL_IMAGE *pstImage, ST_IVS_RECT *pstRect, float fMarginX, float fMarginY)
{
    if (pstImage == nullptr || pstRect == nullptr)
        return;
    const int16_t imgW = static_cast<int16_t>(pstImage->iWidth);
    const int16_t imgH = static_cast<int16_t>(pstImage->iHeight);
    // One axis: start, length, image extent and margin.
    auto axis = [](int16_t *start, int16_t *len, int16_t extent, float margin) {
        // The margin is cut to whole pixels, so with 0.1 a length below 10 is not widened at all.
        const int16_t d = static_cast<int16_t>(static_cast<float>(*len) * margin);
        int16_t s = static_cast<int16_t>(*start - d);
        int16_t l = static_cast<int16_t>(*len + 2 * d);
        // A start left of the image is moved to 0 without shortening the length: start 5 and
        // length 100 give 0 and 120. Otherwise the start is rounded down to a multiple of 4, as
        // the length is rounded up below.
        s = s < 0 ? static_cast<int16_t>(0) : static_cast<int16_t>(s & ~3);
        l = static_cast<int16_t>((l + 3) & ~3);
        l = l < 32 ? static_cast<int16_t>(32) : l;
        // A minimum-size rectangle is shifted back and keeps its 32 pixels: start 1900 in 1920
        // becomes 1888. A longer one is cut: start 1800 and length 200 become length 120. These
        // results are multiples of 4 only if the extent is.
        if (static_cast<int16_t>(s + l) > extent) {
            if (l == 32)
                s = static_cast<int16_t>(extent - 32);
            else
                l = static_cast<int16_t>(extent - s);
        }
        *start = s;
        *len = l;
    };
    axis(&pstRect->x, &pstRect->w, imgW, fMarginX);
    axis(&pstRect->y, &pstRect->h, imgH, fMarginY);
}

// Checks every parameter before allocating, then builds a queue and a part for each enabled kind.
// The caller's pointer is written only on success; on failure teardown releases whatever was
// built.
uint32_t QV_QA_Create(QV_QA_ALG_HANDLE *ppQa, const ST_QA_CREATE_PARAM *pstCreateParam)
{
    if (ppQa == nullptr) {
        QV_LOGE("pQa NULL");
        return QV_QA_ERR_NULL;
    }
    if (pstCreateParam == nullptr) {
        QV_LOGE("pstCreateParam NULL");
        return QV_QA_ERR_NULL;
    }
    const ST_QA_CREATE_PARAM &p = *pstCreateParam;
    if (p.u32FaceBatchSize == 0 || p.u32FaceBatchSize > QV_QA_FACE_MAX_BATCH) {
        QV_LOGE("u32FaceBatchSize %d error", I(p.u32FaceBatchSize));
        return QV_QA_ERR_VALUE;
    }
    // Both batch sizes are checked whatever the mask says, so a face-only handle still needs a
    // valid person batch size.
    if (p.u32PedBatchSize == 0 || p.u32PedBatchSize > QV_QA_PED_MAX_BATCH) {
        QV_LOGE("u32PedBatchSize %d error", I(p.u32PedBatchSize));
        return QV_QA_ERR_VALUE;
    }
    if (p.nodeLen == 0 || p.nodeLen > QV_QA_MAX_NODE) {
        QV_LOGE("nodeLen %d error", I(p.nodeLen));
        return QV_QA_ERR_VALUE;
    }
    QV_QA_ALG_HANDLE q = static_cast<QV_QA_ALG_HANDLE>(QV_MALLOC(sizeof(QV_QA_ALG_S)));
    if (q == nullptr) {
        QV_LOGE("alloc hdl NULL");
        return QV_QA_ERR_MALLOC;
    }
    // teardown tells what exists by null pointers, so the handle must be zeroed before the first
    // step that can fail.
    const int r = memset_s(q, sizeof *q, 0, sizeof *q);
    if (r != 0)
        QV_LOGE("memset_s hdl error %d", r);
    uint32_t ret = 0;
    if (has_face(p.usrMask)) {
        // The queue comes first because the part is handed its pointer at creation.
        ret = create_queue(q, p.nodeLen, &q->pFaceQueue);
        if (ret != 0) {
            QV_LOGE("QV_COM_MatchCreate FACE error");
            teardown(q);
            return ret;
        }
        ret = QV_QA_FaceCreate(&q->pFace, pstCreateParam, q->pFaceQueue);
        if (ret != 0) {
            QV_LOGE("QV_QA_FaceCreate FACE error");
            teardown(q);
            return ret;
        }
    }
    if (has_ped(p.usrMask)) {
        ret = create_queue(q, p.nodeLen, &q->pPedQueue);
        if (ret != 0) {
            QV_LOGE("QV_COM_MatchCreate PED error");
            teardown(q);
            return ret;
        }
        ret = QV_QA_PedCreate(&q->pPed, pstCreateParam, q->pPedQueue);
        if (ret != 0) {
            QV_LOGE("QV_QA_PedCreate PED error");
            teardown(q);
            return ret;
        }
    }
    // A mask with neither kind still succeeds: processing then starts nothing, and QV_QA_GetResult
    // returns zero counts.
    q->usrMask = p.usrMask;
    *ppQa = q;
    return 0;
}

// A return of 0 means the image passed the check, not that a result will follow. Errors of the
// parts are only logged, so one part can fail without stopping the other.
uint32_t QV_QA_Process(QV_QA_ALG_HANDLE pQa, const ST_QA_INPUT *pstInput)
{
    if (pQa == nullptr) {
        QV_LOGE("pQa NULL");
        return QV_QA_ERR_NULL;
    }
    if (pstInput == nullptr) {
        QV_LOGE("pstInput NULL");
        return QV_QA_ERR_NULL;
    }
    const ST_DL_IMAGE &img = pstInput->stSrcImage;
    if (!QV_IVS_CheckInputImage(&img))
        return QV_QA_ERR_INPUT;
    if (has_face(pQa->usrMask)) {
        const uint32_t ret = QV_QA_FaceProcess(pQa->pFace, pstInput);
        if (ret != 0)
            QV_LOGI("QV_QA_FaceProcess. error: %d ret: 0x%x", I(pstInput->uiFrameIndex), ret);
    }
    if (has_ped(pQa->usrMask)) {
        const uint32_t ret = QV_QA_PedProcess(pQa->pPed, pstInput);
        if (ret != 0)
            QV_LOGI("QV_QA_PedProcess. error: %d ret: 0x%x", I(pstInput->uiFrameIndex), ret);
    }
    return 0;
}

// Polls a queue for the record of one frame. Three tries with 10 ms after each failed one, the
// last included, make a miss cost about 30 ms; the last error code is returned.
uint32_t QV_QA_QueryResult(QV_COM_MATCH_HANDLE queue, uint32_t uiFrameIndex, ST_QA_RESULT *pstResult)
{
    uint32_t ret = 0;
    uint32_t tries = 0;
    while (tries < QV_QA_QUERY_TRIES) {
        ++tries;
        ret = QV_COM_MatchGet(queue, 0, static_cast<int32_t>(uiFrameIndex), pstResult, sizeof *pstResult,
                              nullptr);
        if (ret == 0)
            return 0;
        // This code ends the polling at once, without a pause, so the log can show fewer than
        // three tries.
        if (ret == QV_COM_MATCH_ERR_LOW)
            break;
        g_qv_qa_query_pause.load()(QV_QA_QUERY_PAUSE_MS);
    }
    QV_LOGI("QV_QA_QueryResult. find %d uiRetryCnt: %d error 0x%x", I(uiFrameIndex), I(tries), ret);
    return ret;
}

// Fetches the face record and then the person record of a frame. The two waits add up when both
// parts are on, so the call can block for about twice the time of one query.
uint32_t QV_QA_GetResult(QV_QA_ALG_HANDLE pQa, ST_QA_RESULT *pstResult, uint32_t uiFrameIndex)
{
    if (pQa == nullptr) {
        QV_LOGE("pQa NULL");
        return QV_QA_ERR_NULL;
    }
    if (pstResult == nullptr) {
        QV_LOGE("pstResult NULL");
        return QV_QA_ERR_NULL;
    }
    uint32_t faceMs = 0;
    if (has_face(pQa->usrMask)) {
        // The query fills a whole ST_QA_RESULT, so it goes into a local copy and only the face
        // half is taken over. Writing straight into the caller's struct would let one queue
        // overwrite the other's half.
        ST_QA_RESULT local;
        memset(&local, 0, sizeof local);
        const uint64_t t0 = QV_COM_ThreadTimeGetUs();
        const uint32_t ret = QV_QA_QueryResult(pQa->pFaceQueue, uiFrameIndex, &local);
        faceMs = static_cast<uint32_t>((QV_COM_ThreadTimeGetUs() - t0) / 1000u);
        if (ret != 0) {
            QV_LOGE("F:%d QV_QA_QueryResult face[%d ms] error", I(uiFrameIndex), I(faceMs));
            // Leaves before the person queue is asked, with the caller's result still untouched.
            return ret;
        }
        // Copies as many entries as there are faces; later entries in the caller's array keep
        // their old contents, so faceNum has to be respected.
        if (memcpy_s(pstResult->astFace, sizeof pstResult->astFace, local.astFace,
                     sizeof(ST_QA_FACE_RESULT) * local.faceNum) != 0)
            QV_LOGE("Qa Get Result, Memcpy Failed");
        pstResult->faceNum = local.faceNum;
    } else {
        pstResult->faceNum = 0;
    }
    uint32_t pedNum = 0;
    if (has_ped(pQa->usrMask)) {
        ST_QA_RESULT local;
        memset(&local, 0, sizeof local);
        const uint64_t t0 = QV_COM_ThreadTimeGetUs();
        const uint32_t ret = QV_QA_QueryResult(pQa->pPedQueue, uiFrameIndex, &local);
        if (ret != 0) {
            const uint32_t pedMs = static_cast<uint32_t>((QV_COM_ThreadTimeGetUs() - t0) / 1000u);
            QV_LOGE("F:%d QV_QA_QueryResult ped [face:%d ms ped:%d ms] error", I(uiFrameIndex), I(faceMs),
                    I(pedMs));
            // The face half has already been written at this point, while pedNum still has the
            // caller's old value. The result should be used only when the call returns 0.
            return ret;
        }
        if (memcpy_s(pstResult->astPed, sizeof pstResult->astPed, local.astPed,
                     sizeof(ST_QA_PED_RESULT) * local.pedNum) != 0)
            QV_LOGE("Memcpy Failed");
        pedNum = local.pedNum;
    }
    pstResult->pedNum = pedNum;
    return 0;
}

// Frees the handle itself as well, so the caller's pointer is invalid afterwards.
uint32_t QV_QA_Destory(QV_QA_ALG_HANDLE pQa)
{
    if (pQa == nullptr) {
        QV_LOGE("QV_QA_Destory QA handle NULL");
        return QV_QA_ERR_NULL;
    }
    teardown(pQa);
    return 0;
}

// Builds a channel for one kind of model: checks first, then the handle, the crop buffer and the
// model channel. Each failure undoes the earlier steps, and the caller's pointer is set only at
// the end.
uint32_t QV_QA_CreateChn(QV_QA_CHN_HANDLE *ppQaChn, const ST_QA_CHN_PARAM *pChnCfg)
{
    if (ppQaChn == nullptr) {
        QV_LOGE("pQaChn NULL");
        return QV_QA_ERR_NULL;
    }
    if (pChnCfg == nullptr) {
        QV_LOGE("pChnCfg NULL");
        return QV_QA_ERR_NULL;
    }
    if (pChnCfg->pMdlHandle == nullptr) {
        QV_LOGE("pMdlHandle NULL");
        return QV_QA_ERR_NULL;
    }
    const bool face = (pChnCfg->mask & QV_QA_MASK_FACE_KPS) != 0;
    // A channel serves one kind. If both bits are set the face model wins, and QV_QA_ProcessChn
    // decides the same way from the stored mask.
    const bool ped = !face && (pChnCfg->mask & QV_QA_MASK_IS_PED) != 0;
    if (!face && !ped) {
        QV_LOGE("not support %d", I(pChnCfg->mask));
        return QV_QA_ERR_VALUE;
    }
    const uint32_t maxBatch = face ? QV_QA_FACE_MAX_BATCH : QV_QA_PED_MAX_BATCH;
    if (pChnCfg->batchCount == 0 || pChnCfg->batchCount > maxBatch) {
        QV_LOGE("batch %d error", I(pChnCfg->batchCount));
        return QV_QA_ERR_VALUE;
    }
    QV_QA_CHN_HANDLE c = static_cast<QV_QA_CHN_HANDLE>(QV_MALLOC(sizeof(QV_QA_CHN_S)));
    if (c == nullptr) {
        QV_LOGE("alloc handle error");
        return QV_QA_ERR_MALLOC;
    }
    const int r = memset_s(c, sizeof *c, 0, sizeof *c);
    if (r != 0)
        QV_LOGE("memset_s fail %d", r);
    // Needed before the crop buffer, because that memory is allocated and later freed through this
    // descriptor.
    c->uiServiceFd = static_cast<uint32_t>(QV_MDL_GetServiceFd(pChnCfg->pMdlHandle));
    uint32_t ret = 0;
    // With supplied crops no buffer is made; crop_resize then fills the image descriptors from the
    // input instead.
    if (pChnCfg->bCropSupplied == 0) {
        ret = create_crops(c, pChnCfg->batchCount, face);
        if (ret != 0) {
            if (face)
                QV_LOGE("QV_QA_CreateFaceKpsChn error");
            else
                QV_LOGE("QV_QA_CreatePedisChn error");
            QV_FREE(c);
            return ret;
        }
    }
    ST_MDL_CHN_PARAM mp;
    memset(&mp, 0, sizeof mp);
    mp.modelPath = pChnCfg->modelPath;
    mp.batchNum = pChnCfg->batchCount;
    mp.uiPriority = QV_QA_CHN_PRIORITY;
    ret = QV_MDL_CreateChn(&c->pMdlChn, pChnCfg->pMdlHandle, &mp);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateChn error");
        // The pointer was zeroed with the handle, so a non-null value here was set by the failed
        // call and has to be deleted.
        if (c->pMdlChn != nullptr)
            QV_MDL_DeleteChn(c->pMdlChn);
        free_crops(c);
        QV_FREE(c);
        return ret;
    }
    c->bCropSupplied = pChnCfg->bCropSupplied;
    // The processing functions clamp the target count to this value, which is also the number of
    // crop images that got memory above.
    c->batchCount = pChnCfg->batchCount;
    c->mask = pChnCfg->mask;
    c->uiPriority = QV_QA_CHN_PRIORITY;
    *ppQaChn = c;
    return 0;
}

// The model channel goes first, then the crop memory its tasks read, and last the handle that
// holds both.
uint32_t QV_QA_DeleteChn(QV_QA_CHN_HANDLE pQaChn)
{
    if (pQaChn == nullptr) {
        QV_LOGE("pQaChn NULL");
        return QV_QA_ERR_NULL;
    }
    if (pQaChn->pMdlChn != nullptr)
        QV_MDL_DeleteChn(pQaChn->pMdlChn);
    free_crops(pQaChn);
    QV_FREE(pQaChn);
    return 0;
}

// Clears the whole node, results included, so that nothing of this frame is carried into the next
// one.
void QV_QA_SetFaceDefaultChn(ST_QA_FACE_NODE *pstNode)
{
    const int r = memset_s(pstNode, sizeof *pstNode, 0, sizeof *pstNode);
    if (r != 0)
        QV_LOGE("memset_s fail %d", r);
}

void QV_QA_SetPedDefaultChn(ST_QA_PED_NODE *pstNode)
{
    const int r = memset_s(pstNode, sizeof *pstNode, 0, sizeof *pstNode);
    if (r != 0)
        QV_LOGE("memset_s fail %d", r);
}

// Runs one frame through the channel and returns its results. Only the half of pstResult that
// matches the processed kind is written, and the target count in pstInput may come back smaller.
uint32_t QV_QA_ProcessChn(QV_QA_CHN_HANDLE pQaChn, ST_QA_CHN_INPUT *pstInput, ST_QA_RESULT *pstResult)
{
    if (pQaChn == nullptr) {
        QV_LOGE("pQaChn NULL");
        return QV_QA_ERR_NULL;
    }
    if (pstInput == nullptr) {
        QV_LOGE("pstInput NULL");
        return QV_QA_ERR_NULL;
    }
    if (pstResult == nullptr) {
        QV_LOGE("pstResult NULL");
        return QV_QA_ERR_NULL;
    }
    // Matches the choice made at creation: a channel with the face bit is a face channel even if
    // the person bit is set too.
    const bool faceChn = (pQaChn->mask & QV_QA_MASK_FACE_KPS) != 0;
    if ((pstInput->uiProcMask & QV_QA_MASK_FACE_KPS) != 0) {
        // A face frame on a person channel would meet crops without buffers.
        if (!faceChn) {
            QV_LOGE("not support 0x%x", pstInput->uiProcMask);
            return QV_QA_ERR_VALUE;
        }
        const uint32_t ret = proc_face_chn(pQaChn, pstInput);
        if (ret != 0) {
            QV_LOGE("QV_QA_ProcSingleFrameFaceChn error: 0x%x", ret);
            return ret;
        }
        ST_QA_FACE_NODE &node = pQaChn->stFaceNode;
        const uint32_t cnt = node.uiFaceNum < QV_QA_FACE_MAX_BATCH ? node.uiFaceNum : QV_QA_FACE_MAX_BATCH;
        if (memcpy_s(pstResult->astFace, sizeof pstResult->astFace, node.astFaceResults,
                     sizeof(ST_QA_FACE_RESULT) * cnt) != 0)
            QV_LOGE("memcpy Failed");
        // The list's count was already cut to the batch by proc_face_chn, so 6 targets on a batch
        // of 4 report 4 faces.
        pstResult->faceNum = pstInput->stTargetList.num;
        const ST_QA_FACE_RESULT &f = pstResult->astFace[0];
        QV_LOGD("iFaceNum:%d fkps[%f] 5kps[%f %f %f %f %f] 3pose[%f %f %f] clear[%f]", I(pstResult->faceNum),
                static_cast<double>(f.kpsFace), static_cast<double>(f.afKps[0]),
                static_cast<double>(f.afKps[1]), static_cast<double>(f.afKps[2]),
                static_cast<double>(f.afKps[3]), static_cast<double>(f.afKps[4]), static_cast<double>(f.fYaw),
                static_cast<double>(f.fPitch), static_cast<double>(f.fRoll), static_cast<double>(f.fClear));
        // Must come after the copy and the log, since the results exist in the node until then.
        QV_QA_SetFaceDefaultChn(&node);
        return 0;
    }
    // Reached only when the face bit is absent, so an input with both bits is handled as a face
    // frame.
    if ((pstInput->uiProcMask & QV_QA_MASK_IS_PED) != 0) {
        if (faceChn) {
            QV_LOGE("not support 0x%x", pstInput->uiProcMask);
            return QV_QA_ERR_VALUE;
        }
        const uint32_t ret = proc_ped_chn(pQaChn, pstInput);
        if (ret != 0) {
            QV_LOGE("QV_QA_ProcSingleFramePedChn error: 0x%x", ret);
            return ret;
        }
        ST_QA_PED_NODE &node = pQaChn->stPedNode;
        const uint32_t cnt = node.uiPedNum < QV_QA_PED_MAX_BATCH ? node.uiPedNum : QV_QA_PED_MAX_BATCH;
        if (memcpy_s(pstResult->astPed, sizeof pstResult->astPed, node.astPedBatchResults,
                     sizeof(ST_QA_PED_RESULT) * cnt) != 0)
            QV_LOGE("memcpy Failed");
        pstResult->pedNum = cnt;
        QV_QA_SetPedDefaultChn(&node);
        return 0;
    }
    QV_LOGE("not support 0x%x", pstInput->uiProcMask);
    return QV_QA_ERR_VALUE;
}
