/*
 * Scores the faces of a frame with up to two asynchronous models and queues one result record per
 * frame. FaceProcess claims a pool slot, crops the faces into the slot's share of one media-memory
 * buffer and submits a task per enabled model. Each completion callback writes its scores into the
 * slot's node under the node lock and clears its mask bit; the one that empties the mask computes
 * the quality and puts the record in the match queue. Frames that cannot be scored get an empty
 * record. References and a generation tag guard slots against reuse while tasks are outstanding. A
 * synchronous entry reuses the same scoring.
 */
#include "qv_qa_face.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "guardc.h"
#include "ke_mpi_zapu.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_opx_alg.h"

// A non-zero value replaces the running clock in QV_QA_NowMs; 0 selects real time.
std::atomic<uint32_t> g_qv_qa_clock_ms{0};

// Shared by the submitting call and the model callbacks. The pointers start out null, which lets
// face_teardown handle a partly built record.
struct QV_QA_FACE_HANDLE_S {
    int32_t iFd;
    QV_COM_MATCH_HANDLE pMatchList;
    QV_MDL_CHN_HANDLE pAttiChn;
    QV_MDL_CHN_HANDLE pTyreChn;
    ST_QA_CMB_BUF stCropBuf;
    QV_QA_POOL<ST_QA_FACE_NODE> stPool;
    uint32_t uiMask;
    uint32_t u32FaceBatchSize;
    uint32_t nodeLen;
    // Read when a record is converted, so a frame that finishes late is scored with the mode
    // stored by the newest FaceProcess call. Atomic because callbacks read it without the caller's
    // cooperation.
    std::atomic<uint32_t> uiFormulaMode; // the latest processed frame's
};

typedef QV_QA_SLOT<ST_QA_FACE_NODE> FACE_SLOT;

namespace
{

constexpr float kFix = 4096.0f;
constexpr uint32_t kKpsChn = 5;

int I(uint32_t v)
{
    return static_cast<int>(v);
}

// Carries a slot's generation number inside the task's pointer argument; there is no memory behind
// it and it must not be dereferenced. A tag of 0 would arrive as a null pointer, which
// face_complete refuses.
void *tag_arg(uint32_t tag)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(tag));
}

uint32_t arg_tag(void *p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// ga.wk: 5 heat maps, attitude (3 values), fObj, optional clarity (second value).
const ST_QA_OUT_REQ kAttiOut[4] = {{kKpsChn, 1, 1}, {0, 1, 3}, {0, 1, 1}, {0, 2, 2}};
// Three outputs are enough and four are allowed; the fourth requirement is applied only if the
// model has a clarity output.
const ST_QA_MODEL_REQ kAttiReq = {QV_QA_FACE_CROP_W, QV_QA_FACE_CROP_H, 3, 4, 4, kAttiOut};
// gt.wk: the first two values of the last row.
const ST_QA_OUT_REQ kTyreOut[1] = {{0, 2, 2}};
// A maximum of 0 sets no upper limit, so extra outputs of this model are accepted and left unread.
const ST_QA_MODEL_REQ kTyreReq = {QV_QA_FACE_CROP_W, QV_QA_FACE_CROP_H, 1, 0, 1, kTyreOut};

bool is_s32(uint32_t type)
{
    return type == ZAPU_BLOB_S32 || type == ZAPU_BLOB_VEC_S32;
}

// A vector blob counts as one channel whatever its channel field holds, matching how QV_QA_BlobChn
// addresses it later.
uint32_t attr_chn(const ST_MDL_NODE_ATTR &a)
{
    return a.uiBlobType == ZAPU_BLOB_VEC_S32 ? 1u : a.uiChannels;
}

// Compares a model's declared shapes with what the scoring code will index, so a misfit is refused
// at creation and the callbacks can read fixed positions. Requirements beyond the model's own
// output count are skipped.
uint32_t check_attr(const ST_MDL_CHN_ATTR &a, const ST_QA_MODEL_REQ *r)
{
    if (a.uiInNum < 1 || a.astIn[0].uiBlobType != ZAPU_BLOB_YUV420SP || a.astIn[0].uiWidth != r->uiCropW ||
        a.astIn[0].uiHeight != r->uiCropH) {
        QV_LOGE("model input %dx%d type %d, want YUV420SP %dx%d", I(a.astIn[0].uiWidth),
                I(a.astIn[0].uiHeight), I(a.astIn[0].uiBlobType), I(r->uiCropW), I(r->uiCropH));
        return QV_QA_ERR_VALUE;
    }
    if (a.uiOutNum < r->uiMinOut || (r->uiMaxOut != 0 && a.uiOutNum > r->uiMaxOut)) {
        QV_LOGE("model outputs %d, want %d to %d", I(a.uiOutNum), I(r->uiMinOut), I(r->uiMaxOut));
        return QV_QA_ERR_VALUE;
    }
    for (uint32_t i = 0; i < a.uiOutNum && i < r->uiReqNum; ++i) {
        const ST_MDL_NODE_ATTR &o = a.astOut[i];
        const ST_QA_OUT_REQ &q = r->pstReq[i];
        const uint64_t elems = uint64_t{attr_chn(o)} * o.uiHeight * o.uiWidth;
        // A channel requirement of 0 accepts any channel count. The attitude output needs three
        // elements in total, so both 3x1x1 and 1x1x3 fit.
        if (!is_s32(o.uiBlobType) || (q.uiChannels != 0 && attr_chn(o) != q.uiChannels) ||
            o.uiWidth < q.uiMinWidth || elems < q.uiMinElems) {
            QV_LOGE("model output %d type %d %dx%dx%d does not fit", I(i), I(o.uiBlobType), I(attr_chn(o)),
                    I(o.uiHeight), I(o.uiWidth));
            return QV_QA_ERR_VALUE;
        }
    }
    return 0;
}

// Key points, attitude, fObj and clarity of every face of the pass.
void score_attitude(const ST_MDL_RESULT *r, ST_QA_FACE_NODE *node)
{
    if (r->uiOutNum < 3)
        return; // a failed pass: the scores stay zero
    const ST_MDL_BLOB &hm = r->astOut[0];
    const ST_MDL_BLOB &att = r->astOut[1];
    const ST_MDL_BLOB &obj = r->astOut[2];
    // The smallest of blob rows, faces in the node and result array size bounds the loop, since a
    // batch may be larger than the number of faces.
    uint32_t num = hm.uiNum < node->uiFaceNum ? hm.uiNum : node->uiFaceNum;
    if (num > QV_QA_FACE_MAX_BATCH)
        num = QV_QA_FACE_MAX_BATCH;
    for (uint32_t n = 0; n < num; ++n) {
        ST_QA_FACE_RESULT &f = node->astFaceResults[n];
        f.kpsFace = 0.0f;
        const uint32_t chn = QV_QA_BlobChn(hm) < kKpsChn ? QV_QA_BlobChn(hm) : kKpsChn;
        for (uint32_t c = 0; c < chn; ++c) {
            float m = 0.0f;
            // The peak is the largest column 0 value over the rows. It starts at 0, so a map with
            // no positive value scores 0.
            for (uint32_t y = 0; y < hm.uiHeight; ++y) {
                const float v = QV_QA_BlobAt(hm, n, c, y, 0);
                if (v > m)
                    m = v;
            }
            f.afKps[c] = m;
            // Both ramps level off at a peak of 0.2 without a jump: 1.375 * 0.2 = 0.275 and 0.75 *
            // 0.2 = 0.15. Five strong points give 2 * 0.275 + 3 * 0.15 = 1.0, while a peak of 0.1
            // on the first point adds 0.1375.
            if (c < 2)
                f.kpsFace += m < 0.2f ? 1.375f * m : 0.275f;
            else
                f.kpsFace += m < 0.2f ? 0.75f * m : 0.15f;
        }
        // A raw 4096 stands for 90 degrees, so a raw 2048 gives 45. The values are read by element
        // number because the model may lay them out along channels, rows or columns.
        if (n < att.uiNum) {
            f.fYaw = static_cast<float>(QV_QA_BlobRawK(att, n, 0)) * 90.0f / kFix;
            f.fPitch = static_cast<float>(QV_QA_BlobRawK(att, n, 1)) * 90.0f / kFix;
            f.fRoll = static_cast<float>(QV_QA_BlobRawK(att, n, 2)) * 90.0f / kFix;
        }
        // QV_QA_BlobChn returns at least 1, so this subtraction cannot wrap.
        const uint32_t lastC = QV_QA_BlobChn(obj) - 1;
        if (n < obj.uiNum)
            f.fObj = QV_QA_BlobAt(obj, n, lastC, obj.uiHeight - 1, 0) + 1.0f;
        // Without this output fClear keeps its earlier value. Column 1 exists because check_attr
        // demands a width of at least 2.
        if (r->uiOutNum > 3 && r->astOut[3].uiNum != 0 && n < r->astOut[3].uiNum) {
            const ST_MDL_BLOB &cl = r->astOut[3];
            f.fClear = QV_QA_BlobAt(cl, n, QV_QA_BlobChn(cl) - 1, cl.uiHeight - 1, 1);
        }
    }
}

// Size scores, pose and quality of every face of the node.
void cal_quality(ST_QA_FACE_NODE *node, uint32_t mode)
{
    // Signed 64-bit sizes let the margin sums below go negative, for example on a frame narrower
    // than 30 pixels, instead of wrapping.
    const int64_t W = node->uiSrcWidth;
    const int64_t H = node->uiSrcHeight;
    const uint32_t num = node->uiFaceNum < QV_QA_FACE_MAX_BATCH ? node->uiFaceNum : QV_QA_FACE_MAX_BATCH;
    for (uint32_t i = 0; i < num; ++i) {
        ST_QA_FACE_RESULT &f = node->astFaceResults[i];
        const ST_QA_TARGET &t = node->stFaceList.astTarget[i];
        // Coordinates widen through uint32_t, so a negative x turns into about 4.29 billion. That
        // lies far past the right margin and drives fSizeBorder to 0.
        const int64_t x = static_cast<uint32_t>(t.x);
        const int64_t y = static_cast<uint32_t>(t.y);
        const int64_t w = static_cast<uint32_t>(t.w);
        const int64_t h = static_cast<uint32_t>(t.h);
        f.bBigFace = w >= 80 ? 1u : 0u;
        int64_t d = 0;
        // Adds up how far the box reaches into a 30-pixel band along the four frame edges; sides
        // clear of the band add nothing. A 100x100 box at x = 20, otherwise clear, has d = 10 and
        // scores (1 + 2) * exp(-2), about 0.41.
        const int64_t ex[4] = {30 - x, 30 - y, (x + w) - (W - 30), (y + h) - (H - 30)};
        for (int64_t e : ex)
            d += e > 0 ? e : 0;
        const float fd = static_cast<float>(d);
        f.fSizeBorder =
            (1.0f + std::sqrt(static_cast<float>(w * h) / 2500.0f)) * std::exp(-(fd * fd) / 50.0f);
        // The penalty is a product, so it needs both sides under 50 pixels. A 40x40 box grows to
        // 48x48 and loses 12 * 12 / 3600, giving 0.96; a 40x60 box keeps 1.0.
        const float bw = 1.2f * static_cast<float>(w);
        const float bh = 1.2f * static_cast<float>(h);
        const float a = bw < 60.0f ? 60.0f - bw : 0.0f;
        const float b = bh < 60.0f ? 60.0f - bh : 0.0f;
        f.fSmallSize = 1.0f - a * b / 3600.0f;

        // Pitch is free up to 6 degrees and then falls linearly: 24 degrees gives 1 - 18 / 90 =
        // 0.8. Yaw and roll lose from 0 degrees on, and a frontal face reaches an fPose of 3.
        const float pitch = std::fabs(f.fPitch);
        const float p = pitch > 6.0f ? 1.0f - (pitch - 6.0f) / 90.0f : 1.0f;
        f.fPose = (1.0f - std::fabs(f.fYaw) / 90.0f) + p + (1.0f - std::fabs(f.fRoll) / 90.0f);
        // Mode 0 counts clarity for faces at least 80 pixels wide and zeroes the reported fClear
        // of smaller ones. Other modes leave fClear as the model gave it and keep it out of the
        // sum.
        if (mode == 0) {
            if (f.bBigFace == 0)
                f.fClear = 0.0f;
            f.fQuality = 0.9f * f.fPose + 1.4f * f.kpsFace + (f.bBigFace != 0 ? 0.24f * f.fClear : 0.0f) +
                         0.1f * f.fSizeBorder + 3.6f * f.fSmallSize;
        } else {
            f.fQuality = 1.3f * f.fPose + 1.54f * f.kpsFace + 0.18f * f.fSizeBorder + 1.4f * f.fSmallSize;
        }
    }
}

const ST_QA_RESULT kFakeResult = {};

// Queues an all-zero record under the frame index, so a frame that produced no scores still has an
// entry, with faceNum 0.
void QV_QA_FacePutFakeResult(QV_QA_FACE_HANDLE part, uint32_t frameIndex)
{
    QV_COM_MatchPut(part->pMatchList, 0, static_cast<int32_t>(frameIndex), &kFakeResult, sizeof kFakeResult);
}

// Builds the frame's record from a node whose models have all completed.
void QV_QA_FaceConvResult(uint32_t mode, ST_QA_FACE_NODE *node, ST_QA_RESULT *rec)
{
    // Needs the key points, angles and clarity in place, which is why it waits for the last model.
    cal_quality(node, mode);
    // Clearing the whole record also serves the log below, which prints four faces even when fewer
    // were scored.
    memset(rec, 0, sizeof *rec);
    rec->faceNum = node->uiFaceNum;
    int rc = memcpy_s(rec->astFace, sizeof rec->astFace, node->astFaceResults,
                      node->uiFaceNum * sizeof(ST_QA_FACE_RESULT));
    if (rc != 0)
        QV_LOGE("memcpy_s astFaceResults error %d", rc);
    // The ids come from the target list and must be written after the copy, which would overwrite
    // them.
    for (uint32_t i = 0; i < node->uiFaceNum; ++i)
        rec->astFace[i].uiID = node->stFaceList.astTarget[i].uiID;
    const ST_QA_FACE_RESULT *f = rec->astFace;
    QV_LOGD("uiFrameIndex %d uiFaceNum %d kpsFace [%f %f %f %f] fQuality [%f %f %f %f] isTyre [%f %f %f %f] "
            "fObj [%f %f %f %f]",
            I(node->uiFrameIndex), I(node->uiFaceNum), f[0].kpsFace, f[1].kpsFace, f[2].kpsFace, f[3].kpsFace,
            f[0].fQuality, f[1].fQuality, f[2].fQuality, f[3].fQuality, f[0].isTyre[0], f[1].isTyre[0],
            f[2].isTyre[0], f[3].isTyre[0], f[0].fObj, f[1].fObj, f[2].fObj, f[3].fObj);
}

// Clears the bit of a completed model; the last one converts. The node lock is held.
bool QV_QA_FaceSingal(QV_QA_FACE_HANDLE part, uint32_t bit, ST_QA_FACE_NODE *node, ST_QA_RESULT *rec)
{
    // With both models enabled the mask starts at 0x5: the tyre model leaves 0x1 and returns
    // false, then the key point model leaves 0 and converts. The lock makes sure a single
    // completion sees the mask reach 0.
    node->uiProcMask &= ~bit;
    QV_LOGD("signal uiProcMask 0x%x enMask 0x%x uiFrameIndex:%d faceNum:%d cost:%d ms", node->uiProcMask, bit,
            I(node->uiFrameIndex), I(node->uiFaceNum), I(QV_QA_NowMs() - node->uiStartMs));
    if (node->uiProcMask != 0)
        return false;
    QV_QA_FaceConvResult(part->uiFormulaMode.load(std::memory_order_relaxed), node, rec);
    return true;
}

// Common end of both models' tasks. The slot comes back through the result pointer and the claim's
// generation through the user argument; the bit tells which scores to store. Late completions are
// dropped with code 0.
uint32_t face_complete(void *pUserArg, ST_MDL_RESULT *pstFwd, ST_MDL_RESULT *pstDst, uint32_t bit)
{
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
    // FaceScheProc passed the slot in the result pointer's place, so this cast undoes that one;
    // pstDst does not point to a model result.
    FACE_SLOT *slot = reinterpret_cast<FACE_SLOT *>(pstDst);
    // Checks the tag against the slot's current claim. A positive return leaves the node lock
    // held, and it must be unlocked on the way out.
    const int32_t st = QV_QA_PoolEnter(slot, arg_tag(pUserArg));
    if (st == 0) {
        QV_LOGE("this node is free");
        return 0;
    }
    if (st < 0) {
        QV_LOGW("stale completion of claim %d dropped", I(arg_tag(pUserArg)));
        return 0;
    }
    ST_QA_FACE_NODE *node = &slot->stNode;
    if (bit == QV_QA_MASK_FACE_KPS) {
        score_attitude(pstFwd, node);
    } else if (pstFwd->uiOutNum > 0) {
        // Takes the first two columns of the last row in the last channel. With no output at all
        // the scores stay as they were, yet the bit is still cleared so that the frame can finish.
        const ST_MDL_BLOB &b = pstFwd->astOut[0];
        const uint32_t num = b.uiNum < node->uiFaceNum ? b.uiNum : node->uiFaceNum;
        for (uint32_t n = 0; n < num && n < QV_QA_FACE_MAX_BATCH; ++n) {
            node->astFaceResults[n].isTyre[0] = QV_QA_BlobAt(b, n, QV_QA_BlobChn(b) - 1, b.uiHeight - 1, 0);
            node->astFaceResults[n].isTyre[1] = QV_QA_BlobAt(b, n, QV_QA_BlobChn(b) - 1, b.uiHeight - 1, 1);
        }
    }
    QV_QA_FACE_HANDLE part = static_cast<QV_QA_FACE_HANDLE>(slot->pOwner);
    ST_QA_RESULT rec;
    const bool put = QV_QA_FaceSingal(part, bit, node, &rec);
    // Copied before the release, because another frame may claim the slot as soon as this
    // reference and the lock are gone.
    const uint32_t frame = node->uiFrameIndex;
    QV_QA_PoolReleaseLocked(slot);
    QV_UNLOCK(&node->stLock);
    // The record is a local copy, so the queue is entered without holding the node lock.
    if (put) {
        QV_COM_MatchPut(part->pMatchList, 0, static_cast<int32_t>(frame), &rec, sizeof rec);
        QV_LOGD("QV_COM_MatchPut. ok pNode->uiFrameIndex: %d", I(frame));
    }
    return 0;
}

uint32_t QV_QA_FaceCreateNode(QV_QA_FACE_HANDLE h)
{
    // One buffer serves all nodes; at the upper limits this is 8 * 16 * 13824 = 1769472 bytes,
    // well within 32 bits.
    const uint32_t size = h->nodeLen * h->u32FaceBatchSize * QV_QA_FACE_CROP_SIZE;
    uint32_t ret = QV_CMB_MALLOC(&h->stCropBuf.u64PhyAddr, &h->stCropBuf.pVirAddr, size, h->iFd);
    if (ret != 0) {
        QV_LOGE("alloc resizeBuf NULL");
        return ret;
    }
    h->stCropBuf.uiSize = size;
    for (uint32_t n = 0; n < h->nodeLen; ++n) {
        ST_QA_FACE_NODE &node = h->stPool.astSlot[n].stNode;
        // Each node owns a run of batch slices: with a batch of 4, node 2 starts at slice 8, byte
        // 110592.
        QV_QA_SetCropImages(node.astCropImg, h->u32FaceBatchSize, &h->stCropBuf, n * h->u32FaceBatchSize,
                            QV_QA_FACE_CROP_W, QV_QA_FACE_CROP_H, QV_QA_FACE_CROP_SIZE);
        // Lets a callback, which receives only the slot, find the handle and its queue.
        h->stPool.astSlot[n].pOwner = h;
    }
    return 0;
}

// Opens a channel per enabled model. If the second one fails, the first stays in the handle for
// the caller to remove through face_teardown.
uint32_t QV_QA_FaceCreateSche(QV_QA_FACE_HANDLE h, const ST_QA_CREATE_PARAM *p)
{
    if ((h->uiMask & QV_QA_MASK_FACE_KPS) != 0) {
        uint32_t ret = QV_QA_CreateModelChn(&h->pAttiChn, p->pMdlHandle, p->faceKpsModel, h->u32FaceBatchSize,
                                            QV_QA_FACE_PRIORITY, &kAttiReq);
        if (ret != 0)
            return ret;
    }
    if ((h->uiMask & QV_QA_MASK_FACE_TYRE) != 0) {
        uint32_t ret = QV_QA_CreateModelChn(&h->pTyreChn, p->pMdlHandle, p->isFaceModel, h->u32FaceBatchSize,
                                            QV_QA_FACE_PRIORITY, &kTyreReq);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Frees whatever has been built so far, skipping null members. Channels go before the crop buffer,
// since their tasks read from it.
void face_teardown(QV_QA_FACE_HANDLE h)
{
    if (h->pTyreChn != nullptr && QV_MDL_DeleteChn(h->pTyreChn) != 0)
        QV_LOGE("QV_MDL_DeleteChn. istype error");
    if (h->pAttiChn != nullptr && QV_MDL_DeleteChn(h->pAttiChn) != 0)
        QV_LOGE("QV_MDL_DeleteChn. attitude error");
    if (h->stCropBuf.pVirAddr != nullptr)
        QV_CMB_FREE(h->stCropBuf.u64PhyAddr, h->stCropBuf.pVirAddr, h->stCropBuf.uiSize, h->iFd);
    // The handle was built by placement new in QV_MALLOC memory, so its destructor is called by
    // hand before the memory is returned.
    h->~QV_QA_FACE_HANDLE_S();
    QV_FREE(h);
}

uint32_t QV_QA_FaceCropResize(QV_QA_FACE_HANDLE h, ST_QA_FACE_NODE *node, const ST_DL_IMAGE *src)
{
    ST_DL_IMAGE astSrcImage[QV_QA_FACE_MAX_BATCH] = {};
    ST_IVS_RECT astRect[QV_QA_FACE_MAX_BATCH] = {};
    // The resize call takes parallel arrays, so the one source image is repeated for each face
    // beside its rectangle.
    for (uint32_t i = 0; i < node->uiFaceNum; ++i) {
        int rc = memcpy_s(&astSrcImage[i], sizeof astSrcImage[i], src, sizeof *src);
        if (rc != 0)
            QV_LOGE("memcpy_s astSrcImage error %d", rc);
        const ST_QA_TARGET &t = node->stFaceList.astTarget[i];
        // The rectangle fields are 16 bits wide, so the box is narrowed before QV_QA_Restrict
        // adjusts it in place.
        astRect[i] = {static_cast<int16_t>(t.x), static_cast<int16_t>(t.y), static_cast<int16_t>(t.w),
                      static_cast<int16_t>(t.h)};
        QV_QA_Restrict(src, &astRect[i], 0.1f, 0.1f);
    }
    uint32_t ret =
        QV_RSZ_RoiResize(astSrcImage, astRect, node->astCropImg, static_cast<int32_t>(node->uiFaceNum));
    if (ret != 0) {
        QV_LOGE("QV_RSZ_RoiResize error :0x%x", ret);
        return ret;
    }
    // Must follow the resize and precede the model task. It covers the whole buffer, other nodes'
    // slices included.
    QV_KERA_FlushCache(h->stCropBuf.u64PhyAddr, h->stCropBuf.pVirAddr, h->stCropBuf.uiSize, h->iFd);
    return 0;
}

// Submits the node's crops as one asynchronous task. The slot and tag given here are what
// face_complete gets back as pstDst and pUserArg.
uint32_t QV_QA_FaceScheProc(QV_MDL_CHN_HANDLE chn, FACE_SLOT *slot, uint32_t tag, QV_MDL_TASK_FXN fn)
{
    ST_MDL_INPUT in;
    memset(&in, 0, sizeof in);
    in.uiImgNum = slot->stNode.uiFaceNum;
    if (memcpy_s(in.astImage, sizeof in.astImage, slot->stNode.astCropImg,
                 in.uiImgNum * sizeof(ST_DL_IMAGE)) != 0)
        QV_LOGE("Memcpy Failed");
    ST_MDL_TASK task = {
        reinterpret_cast<ST_MDL_RESULT *>(slot), tag_arg(tag), &in, sizeof in, QV_QA_FACE_PRIORITY, fn};
    uint32_t ret = QV_MDL_TaskAsync(chn, &task);
    if (ret != 0)
        QV_LOGE("QV_MDL_TaskAsync FACE QA error");
    return ret;
}

// Attaches a reference for one task and submits it; a refusal gives it back.
uint32_t submit(QV_MDL_CHN_HANDLE chn, FACE_SLOT *slot, QV_MDL_TASK_FXN fn)
{
    // The reference has to exist before submission, because the callback may run and release it
    // before the submit call returns.
    QV_QA_PoolAttach(slot);
    uint32_t ret = QV_QA_FaceScheProc(chn, slot, slot->uiGen, fn);
    if (ret != 0)
        QV_QA_PoolRelease(slot);
    return ret;
}

} // namespace

// The value wraps after about 49.7 days. Elapsed times stay right across the wrap as long as they
// are taken by unsigned subtraction, as QV_QA_FaceSingal does.
uint32_t QV_QA_NowMs(void)
{
    const uint32_t fixed = g_qv_qa_clock_ms.load(std::memory_order_relaxed);
    return fixed != 0 ? fixed : static_cast<uint32_t>(QV_COM_ThreadTimeGetUs() / 1000u);
}

// The scoring code skips fields whose output is absent, so a reused node needs this to read zero
// there instead of an earlier frame's scores.
void QV_QA_ClearResults(ST_QA_FACE_NODE &n)
{
    if (memset_s(n.astFaceResults, sizeof n.astFaceResults, 0, sizeof n.astFaceResults) != 0)
        QV_LOGE("memset astFaceResults");
}

uint32_t QV_QA_BlobChn(const ST_MDL_BLOB &b)
{
    return b.uiBlobType == ZAPU_BLOB_VEC_S32 || b.uiChannels == 0 ? 1u : b.uiChannels;
}

// Addresses item, channel, row and column, with rows a full stride apart. With 5 channels, height
// 96 and stride 384, item 1, channel 2, row 3, column 0 lies at ((5 + 2) * 96 + 3) * 384 = 259200.
// Indices are not checked, so the caller must keep them in range.
int32_t QV_QA_BlobRaw(const ST_MDL_BLOB &b, uint32_t n, uint32_t c, uint32_t y, uint32_t x)
{
    const uint64_t off =
        ((uint64_t{n} * QV_QA_BlobChn(b) + c) * b.uiHeight + y) * b.uiStride + uint64_t{x} * 4u;
    int32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(b.u64VirAddr)) + off, sizeof v);
    return v;
}

// Finds element k in channel, row, column order while stepping over stride padding: with height 1
// and width 2, k = 2 is channel 1, column 0. Height and width are divisors and must not be 0.
int32_t QV_QA_BlobRawK(const ST_MDL_BLOB &b, uint32_t n, uint32_t k)
{
    const uint32_t plane = b.uiHeight * b.uiWidth;
    return QV_QA_BlobRaw(b, n, k / plane, (k % plane) / b.uiWidth, k % b.uiWidth);
}

float QV_QA_BlobAt(const ST_MDL_BLOB &b, uint32_t n, uint32_t c, uint32_t y, uint32_t x)
{
    return static_cast<float>(QV_QA_BlobRaw(b, n, c, y, x)) / kFix;
}

float QV_QA_BlobVal(const ST_MDL_BLOB &b, uint32_t n, uint32_t k)
{
    return static_cast<float>(QV_QA_BlobRawK(b, n, k)) / kFix;
}

// Describes consecutive slices of one buffer as images. The physical and virtual addresses get the
// same offset and must stay in step, as both name the same pixels.
void QV_QA_SetCropImages(ST_DL_IMAGE *img, uint32_t count, const ST_QA_CMB_BUF *buf, uint32_t firstSlice,
                         uint32_t w, uint32_t h, uint32_t sliceSize)
{
    for (uint32_t k = 0; k < count; ++k) {
        ST_DL_IMAGE &m = img[k];
        memset(&m, 0, sizeof m);
        const uint32_t off = (firstSlice + k) * sliceSize;
        m.iWidth = static_cast<int32_t>(w);
        m.iHeight = static_cast<int32_t>(h);
        // Rows are packed without padding, which is what makes a 96x96 slice 96 * 96 * 3 / 2 =
        // 13824 bytes.
        m.iWidthStep = static_cast<int32_t>(w);
        m.iChannels = 3;
        m.iBits = 8;
        m.u64PhyAddr = buf->u64PhyAddr + off;
        m.eType = QV_IMAGE_TYPE_YUV420SP;
        m.pucImageData = static_cast<uint8_t *>(buf->pVirAddr) + off;
    }
}

// Opens a channel and keeps it only if its model fits pstReq. On failure *ppChn is null, so a
// later teardown does not delete the channel again.
uint32_t QV_QA_CreateModelChn(QV_MDL_CHN_HANDLE *ppChn, QV_MDL_HANDLE pMdl, const char *path, uint32_t batch,
                              uint32_t priority, const ST_QA_MODEL_REQ *pstReq)
{
    ST_MDL_CHN_PARAM p;
    memset(&p, 0, sizeof p);
    p.modelPath = path;
    p.batchNum = batch;
    p.uiPriority = priority;
    uint32_t ret = QV_MDL_CreateChn(ppChn, pMdl, &p);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateChn error");
        *ppChn = nullptr;
        return ret;
    }
    ST_MDL_CHN_ATTR attr;
    memset(&attr, 0, sizeof attr);
    ret = QV_MDL_GetChnAttr(*ppChn, 0, &attr);
    if (ret == 0)
        ret = check_attr(attr, pstReq);
    else
        QV_LOGE("QV_MDL_GetChnAttr error 0x%x", ret);
    if (ret != 0) {
        QV_LOGE("%s refused", path);
        QV_MDL_DeleteChn(*ppChn);
        *ppChn = nullptr;
        return ret;
    }
    return 0;
}

uint32_t QV_QA_FaceCreate(QV_QA_FACE_HANDLE *ppQaFace, const ST_QA_CREATE_PARAM *pstCreateParam,
                          QV_COM_MATCH_HANDLE pMatchList)
{
    if (ppQaFace == nullptr) {
        QV_LOGE("pQaFace NULL");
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
    // Person bits are dropped here: a usrMask of 0xF leaves 0x5.
    const uint32_t mask = pstCreateParam->usrMask & QV_QA_MASK_FACE;
    if (mask == 0) {
        QV_LOGE("please open faceattitude or istyre or isblur");
        return QV_QA_ERR_INPUT;
    }
    const uint32_t batch = pstCreateParam->u32FaceBatchSize;
    const uint32_t len = pstCreateParam->nodeLen;
    // These limits match the fixed arrays in the nodes and the pool, which later code indexes by
    // batch and node number.
    if (batch < 1 || batch > QV_QA_FACE_MAX_BATCH || len < 1 || len > QV_QA_MAX_NODE) {
        QV_LOGE("u32FaceBatchSize %d nodeLen %d error", I(batch), I(len));
        return QV_QA_ERR_VALUE;
    }
    void *mem = QV_MALLOC(sizeof(QV_QA_FACE_HANDLE_S));
    if (mem == nullptr) {
        QV_LOGE("alloc hdl NULL");
        return QV_QA_ERR_MALLOC;
    }
    QV_QA_FACE_HANDLE h = new (mem) QV_QA_FACE_HANDLE_S(); // cleared
    h->iFd = QV_MDL_GetServiceFd(pstCreateParam->pMdlHandle);
    h->pMatchList = pMatchList;
    h->uiMask = mask;
    h->u32FaceBatchSize = batch;
    h->nodeLen = len;
    uint32_t ret = QV_QA_FaceCreateNode(h);
    if (ret != 0) {
        QV_LOGE("QV_QA_FaceCreateNode error");
        face_teardown(h);
        return ret;
    }
    ret = QV_QA_FaceCreateSche(h, pstCreateParam);
    if (ret != 0) {
        QV_LOGE("QV_QA_FaceCreateSche error");
        face_teardown(h);
        return ret;
    }
    // Comes after the last step that can fail, so the error paths above need no QV_QA_PoolDeinit.
    QV_QA_PoolInit(&h->stPool, len);
    QV_LOGI("success. usrMask:0x%x atti:%p istyre:%p u32FaceBatchSize:%d", mask,
            static_cast<void *>(h->pAttiChn), static_cast<void *>(h->pTyreChn), I(batch));
    *ppQaFace = h;
    return 0;
}

// Starts one frame and returns without waiting for the models. Each failure after the argument
// checks queues an empty record, and once a slot is claimed also gives it back.
uint32_t QV_QA_FaceProcess(QV_QA_FACE_HANDLE pQaFace, const ST_QA_INPUT *pstInput)
{
    if (pQaFace == nullptr) {
        QV_LOGE("pQaFace NULL");
        return QV_QA_ERR_NULL;
    }
    if (pstInput == nullptr) {
        QV_LOGE("pstInput NULL");
        return QV_QA_ERR_NULL;
    }
    QV_QA_FACE_HANDLE h = pQaFace;
    const uint32_t frame = pstInput->uiFrameIndex;
    h->uiFormulaMode.store(pstInput->uiFaceQualityMode, std::memory_order_relaxed);
    if (pstInput->stFaceList.num == 0) {
        QV_LOGD("no face. just return");
        QV_QA_FacePutFakeResult(h, frame);
        return 0;
    }
    FACE_SLOT *slot = QV_QA_PoolAlloc(&h->stPool);
    if (slot == nullptr) {
        ST_QA_SWEPT swept[QV_QA_MAX_NODE];
        // Runs only when no slot is free. The claim is not retried for this frame, which ends with
        // an empty record and QV_QA_ERR_NODE.
        const uint32_t k = QV_QA_PoolSweep(&h->stPool, QV_QA_NowMs(), swept);
        for (uint32_t i = 0; i < k; ++i)
            QV_LOGE("uiFrameIndex %d uiFaceNum %d TimeOut", I(swept[i].uiFrameIndex), I(swept[i].uiNum));
        QV_LOGE("F:%d,QV_QA_FaceAllocNode error", I(frame));
        QV_QA_FacePutFakeResult(h, frame);
        return QV_QA_ERR_NODE;
    }
    ST_QA_FACE_NODE *node = &slot->stNode;
    int rc = memcpy_s(&node->stFaceList, sizeof node->stFaceList, &pstInput->stFaceList,
                      sizeof pstInput->stFaceList);
    if (rc != 0) {
        QV_LOGE("memcpy_s error");
        QV_QA_FacePutFakeResult(h, frame);
        QV_QA_PoolRelease(slot);
        return static_cast<uint32_t>(rc);
    }
    // Faces beyond the batch are left out of the record: 25 targets with a batch of 16 give 16
    // results.
    const uint32_t listNum =
        node->stFaceList.num < QV_QA_MAX_TARGET ? node->stFaceList.num : QV_QA_MAX_TARGET;
    node->uiFaceNum = listNum < h->u32FaceBatchSize ? listNum : h->u32FaceBatchSize;
    uint32_t ret = QV_QA_FaceCropResize(h, node, &pstInput->stSrcImage);
    if (ret != 0) {
        QV_LOGE("QV_QA_FaceCropResize. error 0x%x", ret);
        QV_QA_FacePutFakeResult(h, frame);
        QV_QA_PoolRelease(slot);
        return ret;
    }
    // Everything a callback reads must be set before the first submit. The mask holds both models'
    // bits from the start, so a tyre pass that finishes before the attitude task is submitted
    // cannot convert the frame early.
    node->uiProcMask = h->uiMask;
    node->uiStartMs = QV_QA_NowMs();
    node->uiFrameIndex = frame;
    node->uiSrcWidth = static_cast<uint32_t>(pstInput->stSrcImage.iWidth);
    node->uiSrcHeight = static_cast<uint32_t>(pstInput->stSrcImage.iHeight);
    if ((h->uiMask & QV_QA_MASK_FACE_TYRE) != 0) {
        ret = submit(h->pTyreChn, slot, QV_QA_FaceIsTyrePutMatchList);
        if (ret != 0) {
            QV_LOGE("QV_QA_FaceScheProc. istyre error 0x%x", ret);
            QV_QA_FacePutFakeResult(h, frame);
            // Gives back this call's own reference; submit has already returned the one taken for
            // the refused task.
            QV_QA_PoolRelease(slot);
            return ret;
        }
    }
    if ((h->uiMask & QV_QA_MASK_FACE_KPS) != 0) {
        ret = submit(h->pAttiChn, slot, QV_QA_FaceAttitduePutMatchList);
        if (ret != 0) {
            QV_LOGE("QV_QA_FaceScheProc. attitude error 0x%x", ret);
            // A tyre pass may still be under way here. Its completion leaves bit 0x1 set and puts
            // nothing, so this empty record is the frame's single entry.
            QV_QA_FacePutFakeResult(h, frame);
            QV_QA_PoolRelease(slot);
            return ret;
        }
    }
    // Drops the claim's own reference. Outstanding tasks hold theirs, so the slot stays in use
    // until the last of them completes.
    QV_QA_PoolRelease(slot);
    return 0;
}

// The completion code is not used; a failed pass shows up as fewer than three outputs.
uint32_t QV_QA_FaceAttitduePutMatchList(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst,
                                        uint32_t code)
{
    (void)code;
    return face_complete(pUserArg, pstFwdResult, pstDst, QV_QA_MASK_FACE_KPS);
}

uint32_t QV_QA_FaceIsTyrePutMatchList(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst,
                                      uint32_t code)
{
    (void)code;
    return face_complete(pUserArg, pstFwdResult, pstDst, QV_QA_MASK_FACE_TYRE);
}

// Scores directly into a node the caller owns, with no pool, lock or queue. The node's face count,
// target list and source size must be filled in first, because cal_quality reads them.
uint32_t QV_QA_FaceAttitdue(ST_MDL_RESULT *pstResult, ST_QA_FACE_NODE *pstNode)
{
    if (pstResult == nullptr) {
        QV_LOGE("blob NULL");
        return QV_QA_ERR_CB_NULL;
    }
    if (pstNode == nullptr) {
        QV_LOGE("pOutArgs NULL");
        return QV_QA_ERR_CB_NULL;
    }
    score_attitude(pstResult, pstNode);
    cal_quality(pstNode, 0);
    return 0;
}

uint32_t QV_QA_FaceDestory(QV_QA_FACE_HANDLE pQaFace)
{
    if (pQaFace == nullptr) {
        QV_LOGE("pQaFace NULL");
        return QV_QA_ERR_NULL;
    }
    QV_QA_FACE_HANDLE h = pQaFace;
    // Channels first: queued tasks are voided, a pass under way completes.
    if (h->pTyreChn != nullptr && QV_MDL_DeleteChn(h->pTyreChn) != 0)
        QV_LOGE("QV_MDL_DeleteChn. istype error");
    // Cleared so that face_teardown does not delete the same channel a second time.
    h->pTyreChn = nullptr;
    if (h->pAttiChn != nullptr && QV_MDL_DeleteChn(h->pAttiChn) != 0)
        QV_LOGE("QV_MDL_DeleteChn. attitude error");
    h->pAttiChn = nullptr;
    // Waits until both channels are gone, since their callbacks enter the pool's slots.
    QV_QA_PoolDeinit(&h->stPool);
    face_teardown(h);
    return 0;
}
