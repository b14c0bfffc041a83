// Appearance features: detections cropped from the frame into a batch of model
// inputs by one scaling job, one forward pass in the calling thread, Q12
// outputs decoded and L2-normalised into 256-value blocks.
#include "qv_reid_feature.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "guardc.h"
#include "qv_beh_isped.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_mdl_current.h"
#include "qv_mot_crop_model.h"
#include "qv_opx_alg.h"

namespace
{

constexpr uint32_t kErr = 0x8020000u;
constexpr uint8_t kFill = 128;
constexpr double kQ12 = 4096.0;

// Rounded down to a multiple of 2, negative values included.
int32_t even(int32_t v)
{
    // The remainder is brought into 0..1 before it is subtracted, so 5 gives 4 and -3 gives -4; a
    // plain v % 2 is -1 for -3 and would round up to -2.
    return v - (v % 2 + 2) % 2;
}

int32_t quot(int64_t num, int32_t den)
{
    // A zero divisor gives 0, so a box without width or height does not trap.
    return den == 0 ? 0 : static_cast<int32_t>(num / den);
}

int16_t s16(int64_t v)
{
    return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// A widened face coordinate: truncated, negative values become 0.
int32_t widen(double v)
{
    return v > 0.0 ? static_cast<int32_t>(v) : 0;
}

// The part of box (x0, y0, w0, h0) inside the W x H image into *src, and
// where it lies in the IW x IH input into *dst.
void place(int32_t x0, int32_t y0, int32_t w0, int32_t h0, int32_t W, int32_t H, ST_IVS_RECT *src,
           ST_IVS_RECT *dst, int32_t IW, int32_t IH)
{
    // Only the part inside the image is cropped, and the input area shrinks in proportion, so the
    // scale stays that of the whole box. A box at x -10, 40 wide, in a 128-wide input yields 30
    // source pixels from x 0, placed at 32 with width 96; columns 0 to 31 keep the fill.
    const int32_t left = std::max(0, x0);
    const int32_t top = std::max(0, y0);
    const int32_t width = even(std::min(x0 + w0, W) - left);
    const int32_t height = even(std::min(y0 + h0, H) - top);
    // Adding half the box size before dividing rounds to the nearest pixel, and even() then lowers
    // that to a multiple of 2. The multiplication is done in 64 bits.
    const int32_t dx = even(quot(w0 / 2 + int64_t{IW} * (left - x0), w0));
    const int32_t dy = even(quot(h0 / 2 + int64_t{IH} * (top - y0), h0));
    // Capped so that offset plus width does not pass the right edge of the input; the height is
    // capped likewise.
    const int32_t dw = std::min(even(quot(w0 / 2 + int64_t{IW} * width, w0)), IW - dx);
    const int32_t dh = std::min(even(quot(h0 / 2 + int64_t{IH} * height, h0)), IH - dy);
    *src = ST_IVS_RECT{s16(left), s16(top), s16(width), s16(height)};
    *dst = ST_IVS_RECT{s16(dx), s16(dy), s16(dw), s16(dh)};
}

void release(QV_REID_HANDLE *h)
{
    // Works on a partly built handle as well: creation zeroes it first, and zero fields tell the
    // release that there is no buffer or channel.
    QV_MOT_CropModelRelease(h->pMdlChn, h->u64BufPhy, h->pu8BufVir, h->u32BufSize, h->iFd);
    QV_FREE(h);
}

// Feature i from the first output: Q12 values, L2-normalised; an all-zero
// output stays an all-zero feature.
void decode(const ST_MDL_BLOB &out, int32_t k, float *pfFea)
{
    // Shorter outputs fill only the front of a 256-value block; the rest keeps the zeros that
    // QV_REID_GetFea wrote.
    const uint32_t len = std::min<uint32_t>(out.uiWidth, QV_REID_FEA_LEN);
    const uint64_t step = uint64_t{out.uiStride} * out.uiHeight * out.uiChannels;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(out.u64VirAddr));
    for (int32_t i = 0; i < k; ++i) {
        const uint8_t *item = base + static_cast<uint64_t>(i) * step;
        double v[QV_REID_FEA_LEN];
        double sum = 0.0;
        for (uint32_t j = 0; j < len; ++j) {
            int32_t raw;
            // Each value is a 32-bit integer with 12 fraction bits. Raw 12288 and 16384 are 3.0
            // and 4.0; with a squared sum of 25 they are stored as 0.6 and 0.8.
            memcpy(&raw, item + j * sizeof raw, sizeof raw);
            v[j] = raw / kQ12;
            sum += v[j] * v[j];
        }
        if (sum <= 0.0)
            continue;
        const double scale = 1.0 / std::sqrt(sum);
        float *fea = pfFea + static_cast<size_t>(i) * QV_REID_FEA_LEN;
        for (uint32_t j = 0; j < len; ++j)
            fea[j] = static_cast<float>(v[j] * scale);
    }
}

} // namespace

uint32_t QV_REID_Create(QV_REID_HANDLE **ppHandle, const char *pcModelPath, uint32_t u32Batch,
                        uint32_t *pu32Dim)
{
    if (ppHandle == nullptr) {
        QV_LOGE("ppHandle is null");
        return kErr;
    }
    if (pcModelPath == nullptr) {
        QV_LOGE("model is null");
        return kErr;
    }
    if (pu32Dim == nullptr) {
        QV_LOGE("pdim is null");
        return kErr;
    }
    QV_MDL_HANDLE pMdlHdl = QV_Get_MdlHandle();
    if (pMdlHdl == nullptr) {
        QV_LOGE("pMdlHdl is null");
        return kErr;
    }
    if (u32Batch == 0) {
        QV_LOGE("batch_num is 0");
        return kErr;
    }
    // The per-call arrays in QV_REID_GetFea have QV_REID_MAX_BATCH entries, so a larger batch
    // would overrun them.
    if (u32Batch > QV_REID_MAX_BATCH) {
        QV_LOGE("batch_num error %d", static_cast<int32_t>(u32Batch));
        return kErr;
    }
    QV_REID_HANDLE *h = static_cast<QV_REID_HANDLE *>(QV_MALLOC(sizeof(QV_REID_HANDLE)));
    if (h == nullptr) {
        QV_LOGE("hdl alloc error");
        return kErr;
    }
    // Has to precede the first failure path that calls release(), which reads these fields.
    memset(h, 0, sizeof *h);
    h->u32Batch = u32Batch;
    h->iFd = QV_MDL_GetServiceFd(pMdlHdl);

    ST_MDL_CHN_ATTR stAttr;
    uint32_t ret = QV_MOT_CropModelOpen(pMdlHdl, pcModelPath, u32Batch, QV_REID_PRIORITY, &h->pMdlChn,
                                        &stAttr, &h->u32InWidth, &h->u32InHeight);
    if (ret != 0) {
        release(h);
        return ret;
    }
    // Features are 256-value blocks.
    const uint32_t dim = stAttr.uiOutNum > 0 ? stAttr.astOut[0].uiWidth : 0;
    if (dim < 1 || dim > QV_REID_FEA_LEN) {
        QV_LOGE("fea_dim error %d", static_cast<int32_t>(dim));
        release(h);
        return kErr;
    }
    // Needs the input size that opening the channel has just stored in the handle.
    ret = QV_MOT_CropBufAlloc(h->u32InWidth, h->u32InHeight, u32Batch, h->iFd, h->astBatchImg, &h->u64BufPhy,
                              &h->pu8BufVir, &h->u32BufSize, __func__);
    if (ret != 0) {
        QV_LOGE("alloc reid crop buf error. 0x%x", ret);
        release(h);
        return ret;
    }
    *pu32Dim = dim;
    *ppHandle = h;
    return 0;
}

void QV_REID_EboxPed(ST_IVS_RECT *pstRect, int32_t iWidth, int32_t iHeight, ST_IVS_RECT *pstDst,
                     int32_t iInWidth, int32_t iInHeight)
{
    if (pstRect == nullptr || pstDst == nullptr)
        return;
    // The rectangle is copied because *pstRect is overwritten with the cropped source area. Adding
    // 1 before even() rounds up to a multiple of 2: 5 becomes 6 and 4 stays 4.
    const ST_IVS_RECT r = *pstRect;
    place(even(r.x + 1), even(r.y + 1), even(r.w + 1), even(r.h + 1), iWidth, iHeight, pstRect, pstDst,
          iInWidth, iInHeight);
}

void QV_REID_EboxFace(ST_IVS_RECT *pstRect, int32_t iWidth, int32_t iHeight, ST_IVS_RECT *pstDst,
                      int32_t iInWidth, int32_t iInHeight)
{
    if (pstRect == nullptr || pstDst == nullptr)
        return;
    // The face box grows by 15% on the left and right, 30% above and 50% below. A 40 x 50 box at
    // (100, 100) becomes 52 x 90 at (94, 86). An origin that would turn negative is moved to 0
    // while the size stays, so the crop slides inward instead of being cut.
    const double x = pstRect->x;
    const double y = pstRect->y;
    const double w = pstRect->w;
    const double h = pstRect->h;
    place(even(widen(x - 0.15 * w + 1)), even(widen(y - 0.3 * h + 1)), even(widen(1.3 * w + 1)),
          even(widen(1.8 * h + 1)), iWidth, iHeight, pstRect, pstDst, iInWidth, iInHeight);
}

uint32_t QV_REID_GetFea(QV_REID_HANDLE *pHandle, const ST_DL_IMAGE *pstImage, const ST_IVS_RECT *pstRect,
                        float *pfFea, int32_t n, int32_t iMode)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is null");
        return kErr;
    }
    if (pstImage == nullptr) {
        QV_LOGE("pstImage is null");
        return kErr;
    }
    memset(&pHandle->stResult, 0, sizeof pHandle->stResult);
    // Rectangles beyond the batch size are ignored and their feature blocks are not written, so
    // callers with more have to split them up. A count of zero or less succeeds before the other
    // pointers are looked at.
    const int32_t k = std::max(std::min(n, static_cast<int32_t>(pHandle->u32Batch)), 0);
    if (k == 0)
        return 0;
    if (pstRect == nullptr || pfFea == nullptr) {
        QV_LOGE("pstRect or pfFea is null");
        return kErr;
    }
    // Cleared before any work is done, so a failure after this point leaves zero features rather
    // than stale ones.
    memset(pfFea, 0, static_cast<size_t>(k) * QV_REID_FEA_LEN * sizeof(float));

    const int32_t IW = static_cast<int32_t>(pHandle->u32InWidth);
    const int32_t IH = static_cast<int32_t>(pHandle->u32InHeight);
    const uint32_t per = pHandle->u32BufSize / pHandle->u32Batch;
    const uint32_t fd = static_cast<uint32_t>(pHandle->iFd);
    ST_DL_IMAGE astSrc[QV_REID_MAX_BATCH];
    ST_IVS_RECT astSrcRoi[QV_REID_MAX_BATCH];
    ST_IVS_RECT astDstRoi[QV_REID_MAX_BATCH];
    for (int32_t i = 0; i < k; ++i) {
        ST_IVS_RECT &crop = astSrcRoi[i];
        ST_IVS_RECT &dst = astDstRoi[i];
        crop = pstRect[i];
        // Presets the whole input as target. A mode other than face or body is logged and goes on
        // with this preset and the unchanged rectangle.
        dst = ST_IVS_RECT{0, 0, s16(IW), s16(IH)};
        if (iMode == QV_REID_MODE_FACE)
            QV_REID_EboxFace(&crop, pstImage->iWidth, pstImage->iHeight, &dst, IW, IH);
        else if (iMode == QV_REID_MODE_BODY)
            QV_REID_EboxPed(&crop, pstImage->iWidth, pstImage->iHeight, &dst, IW, IH);
        else
            QV_LOGE("QV_REID_GetFea error");
        astSrc[i] = *pstImage;
        ST_DL_IMAGE &img = pHandle->astBatchImg[i];
        // Areas the crop does not cover stay at 128, which is mid grey in YUV. The fill is written
        // through the CPU mapping, so it is flushed before the scaling job uses the same memory by
        // physical address.
        memset(img.pucImageData, kFill, per);
        QV_KERA_FlushCache(img.u64PhyAddr, img.pucImageData, per, fd);
        QV_BEH_ISPED_Restrict(pstImage, &crop);
        QV_BEH_ISPED_Restrict(&img, &dst);
    }
    uint32_t ret = QV_RSZ_Roi2RoiResize(astSrc, astSrcRoi, pHandle->astBatchImg, astDstRoi, k);
    if (ret != 0) {
        QV_LOGE("QV_RSZ_Roi2RoiResize. ret 0x%x", ret);
        return ret;
    }
    QV_KERA_FlushCache(pHandle->u64BufPhy, pHandle->pu8BufVir, pHandle->u32BufSize, fd);

    ST_MDL_INPUT stInput;
    memset(&stInput, 0, sizeof stInput);
    stInput.uiSegIdx = 0;
    // The batch may be only partly filled; the model is told the number of pictures prepared for
    // this call.
    stInput.uiImgNum = static_cast<uint32_t>(k);
    const int rc = memcpy_s(stInput.astImage, sizeof stInput.astImage, pHandle->astBatchImg,
                            static_cast<size_t>(k) * sizeof(ST_DL_IMAGE));
    if (rc != 0) {
        QV_LOGE("memcpy_s fail %d", rc);
        return kErr;
    }
    ST_MDL_TASK stTask = {nullptr, nullptr, &stInput, sizeof stInput, QV_REID_PRIORITY, nullptr};
    ret = QV_MDL_Task(pHandle->pMdlChn, &stTask, &pHandle->stResult);
    if (ret != 0) {
        QV_LOGE("QV_MDL_Task REID ret:0x%x", ret);
        return ret;
    }
    const ST_MDL_BLOB &out = pHandle->stResult.astOut[0];
    // decode() reads k items from this address, so a short or unmapped output has to be refused
    // first.
    if (pHandle->stResult.uiOutNum == 0 || out.uiNum < static_cast<uint32_t>(k) || out.u64VirAddr == 0) {
        QV_LOGE("reid output error num %d", static_cast<int32_t>(out.uiNum));
        return kErr;
    }
    decode(out, k, pfFea);
    return 0;
}

void QV_REID_Delete(QV_REID_HANDLE **ppHandle)
{
    if (ppHandle == nullptr) {
        QV_LOGE("ppHandle is NULL");
        return;
    }
    if (*ppHandle == nullptr) {
        QV_LOGE("*ppHandle is NULL");
        return;
    }
    // Clearing the caller's pointer afterwards makes a second delete log a message and return
    // instead of freeing twice.
    release(*ppHandle);
    *ppHandle = nullptr;
}
