/*
 * Loads a model file into memory the engine can address, builds a handle that owns task, scratch
 * and blob buffers per segment, copies images into source blobs and runs forward passes over them.
 * A model is loaded first, then a handle is created from it; a fill must precede the pass that
 * uses it, and the handle and the model are released separately. Fill and pass take the handle's
 * lock and share its blobs. A tag left by the last good fill lets a combined call notice that
 * another input has replaced its own and fill again before running.
 */
#include "qv_mdl_zapu.h"

#include <cstring>

#include "guardc.h"
#include "qv_com_thread.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_opx_alg.h"

namespace {

// Upper bound on the batch at creation; a request for 33 images per pass is refused with a value
// error.
constexpr uint32_t kMaxBatch = 32;
// Limits for handing a copy to the OPX engine. A blob beyond them is still filled, but by the
// processor, so exceeding them costs time rather than failing.
constexpr uint32_t kDmaMaxStride = 1920;
constexpr uint32_t kDmaMaxWidth = 1920;
constexpr uint32_t kDmaMaxHeight = 1080;
constexpr uint32_t kDmaBatchRows = 2162; // 3 x height must stay below this in a batch fill

// Blob and memory records carry addresses as 64-bit integers. Going through uintptr_t makes the
// narrowing explicit where pointers have 32 bits.
uint8_t *vptr(uint64_t v)
{
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(v));
}

// Inverse of vptr; the upper half is zero where pointers have 32 bits.
uint64_t vaddr(const void *p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// Rounds up to the next multiple of 16 and leaves multiples alone: 1000 gives 1015 / 16 = 63, so
// 1008, while 1920 stays 1920. Working in 64 bits keeps width * 4 from wrapping before it is
// rounded.
uint64_t align16(uint64_t v)
{
    return (v + 15u) / 16u * 16u;
}

// Narrows a value for the %d fields of the log calls. It is meant for messages only: a value above
// INT_MAX does not survive the cast.
int I(uint64_t v)
{
    return static_cast<int>(v);
}

// Row stride and recorded channels of a blob of this type; false above type 4.
bool blob_layout(uint32_t type, uint32_t width, uint32_t nodeChn, uint32_t *stride, uint32_t *chn)
{
    // A type outside the cases leaves both outputs untouched, so a caller must test the result
    // before using them. S32 rows take four bytes per element before rounding: a width of 10 gives
    // 40 bytes and a stride of 48.
    switch (type) {
    case ZAPU_BLOB_S32:
        *stride = static_cast<uint32_t>(align16(uint64_t{width} * 4));
        *chn = nodeChn;
        return true;
    case ZAPU_BLOB_U8:
        *stride = static_cast<uint32_t>(align16(width));
        *chn = nodeChn;
        return true;
    // The blob records 3 channels for YUV whatever the node says, yet the allocation is sized with
    // the node's count. A size worked out later from the blob can therefore differ from the
    // allocated one, which is why flush_blob clamps it.
    case ZAPU_BLOB_YUV420SP:
    case ZAPU_BLOB_YUV422SP:
        *stride = static_cast<uint32_t>(align16(width));
        *chn = 3;
        return true;
    // A vector blob is recorded with one channel, while its allocation still multiplies by the
    // node's channel count.
    case ZAPU_BLOB_VEC_S32:
        *stride = static_cast<uint32_t>(align16(uint64_t{width} * 4));
        *chn = 1;
        return true;
    default:
        return false;
    }
}

// Bytes of a blob by the allocation table (c: the node's channels when
// allocating, the blob's when flushing).
uint64_t blob_bytes(uint32_t type, uint64_t stride, uint64_t num, uint64_t h, uint64_t c)
{
    // The halving comes last, after the full product, so an odd height loses nothing early. With
    // stride 1920, height 1080, one image and one channel, YUV420SP takes 1920 * 3 * 1080 / 2 =
    // 3110400 bytes.
    switch (type) {
    case ZAPU_BLOB_YUV420SP:
        return stride * 3 * num * h * c / 2;
    case ZAPU_BLOB_YUV422SP:
        return stride * 2 * num * h * c;
    default:
        return stride * num * h * c;
    }
}

// Bytes of one image of a blob, as the engine lays images out.
uint64_t image_bytes(const ZAPU_BLOB_S *b)
{
    // The YUV cases leave out the channel count, since the factors 3/2 and 2 already cover the
    // chroma rows. This value is the distance between consecutive images in a batch, so the copy
    // routines must all take their offsets from it.
    switch (b->u32Type) {
    case ZAPU_BLOB_YUV420SP:
        return uint64_t{b->u32Stride} * b->u32Height * 3 / 2;
    case ZAPU_BLOB_YUV422SP:
        return uint64_t{b->u32Stride} * b->u32Height * 2;
    default:
        return uint64_t{b->u32Chn} * b->u32Height * b->u32Stride;
    }
}

// Flushes at most the bytes really allocated. For a 1920x1080 YUV420SP blob whose node has one
// channel, the recorded 3 channels ask for 9331200 bytes and the clamp brings that back to
// 3110400. A blob without a physical address was not allocated and is skipped.
void flush_blob(const QV_MDL_ZAPU_HANDLE *h, const ZAPU_BLOB_S *b, uint64_t want, uint32_t allocated)
{
    if (b->u64PhyAddr == 0)
        return;
    uint32_t size = want < allocated ? static_cast<uint32_t>(want) : allocated;
    QV_KERA_FlushCache(b->u64PhyAddr, vptr(b->u64VirAddr), size, static_cast<uint32_t>(h->iFd));
}

// A zero physical address means that nothing is held. Clearing the record after the free makes a
// second call harmless and lets clean-up run over buffers that were never obtained.
void free_mem(const QV_MDL_ZAPU_HANDLE *h, ZAPU_MEM_S *m)
{
    if (m->u64PhyAddr != 0)
        QV_CMB_FREE(m->u64PhyAddr, vptr(m->u64VirAddr), m->u32Size, static_cast<uint32_t>(h->iFd));
    memset(m, 0, sizeof *m);
}

// Same convention as free_mem, but a blob record has no size field, so the allocated byte count is
// kept beside it in the handle and cleared together with it.
void free_blob(const QV_MDL_ZAPU_HANDLE *h, ZAPU_BLOB_S *b, uint32_t *bytes)
{
    if (b->u64PhyAddr != 0)
        QV_CMB_FREE(b->u64PhyAddr, vptr(b->u64VirAddr), *bytes, static_cast<uint32_t>(h->iFd));
    memset(b, 0, sizeof *b);
    *bytes = 0;
}

// Sizes one blob for num images from its node, allocates it and fills in the record. On failure
// neither the blob nor the byte count is written, so both keep the zeros from creation and the
// clean-up passes over them.
uint32_t QV_MDL_ZapuMallocBlob(const QV_MDL_ZAPU_HANDLE *h, const ZAPU_NODE_S *node, uint32_t num,
                               ZAPU_BLOB_S *blob, uint32_t *bytes)
{
    uint32_t stride = 0;
    uint32_t chn = 0;
    if (!blob_layout(node->u32Type, node->u32Width, node->u32Chn, &stride, &chn))
        return QV_MDL_ZAPU_ERR_VALUE;
    uint64_t size = blob_bytes(node->u32Type, stride, num, node->u32Height, node->u32Chn);
    // The allocator takes a 32-bit size, so a larger product must stop here instead of being cut
    // down by the cast. A batch of 0, or a node with a zero dimension, ends here too because the
    // product is 0.
    if (size == 0 || size > UINT32_MAX) {
        QV_LOGE("alloc cmb %d error. 0x%x", I(size), QV_MDL_ZAPU_ERR_MALLOC);
        return QV_MDL_ZAPU_ERR_MALLOC;
    }
    uint64_t phys = 0;
    void *virt = nullptr;
    uint32_t ret = QV_CMB_MALLOC(&phys, &virt, static_cast<uint32_t>(size), static_cast<uint32_t>(h->iFd));
    if (ret != 0) {
        QV_LOGE("alloc cmb %d error. 0x%x", I(size), ret);
        return ret;
    }
    // The record is written only once the memory exists, as a non-zero physical address is what
    // marks the blob as owned.
    memset(blob, 0, sizeof *blob);
    blob->u32Type = node->u32Type;
    blob->u32Stride = stride;
    blob->u64VirAddr = vaddr(virt);
    blob->u64PhyAddr = phys;
    blob->u32Num = num;
    blob->u32Width = node->u32Width;
    blob->u32Height = node->u32Height;
    blob->u32Chn = chn;
    *bytes = static_cast<uint32_t>(size);
    return 0;
}

// Allocates a task or scratch buffer and records it in m, which stays unchanged on failure. The
// caller's function name and line are passed on to the allocator. Zero and sizes above 32 bits are
// refused before it is called.
uint32_t alloc_mem(const QV_MDL_ZAPU_HANDLE *h, uint64_t size, ZAPU_MEM_S *m, const char *caller,
                   int32_t line)
{
    if (size == 0 || size > UINT32_MAX)
        return QV_MDL_ZAPU_ERR_MALLOC;
    uint64_t phys = 0;
    void *virt = nullptr;
    uint32_t ret = qv_ivs_mem_alloc_cmb_heap(&phys, &virt, static_cast<uint32_t>(size),
                                             static_cast<uint32_t>(h->iFd), caller, line);
    if (ret != 0)
        return ret;
    m->u64PhyAddr = phys;
    m->u64VirAddr = vaddr(virt);
    m->u32Size = static_cast<uint32_t>(size);
    m->u32Reserved = 0;
    return 0;
}

// Frees every buffer of every possible segment, used or not. It relies on the handle having been
// zeroed at creation, so it also serves a handle whose set-up stopped halfway.
void QV_MDL_ZapuParamDeinit(QV_MDL_ZAPU_HANDLE *h)
{
    for (uint32_t s = 0; s < QV_MDL_ZAPU_MAX_SEG; ++s) {
        free_mem(h, &h->astFwdCtrl[s].stTmpBuf);
        free_mem(h, &h->astFwdCtrl[s].stTskBuf);
        free_mem(h, &h->astBboxCtrl[s].stTmpBuf);
        free_mem(h, &h->astBboxCtrl[s].stTskBuf);
        for (uint32_t i = 0; i < QV_MDL_ZAPU_MAX_BLOB; ++i) {
            free_blob(h, &h->astSrcBlob[s][i], &h->au32SrcBytes[s][i]);
            free_blob(h, &h->astDstBlob[s][i], &h->au32DstBytes[s][i]);
        }
    }
}

// Allocates the buffers of one segment. On an error it returns at once and leaves what it already
// obtained in the handle; the caller must then run QV_MDL_ZapuParamDeinit.
uint32_t QV_MDL_ZapuParamInit(QV_MDL_ZAPU_HANDLE *h, uint32_t seg, uint64_t totalTask)
{
    const ZAPU_SEG_S *sg = &h->stModel.astSeg[seg];
    // In fill mode QV_MDL_ZAPU_FILL_ONE each image has a source blob of its own, so every blob
    // needs room for one image only; otherwise one blob holds the whole batch.
    const uint32_t num = h->u32FillMode == QV_MDL_ZAPU_FILL_ONE ? 1u : h->u32BatchNum;
    ZAPU_MEM_S *tmp = &h->astFwdCtrl[seg].stTmpBuf;
    ZAPU_MEM_S *tsk = &h->astFwdCtrl[seg].stTskBuf;
    // A segment with regions stores its two buffers in the with-box control. Its entry in
    // astFwdCtrl then has no buffers, which is why check_forward turns such segments away.
    if (sg->u32NetType == ZAPU_NET_ROI) {
        tmp = &h->astBboxCtrl[seg].stTmpBuf;
        tsk = &h->astBboxCtrl[seg].stTskBuf;
    }
    uint32_t ret = alloc_mem(h, h->stModel.u32TmpBufSize, tmp, __func__, __LINE__);
    if (ret != 0) {
        QV_LOGE("alloc tmpBuf error");
        return ret;
    }
    // totalTask is the sum over all segments, so each segment's task buffer is as large as the
    // needs of all of them together.
    ret = alloc_mem(h, totalTask, tsk, __func__, __LINE__);
    if (ret != 0) {
        QV_LOGE("alloc tmpBuf error");
        return ret;
    }
    for (uint32_t i = 0; i < sg->u32SrcNum; ++i) {
        ret = QV_MDL_ZapuMallocBlob(h, &sg->astSrcNode[i], num, &h->astSrcBlob[seg][i],
                                    &h->au32SrcBytes[seg][i]);
        if (ret != 0) {
            QV_LOGE("alloc src blob error");
            return ret;
        }
    }
    for (uint32_t i = 0; i < sg->u32DstNum; ++i) {
        ret = QV_MDL_ZapuMallocBlob(h, &sg->astDstNode[i], num, &h->astDstBlob[seg][i],
                                    &h->au32DstBytes[seg][i]);
        if (ret != 0) {
            QV_LOGE("alloc dst blob error");
            return ret;
        }
    }
    // The segment id and blob counts do not change between passes and are set once here; only the
    // engine id is written again for each pass.
    ZAPU_FORWARD_CTRL_S *ctrl = &h->astFwdCtrl[seg];
    ctrl->u32SrcNum = sg->u32SrcNum;
    ctrl->u32DstNum = sg->u32DstNum;
    ctrl->u32NetSegId = seg;
    return 0;
}

// Copies one YUV420SP image into image n of a blob: by the OPX engine when
// allowed, else (or when the engine fails) by the processor, row by row with
// each side's stride.
uint32_t copy_yuv(const ST_DL_IMAGE *img, const ZAPU_BLOB_S *b, uint32_t n, bool dma)
{
    // Image n starts n whole images into the blob. For 1920x1080 YUV420SP, image 2 begins at 2 *
    // 3110400 = 6220800 bytes. The same offset goes onto both the virtual and the physical address
    // below, as the engine uses one and the processor the other.
    const uint64_t off = n * image_bytes(b);
    uint8_t *dst = vptr(b->u64VirAddr) + off;
    if (dma) {
        ST_DL_IMAGE d;
        memset(&d, 0, sizeof d);
        d.iWidth = static_cast<int32_t>(b->u32Width);
        d.iHeight = static_cast<int32_t>(b->u32Height);
        d.iWidthStep = static_cast<int32_t>(b->u32Stride);
        d.u64PhyAddr = b->u64PhyAddr + off;
        d.eType = QV_IMAGE_TYPE_YUV420SP;
        d.pucImageData = dst;
        if (QV_OPX_DmaYuv(img, &d) == 0)
            return 0;
        // A failed engine copy is logged but not returned; control falls through to the processor
        // copy, which writes the same destination again from its first row.
        QV_LOGE("QV_OPX_DmaYuv failed");
    }
    // Luma and interleaved chroma are copied in one run: a height of 1080 gives 1080 + 540 = 1620
    // rows. The chroma must therefore follow the luma directly in the source, at the same stride.
    const uint64_t rows = uint64_t{b->u32Height} * 3 / 2;
    const size_t width = b->u32Width;
    // A step shorter than the width would make rows overlap and the last one read past the image.
    // The test also rejects a negative step for a non-negative width, before the cast below turns
    // it into a huge stride.
    if (img->pucImageData == nullptr || img->iWidthStep < img->iWidth) {
        QV_LOGE("memcpy failed");
        return QV_MDL_ZAPU_ERR_FILL;
    }
    const uint64_t srcStride = static_cast<uint64_t>(img->iWidthStep);
    for (uint64_t r = 0; r < rows; ++r) {
        // Only the visible width is copied, so the padding up to the blob's stride keeps its old
        // content. The blob's stride is the limit given to memcpy_s for each row.
        if (memcpy_s(dst + r * b->u32Stride, b->u32Stride, img->pucImageData + r * srcStride, width) != 0) {
            QV_LOGE("memcpy failed");
            return QV_MDL_ZAPU_ERR_FILL;
        }
    }
    return 0;
}

// The sign tests come first because a negative dimension cast to unsigned would become a large
// number instead of a plain mismatch.
bool same_size(const ST_DL_IMAGE *img, const ZAPU_BLOB_S *b)
{
    return img->iWidth >= 0 && img->iHeight >= 0 && static_cast<uint32_t>(img->iWidth) == b->u32Width &&
           static_cast<uint32_t>(img->iHeight) == b->u32Height;
}

void log_resolution(uint32_t i, const ST_DL_IMAGE *img, const ZAPU_BLOB_S *b, uint32_t num)
{
    QV_LOGE("Input Img Resolution Error [%d] %dx%d blob %dx%d image_num %d", I(i), img->iWidth, img->iHeight,
            I(b->u32Width), I(b->u32Height), I(num));
}

// Copies `rows` rows of a plain host image into consecutive blob rows; source
// rows past the image's height leave their blob rows clear.
uint32_t copy_raw_rows(uint8_t *dst, uint32_t dstStride, uint64_t blobRows, const ST_DL_IMAGE *img,
                       int64_t imgRows, uint64_t *srcOff)
{
    // A row copy moves the full source step, padding included. A step wider than the blob's stride
    // makes memcpy_s fail, and with it the fill.
    const size_t srcStride = static_cast<size_t>(static_cast<uint32_t>(img->iWidthStep));
    for (uint64_t r = 0; r < blobRows; ++r) {
        // Such a row takes nothing from the source, so srcOff stays put. The offset lives in the
        // caller and carries on from one plane to the next across calls.
        if (static_cast<int64_t>(r) >= imgRows)
            continue;
        const uint8_t *src = img->pucImageData == nullptr ? nullptr : img->pucImageData + *srcOff;
        // The sign is tested before the copy because a negative step, cast to size_t above, would
        // be an enormous byte count.
        if (img->iWidthStep < 0 || memcpy_s(dst + r * dstStride, dstStride, src, srcStride) != 0) {
            QV_LOGE("Memcpy Failed");
            return QV_MDL_ZAPU_ERR_FILL;
        }
        *srcOff += srcStride;
    }
    return 0;
}

// Raw host images, one after another, into source blob 0.
uint32_t QV_MDL_ZapuFillDeforMat(QV_MDL_ZAPU_HANDLE *h, uint32_t seg, const ST_MDL_INPUT *in)
{
    const ZAPU_BLOB_S *b = &h->astSrcBlob[seg][0];
    const uint64_t per = image_bytes(b);
    for (uint32_t i = 0; i < in->uiImgNum; ++i) {
        const ST_DL_IMAGE *img = &in->astImage[i];
        uint8_t *dst = vptr(b->u64VirAddr) + i * per;
        uint64_t off = 0;
        uint32_t ret = 0;
        if (b->u32Type == ZAPU_BLOB_U8) {
            // Clearing the whole image first is what makes short images work, since copy_raw_rows
            // leaves the rows beyond the image's height alone. Without it they would show the
            // previous fill.
            if (memset_s(dst, per, 0, per) != 0) {
                QV_LOGE("Memset_s Failed");
                return QV_MDL_ZAPU_ERR_FILL;
            }
            for (uint32_t c = 0; c < b->u32Chn && ret == 0; ++c)
                ret = copy_raw_rows(dst + uint64_t{c} * b->u32Height * b->u32Stride, b->u32Stride,
                                    b->u32Height, img, img->iHeight, &off);
        } else if (b->u32Type == ZAPU_BLOB_YUV420SP) {
            if (memset_s(dst, per, 0, per) != 0) {
                QV_LOGE("Memset_s Failed");
                return QV_MDL_ZAPU_ERR_FILL;
            }
            // Luma rows first, then half as many chroma rows, with off running on between the
            // calls. A 100-row image in a 120-row blob fills luma rows 0 to 99 and chroma rows 0
            // to 49 of 60; the rest stays zero.
            ret = copy_raw_rows(dst, b->u32Stride, b->u32Height, img, img->iHeight, &off);
            if (ret == 0)
                ret = copy_raw_rows(dst + uint64_t{b->u32Height} * b->u32Stride, b->u32Stride,
                                    b->u32Height / 2, img, img->iHeight / 2, &off);
        } else {
            QV_LOGE("imput image entype error %d", I(b->u32Type));
            return QV_MDL_ZAPU_ERR_FILL;
        }
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Image i into source blob i.
uint32_t QV_MDL_Multi_ZapuFillWhole(QV_MDL_ZAPU_HANDLE *h, uint32_t seg, const ST_MDL_INPUT *in)
{
    // The index serves as image and blob number at once, so the image count must not exceed the
    // segment's source blobs; check_fill ensures this before the call.
    for (uint32_t i = 0; i < in->uiImgNum; ++i) {
        const ST_DL_IMAGE *img = &in->astImage[i];
        const ZAPU_BLOB_S *b = &h->astSrcBlob[seg][i];
        if (!same_size(img, b)) {
            log_resolution(i, img, b, in->uiImgNum);
            return QV_MDL_ZAPU_ERR_FILL;
        }
        if (b->u32Type != ZAPU_BLOB_YUV420SP) {
            QV_LOGE("imput image entype error %d", I(b->u32Type));
            return QV_MDL_ZAPU_ERR_FILL;
        }
        const bool dma = h->u32OpxDma != 0 && b->u32Stride <= kDmaMaxStride && b->u32Height <= kDmaMaxHeight;
        // The image index is 0 because each blob holds a single image; i selects the blob instead
        // of an offset in it.
        uint32_t ret = copy_yuv(img, b, 0, dma);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// All images into source blob 0 as one batch.
uint32_t QV_MDL_ZapuFillWhole(QV_MDL_ZAPU_HANDLE *h, uint32_t seg, const ST_MDL_INPUT *in)
{
    const ZAPU_BLOB_S *b = &h->astSrcBlob[seg][0];
    // All sizes are checked before the first byte is copied, so a wrong image late in the batch
    // leaves the blob's content as it was.
    for (uint32_t i = 0; i < in->uiImgNum; ++i) {
        if (!same_size(&in->astImage[i], b)) {
            log_resolution(i, &in->astImage[i], b, in->uiImgNum);
            return QV_MDL_ZAPU_ERR_FILL;
        }
    }
    if (b->u32Type == ZAPU_BLOB_U8) {
        const uint64_t per = image_bytes(b);
        for (uint32_t i = 0; i < in->uiImgNum; ++i) {
            const ST_DL_IMAGE *img = &in->astImage[i];
            const uint64_t bytes = uint64_t{b->u32Height} * b->u32Width * 3;
            if (memcpy_s(vptr(b->u64VirAddr) + i * per, per, img->pucImageData, bytes) != 0) {
                QV_LOGE("Memcpy Failed");
                return QV_MDL_ZAPU_ERR_FILL;
            }
        }
        return 0;
    }
    if (b->u32Type == ZAPU_BLOB_YUV420SP) {
        // The batch limit is tighter than the one for single images: a height of 720 gives 2160
        // and passes, 721 gives 2163 and goes to the processor. The choice depends on the blob
        // alone, so it is made once for all images.
        const bool dma = h->u32OpxDma != 0 && b->u32Stride <= kDmaMaxStride && b->u32Width <= kDmaMaxWidth &&
                         uint64_t{b->u32Height} * 3 < kDmaBatchRows;
        for (uint32_t i = 0; i < in->uiImgNum; ++i) {
            uint32_t ret = copy_yuv(&in->astImage[i], b, i, dma);
            if (ret != 0)
                return ret;
        }
        return 0;
    }
    QV_LOGE("imput image entype error %d", I(b->u32Type));
    return QV_MDL_ZAPU_ERR_FILL;
}

// Starts a pass on the segment's blobs and waits for it by querying. It returns the start error,
// or else the result of the last query. The caller must hold the lock, since the control record
// and blobs are shared.
uint32_t QV_MDL_ZapuFwd(QV_MDL_ZAPU_HANDLE *h, const ST_MDL_ZAPU_FWD_PARAM *p)
{
    const uint32_t seg = p->u32SegIdx;
    ZAPU_FORWARD_CTRL_S *ctrl = &h->astFwdCtrl[seg];
    // Writes the task buffer out of the processor's cache before the engine is started on it.
    QV_KERA_FlushCache(ctrl->stTskBuf.u64PhyAddr, vptr(ctrl->stTskBuf.u64VirAddr), ctrl->stTskBuf.u32Size,
                       static_cast<uint32_t>(h->iFd));
    ctrl->enZapuId = p->u32ZapuId;
    ZAPU_HANDLE task = 0;
    uint32_t ret = static_cast<uint32_t>(
        KE_MPI_DVA_ZAPU_Forward(&task, h->astSrcBlob[seg], &h->stModel, h->astDstBlob[seg], ctrl, 1));
    if (ret != 0) {
        QV_LOGE("KE_MPI_DVA_ZAPU_Forward error:0x%x", ret);
        return ret;
    }
    uint32_t finish = 0;
    uint32_t fails = 0;
    // Only KE_ERR_ZAPU_BUSY is tried again, up to QV_MDL_ZAPU_QUERY_TIMES failed queries in all;
    // success or any other error ends the loop at once. If the last permitted query is still busy,
    // that code is returned.
    do {
        ret = static_cast<uint32_t>(KE_MPI_DVA_ZAPU_Query(p->u32ZapuId, task, &finish, 1));
        if (ret != 0) {
            ++fails;
            QV_LOGE("KE_MPI_DVA_ZAPU_Query. uiTryCnt: %d timeout zapu %d", I(fails), I(p->u32ZapuId));
        }
    } while (ret == KE_ERR_ZAPU_BUSY && fails < QV_MDL_ZAPU_QUERY_TIMES);
    return ret;
}

} // namespace

FILE *QV_MDL_FOpen(const char *path, const char *mode)
{
    return QV_IVS_FOpen(path, mode);
}

// Reads the whole file into one engine-addressable buffer and records it in pstModel. iFd must be
// set beforehand, as the allocation and the flush use it. The address and size fields are written
// only at the end, so a caller that gets an error has just its own structure to free.
uint32_t QV_MDL_ZapuReadModel(ST_MDL_ZAPU_MODEL *pstModel, const char *path)
{
    FILE *f = QV_MDL_FOpen(path, "rb");
    if (f == nullptr) {
        QV_LOGE("fopen model error");
        return QV_MDL_ZAPU_ERR_FILE;
    }
    if (fseek(f, 0, SEEK_END) != 0)
        QV_LOGE("fseek error");
    long size = ftell(f);
    if (size < 0) {
        QV_LOGE("ftell model error");
        fclose(f);
        return QV_MDL_ZAPU_ERR_FILE;
    }
    uint64_t phys = 0;
    void *virt = nullptr;
    // Preset to an error so that a file too large for a 32-bit size fails without an allocation
    // attempt. The allocator's own code is not passed on: either way the caller receives
    // QV_MDL_ZAPU_ERR_FILE.
    uint32_t ret = QV_MDL_ZAPU_ERR_FILE;
    if (static_cast<unsigned long>(size) <= UINT32_MAX)
        ret = QV_CMB_MALLOC(&phys, &virt, static_cast<uint32_t>(size), static_cast<uint32_t>(pstModel->iFd));
    if (ret != 0) {
        QV_LOGE("QV_COM_ALLOC_CMB %d error", static_cast<int>(size));
        fclose(f);
        return QV_MDL_ZAPU_ERR_FILE;
    }
    if (fseek(f, 0, SEEK_SET) != 0)
        QV_LOGE("fseek error");
    size_t reads = fread(virt, static_cast<size_t>(size), 1, f);
    if (reads != 1)
        QV_LOGE("read file failed, size(%d).", static_cast<int>(reads));
    fclose(f);
    QV_LOGI("model size: %d", static_cast<int>(size));
    // The file content was written through the processor's mapping; the flush brings it to memory
    // before the engine's loader is given the physical address.
    QV_KERA_FlushCache(phys, virt, static_cast<uint32_t>(size), static_cast<uint32_t>(pstModel->iFd));
    pstModel->u64PhyAddr = phys;
    pstModel->pVirAddr = virt;
    pstModel->u32Size = static_cast<uint32_t>(size);
    return 0;
}

// On success the caller owns *ppModel and gives it back through QV_MDL_ZapuUnLoadModel. On failure
// *ppModel is not written and everything obtained so far is released here.
uint32_t QV_MDL_ZapuLoadModel(ST_MDL_ZAPU_MODEL **ppModel, const char *path, int32_t iFd)
{
    if (ppModel == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    if (path == nullptr) {
        QV_LOGE("model_path is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    ST_MDL_ZAPU_MODEL *m = static_cast<ST_MDL_ZAPU_MODEL *>(QV_MALLOC(sizeof(ST_MDL_ZAPU_MODEL)));
    if (m == nullptr) {
        QV_LOGE("alloc model hdl error");
        return QV_MDL_ZAPU_ERR_MALLOC;
    }
    memset(m, 0, sizeof *m);
    m->iFd = iFd;
    uint32_t ret = QV_MDL_ZapuReadModel(m, path);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ZapuReadModel error");
        QV_FREE(m);
        return ret;
    }
    // The descriptor is only needed for the call. The buffer it describes stays allocated for the
    // life of the model and is freed at unload.
    ZAPU_MEM_S mem;
    memset(&mem, 0, sizeof mem);
    mem.u64PhyAddr = m->u64PhyAddr;
    mem.u64VirAddr = vaddr(m->pVirAddr);
    mem.u32Size = m->u32Size;
    ret = static_cast<uint32_t>(KE_MPI_DVA_ZAPU_LoadModel(&mem, &m->stModel));
    if (ret != 0) {
        QV_LOGE("KE_MPI_DVA_ZAPU_LoadModel error");
        QV_CMB_FREE(m->u64PhyAddr, m->pVirAddr, m->u32Size, static_cast<uint32_t>(iFd));
        QV_FREE(m);
        return ret;
    }
    *ppModel = m;
    return 0;
}

// Undoes the load in reverse order: engine first, then buffer, then structure. An engine error is
// logged but neither stops the release nor changes the result, so the pointer is invalid after any
// call with a non-null model.
uint32_t QV_MDL_ZapuUnLoadModel(ST_MDL_ZAPU_MODEL *pstModel)
{
    if (pstModel == nullptr) {
        QV_LOGE("handle is error");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    uint32_t ret = static_cast<uint32_t>(KE_MPI_DVA_ZAPU_UnloadModel(&pstModel->stModel));
    if (ret != 0)
        QV_LOGE("KE_MPI_DVA_ZAPU_UnloadModel failed, 0x%x.", ret);
    QV_CMB_FREE(pstModel->u64PhyAddr, pstModel->pVirAddr, pstModel->u32Size,
                static_cast<uint32_t>(pstModel->iFd));
    QV_FREE(pstModel);
    return 0;
}

// Builds a handle ready for fills. It sizes the task buffers through the engine, then allocates
// segment by segment. *ppHandle is written only on success, and the caller releases the handle
// with QV_MDL_ZapuDestory.
uint32_t QV_MDL_ZapuCreate(QV_MDL_ZAPU_HANDLE **ppHandle, const ST_MDL_ZAPU_CREATE_PARAM *pstParam)
{
    if (ppHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    if (pstParam == nullptr) {
        QV_LOGE("create_param is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    if (pstParam->pstModel == nullptr) {
        QV_LOGE("pModelHandle is null");
        return QV_MDL_ZAPU_ERR_VALUE;
    }
    if (pstParam->u32BatchNum > kMaxBatch) {
        QV_LOGE("batch_num %d error", I(pstParam->u32BatchNum));
        return QV_MDL_ZAPU_ERR_VALUE;
    }
    QV_MDL_ZAPU_HANDLE *h = static_cast<QV_MDL_ZAPU_HANDLE *>(QV_MALLOC(sizeof(QV_MDL_ZAPU_HANDLE)));
    if (h == nullptr) {
        QV_LOGE("alloc hdl error");
        return QV_MDL_ZAPU_ERR_MALLOC;
    }
    // The clean-up depends on this: a zero address is its sign that a buffer was never allocated.
    memset(h, 0, sizeof *h);
    h->iFd = pstParam->iFd;
    h->u32BatchNum = pstParam->u32BatchNum;
    h->u32MaxRoiNum = pstParam->u32MaxRoiNum;
    h->u32OpxDma = pstParam->u32OpxDma;
    h->u32FillMode = pstParam->u32FillMode;
    // The engine's model description is copied by value, and the fills and passes work from this
    // copy rather than from pstParam->pstModel.
    h->stModel = pstParam->pstModel->stModel;

    const uint32_t segNum = h->stModel.u32NetSegNum;
    uint32_t sizes[QV_MDL_ZAPU_MAX_SEG] = {};
    // Must follow the same rule as num in QV_MDL_ZapuParamInit, so that the task size asked for
    // matches the number of images the blobs can hold.
    const uint32_t batch = h->u32FillMode == QV_MDL_ZAPU_FILL_ONE ? 1u : h->u32BatchNum;
    uint32_t ret = static_cast<uint32_t>(
        KE_MPI_DVA_ZAPU_GetTskBufSize(batch, h->u32MaxRoiNum, &pstParam->pstModel->stModel, sizes, segNum));
    if (ret != 0) {
        QV_LOGE("Error,KE_MPI_DVA_ZAPU_GetTaskSize 0x%x failed!", ret);
        QV_FREE(h);
        return ret;
    }
    // Summed in 64 bits so that several large segments cannot wrap around. The stored figure stops
    // at UINT32_MAX, while the full total goes to the allocation, which refuses anything beyond 32
    // bits.
    uint64_t total = 0;
    for (uint32_t s = 0; s < segNum && s < QV_MDL_ZAPU_MAX_SEG; ++s)
        total += sizes[s];
    h->au32TotalTaskBufSize = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);

    for (uint32_t s = 0; s < segNum && s < QV_MDL_ZAPU_MAX_SEG; ++s) {
        ret = QV_MDL_ZapuParamInit(h, s, total);
        if (ret != 0) {
            QV_LOGE("QV_MDL_ZapuParamInit error");
            // Covers the failed segment's partial buffers and all segments finished before it.
            QV_MDL_ZapuParamDeinit(h);
            QV_FREE(h);
            return ret;
        }
    }
    QV_LOGI("batch_num: %d max_roi_num: %d u32NetSegNum: %d au32TotalTaskBufSize: %d", I(h->u32BatchNum),
            I(h->u32MaxRoiNum), I(segNum), I(h->au32TotalTaskBufSize));
    // The lock comes last, when nothing can fail any more, so the error paths above need not
    // release it. No other thread can know the handle before the next line publishes it.
    QV_COM_ThreadLockInit(&h->stLock, __func__, __LINE__);
    *ppHandle = h;
    return 0;
}

// Appends a segment's nodes to pstAttr, starting at the counts already in it, so the caller must
// set them to zero first; calls for several segments then collect in one structure. No lock is
// taken: the fields copied are set at creation and a fill changes only a blob's image count.
uint32_t QV_MDL_GetZapuAttr(QV_MDL_ZAPU_HANDLE *pHandle, uint32_t u32SegIdx, ST_MDL_CHN_ATTR *pstAttr)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    if (pstAttr == nullptr) {
        QV_LOGE("attr is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    if (u32SegIdx >= pHandle->stModel.u32NetSegNum) {
        QV_LOGE("segIdx [%d] is error", I(u32SegIdx));
        return QV_MDL_ZAPU_ERR_VALUE;
    }
    const ZAPU_SEG_S *sg = &pHandle->stModel.astSeg[u32SegIdx];
    // Shape and name come from the node, stride and addresses from the blob. The channel count is
    // thus the node's, whereas a pass result reports the blob's, which is 3 for YUV.
    auto put = [](ST_MDL_NODE_ATTR *e, const ZAPU_NODE_S *n, const ZAPU_BLOB_S *b) {
        e->uiBlobType = n->u32Type;
        e->uiChannels = n->u32Chn;
        e->uiWidth = n->u32Width;
        e->uiHeight = n->u32Height;
        e->uiStride = b->u32Stride;
        e->u64PhyAddr = b->u64PhyAddr;
        e->u64VirAddr = b->u64VirAddr;
        return memcpy_s(e->szName, sizeof e->szName, n->szName, sizeof n->szName);
    };
    // The list stops quietly at QV_MDL_MAX_BLOBS; nodes beyond it are left out and the call still
    // returns 0.
    for (uint32_t i = 0; i < sg->u32SrcNum && pstAttr->uiInNum < QV_MDL_MAX_BLOBS; ++i) {
        if (put(&pstAttr->astIn[pstAttr->uiInNum], &sg->astSrcNode[i], &pHandle->astSrcBlob[u32SegIdx][i]) !=
            0)
            QV_LOGE("Memcpy Failed");
        pstAttr->uiInNum++;
    }
    for (uint32_t i = 0; i < sg->u32DstNum && pstAttr->uiOutNum < QV_MDL_MAX_BLOBS; ++i) {
        if (put(&pstAttr->astOut[pstAttr->uiOutNum], &sg->astDstNode[i],
                &pHandle->astDstBlob[u32SegIdx][i]) != 0)
            QV_LOGE("memcpy failed");
        pstAttr->uiOutNum++;
    }
    return 0;
}

namespace {

// Checks of a fill; 0 when the input fits the handle.
uint32_t check_fill(const QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_INPUT *pstDataParam)
{
    const uint32_t num = pstDataParam->uiImgNum;
    // The count is compared with the batch in both fill modes, before the room test narrows it
    // further.
    if (num < 1 || num > pHandle->u32BatchNum) {
        QV_LOGE("image num %d error", I(num));
        return QV_MDL_ZAPU_ERR_VALUE;
    }
    const uint32_t seg = pstDataParam->uiSegIdx;
    if (seg >= pHandle->stModel.u32NetSegNum) {
        QV_LOGE("seg_idx %d error", I(seg));
        return QV_MDL_ZAPU_ERR_VALUE;
    }
    // Every image needs its room: a source blob each in fill mode 1 (where
    // blob 0 holds one image), blob 0 in a batch fill.
    const ZAPU_SEG_S *sg = &pHandle->stModel.astSeg[seg];
    const bool one = pHandle->u32FillMode == QV_MDL_ZAPU_FILL_ONE;
    // With batch 4 and two source nodes, a batch fill takes up to 4 images, fill mode 1 takes 2,
    // and raw data in fill mode 1 takes 1. A segment without source nodes has no room, so even one
    // image is refused.
    uint32_t room = sg->u32SrcNum == 0 ? 0u : pHandle->u32BatchNum;
    if (one)
        room = pstDataParam->uiRawData != 0 ? (sg->u32SrcNum == 0 ? 0u : 1u) : sg->u32SrcNum;
    if (num > room) {
        QV_LOGE("image num %d error", I(num));
        return QV_MDL_ZAPU_ERR_VALUE;
    }
    return 0;
}

// The fill itself; the caller holds the handle's lock.
uint32_t fill_locked(QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_INPUT *pstDataParam)
{
    const uint32_t num = pstDataParam->uiImgNum;
    const uint32_t seg = pstDataParam->uiSegIdx;
    const ZAPU_SEG_S *sg = &pHandle->stModel.astSeg[seg];
    const bool one = pHandle->u32FillMode == QV_MDL_ZAPU_FILL_ONE;
    uint32_t ret;
    if (pstDataParam->uiRawData != 0) {
        ret = QV_MDL_ZapuFillDeforMat(pHandle, seg, pstDataParam);
        if (ret != 0)
            QV_LOGE("QV_MDL_ZapuFillDeforMat. error: 0x%x", ret);
    } else {
        ret = one ? QV_MDL_Multi_ZapuFillWhole(pHandle, seg, pstDataParam)
                  : QV_MDL_ZapuFillWhole(pHandle, seg, pstDataParam);
        if (ret != 0)
            QV_LOGE("QV_MDL_ZapuFillWhole. error: 0x%x", ret);
    }
    // A failed fill may have overwritten part of the blobs, so the tag drops to 0 and no earlier
    // input can be mistaken for the present content.
    pHandle->u32FillTag = ret == 0 ? pstDataParam->uiReserved : 0u;
    if (ret == 0) {
        // The image count is set on every blob of the segment, destinations included, so that a
        // batch smaller than the allocated one is described as such: 3 images in a handle for 8
        // give u32Num 3.
        const uint32_t blobNum = one ? 1u : num;
        for (uint32_t i = 0; i < sg->u32SrcNum; ++i) {
            ZAPU_BLOB_S *b = &pHandle->astSrcBlob[seg][i];
            b->u32Num = blobNum;
            flush_blob(pHandle, b, blob_bytes(b->u32Type, b->u32Stride, blobNum, b->u32Height, b->u32Chn),
                       pHandle->au32SrcBytes[seg][i]);
        }
        // The destinations are flushed before the pass as well, so that no pending processor write
        // is left to land on the engine's results.
        for (uint32_t i = 0; i < sg->u32DstNum; ++i) {
            ZAPU_BLOB_S *b = &pHandle->astDstBlob[seg][i];
            b->u32Num = blobNum;
            flush_blob(pHandle, b, blob_bytes(b->u32Type, b->u32Stride, blobNum, b->u32Height, b->u32Chn),
                       pHandle->au32DstBytes[seg][i]);
        }
    }
    return ret;
}

// Reads only fields fixed at creation, so it can run before the lock is taken. Engine 0 is the
// single id accepted.
uint32_t check_forward(const QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_ZAPU_FWD_PARAM *pstParam)
{
    if (pstParam->u32ZapuId != 0) {
        QV_LOGE("zapu_id %d error", I(pstParam->u32ZapuId));
        return QV_MDL_ZAPU_ERR_VALUE;
    }
    const uint32_t seg = pstParam->u32SegIdx;
    if (seg >= pHandle->stModel.u32NetSegNum) {
        QV_LOGE("seg_idx %d error", I(seg));
        return QV_MDL_ZAPU_ERR_VALUE;
    }
    // Segments with regions keep their buffers in the with-box control, which
    // no pass of this layer hands to the engine.
    const ZAPU_SEG_S *sg = &pHandle->stModel.astSeg[seg];
    if (sg->u32NetType == ZAPU_NET_ROI) {
        QV_LOGE("seg_idx %d net type %d error", I(seg), I(sg->u32NetType));
        return QV_MDL_ZAPU_ERR_VALUE;
    }
    return 0;
}

// The pass itself; the caller holds the handle's lock.
uint32_t forward_locked(QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_ZAPU_FWD_PARAM *pstParam,
                        ST_MDL_RESULT *pstFwdResult)
{
    const uint32_t seg = pstParam->u32SegIdx;
    const ZAPU_SEG_S *sg = &pHandle->stModel.astSeg[seg];
    // The pass runs with the image counts the last fill stored in the blobs; u32ImgNum of the
    // parameters only appears in the error message.
    uint32_t ret = QV_MDL_ZapuFwd(pHandle, pstParam);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ZapuFwd error:0x%x batch:%d", ret, I(pstParam->u32ImgNum));
        return ret;
    }
    pstFwdResult->uiOutNum = sg->u32DstNum;
    for (uint32_t i = 0; i < sg->u32DstNum; ++i) {
        const ZAPU_BLOB_S *b = &pHandle->astDstBlob[seg][i];
        ST_MDL_BLOB *o = &pstFwdResult->astOut[i];
        o->uiBlobType = b->u32Type;
        o->uiNum = b->u32Num;
        o->uiStride = b->u32Stride;
        // The result points into the handle's own blobs and nothing is copied out. The caller must
        // finish reading before the next fill or pass on this segment, and before the handle is
        // destroyed.
        o->u64VirAddr = b->u64VirAddr;
        o->u64PhyAddr = b->u64PhyAddr;
        o->uiWidth = b->u32Width;
        o->uiHeight = b->u32Height;
        o->uiChannels = b->u32Chn;
        // Flushed once more after the engine has written, before the caller reads through the
        // virtual address. The size follows the current image count and is clamped to the
        // allocation.
        flush_blob(pHandle, b, uint64_t{b->u32Height} * b->u32Stride * b->u32Chn * b->u32Num,
                   pHandle->au32DstBytes[seg][i]);
    }
    // Counts completed passes only; a failed one returned above.
    pHandle->u32FwdCount++;
    return 0;
}

} // namespace

// Checks and fills under the lock, which is released on return. Another thread may fill the same
// handle before this one's pass; a caller sharing a handle should set a non-zero uiReserved and
// run through QV_MDL_ZapuForwardInput.
uint32_t QV_MDL_ZapuFillData(QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_INPUT *pstDataParam)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    if (pstDataParam == nullptr) {
        QV_LOGE("pstDataParam is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    uint32_t ret = check_fill(pHandle, pstDataParam);
    if (ret != 0)
        return ret;
    QV_LOCK(&pHandle->stLock);
    ret = fill_locked(pHandle, pstDataParam);
    QV_UNLOCK(&pHandle->stLock);
    return ret;
}

// Runs on whatever the blobs hold at the moment the lock is obtained, without looking at the fill
// tag.
uint32_t QV_MDL_ZapuForward(QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_ZAPU_FWD_PARAM *pstParam,
                            ST_MDL_RESULT *pstFwdResult)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    if (pstParam == nullptr) {
        QV_LOGE("data is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    if (pstFwdResult == nullptr) {
        QV_LOGE("pstFwdResult is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    uint32_t ret = check_forward(pHandle, pstParam);
    if (ret != 0)
        return ret;
    QV_LOCK(&pHandle->stLock);
    ret = forward_locked(pHandle, pstParam, pstFwdResult);
    QV_UNLOCK(&pHandle->stLock);
    return ret;
}

// Runs the pass on the given input even if the handle was filled with another one since. The
// check, the refill and the pass share one lock hold, so no other fill can slip in between. The
// images must stay readable until the call returns, because a refill reads them again.
uint32_t QV_MDL_ZapuForwardInput(QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_INPUT *pstInput,
                                 const ST_MDL_ZAPU_FWD_PARAM *pstParam, ST_MDL_RESULT *pstFwdResult)
{
    if (pHandle == nullptr || pstInput == nullptr || pstParam == nullptr || pstFwdResult == nullptr) {
        QV_LOGE("handle, input, data or pstFwdResult is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    uint32_t ret = check_forward(pHandle, pstParam);
    if (ret != 0)
        return ret;
    QV_LOCK(&pHandle->stLock);
    // If input 5 was filled and another thread then filled input 6, the tag is 6 and the call for
    // 5 fills again. A matching tag skips the copy. An input with tag 0 carries no identity, so
    // the present blob content is used as it is.
    if (pstInput->uiReserved != 0 && pstInput->uiReserved != pHandle->u32FillTag) {
        QV_LOGD("refill input %d over %d", I(pstInput->uiReserved), I(pHandle->u32FillTag));
        // Checked here because a refill depends on the input fitting the handle; when no refill is
        // needed the input is not checked at all.
        ret = check_fill(pHandle, pstInput);
        if (ret == 0)
            ret = fill_locked(pHandle, pstInput);
        if (ret != 0)
            QV_LOGE("refill error 0x%x", ret);
    }
    if (ret == 0)
        ret = forward_locked(pHandle, pstParam, pstFwdResult);
    QV_UNLOCK(&pHandle->stLock);
    return ret;
}

// Taking the lock waits for a fill or pass in progress. The lock itself is removed afterwards, so
// callers must make sure that no other thread is waiting for it or will use the handle again. The
// model is not touched and needs its own unload.
uint32_t QV_MDL_ZapuDestory(QV_MDL_ZAPU_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    QV_LOCK(&pHandle->stLock);
    QV_MDL_ZapuParamDeinit(pHandle);
    QV_UNLOCK(&pHandle->stLock);
    QV_COM_ThreadLockDeinit(&pHandle->stLock, __func__, __LINE__);
    QV_FREE(pHandle);
    return 0;
}

uint32_t QV_MDL_ZapuPrint(QV_MDL_ZAPU_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_MDL_ZAPU_ERR_NULL;
    }
    return 0;
}
