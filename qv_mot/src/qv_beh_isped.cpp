// Behaviour is-pedestrian check: one person crop scaled onto the model input,
// a forward pass in the calling thread and a three-class decision.
#include "qv_beh_isped.h"

#include <algorithm>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_mdl_current.h"
#include "qv_mot_crop_model.h"
#include "qv_opx_alg.h"

namespace
{

// Classifies one person crop per call as pedestrian or cyclist against other. Create opens the
// model, whose input size then fixes the crop buffer; Process aligns the rectangle, scales the
// crop into that buffer, runs the model and has GetResult turn the raw output into a verdict and a
// score. The crop buffer, the model result and the count live in the handle and are reused by each
// call, so calls on one handle must not overlap. Delete ends the handle's life and clears the
// caller's pointer.
constexpr uint32_t kErr = 0x8020000u;
constexpr uint32_t kErrNum = 0x8020003u;
constexpr uint32_t kErrCount = 0x8000010u;
constexpr int32_t kMinSide = 32;
constexpr float kQ12 = 4096.0f;

// Saturates instead of wrapping: a length of 32767 rounds up to 32768 in align_axis, which no
// longer fits and is stored as 32767.
int16_t s16(int32_t v)
{
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// One axis of the scaler rule: start down to a multiple of 4 from 0, length up
// to a multiple of 4 and at least 32; past the edge the minimum length moves
// back to end there, any other length is cut there.
void align_axis(int32_t size, int16_t *pos, int16_t *len)
{
    // With size 1920, position 101 and length 50 become 100 and 52. A negative position starts at
    // 0.
    int32_t p = std::max<int32_t>(0, *pos) / 4 * 4;
    int32_t l = std::max(kMinSide, (*len + 3) / 4 * 4);
    // With size 1920 and position 1900, length 20 is first raised to 32 and the start moves back
    // to 1888, while length 40 keeps the start and is cut to 20. A cut length can therefore end up
    // below 32.
    if (p + l > size) {
        if (l == kMinSide)
            p = size - kMinSide;
        else
            l = size - p;
    }
    *pos = s16(p);
    *len = s16(l);
}

// The channel and buffer go first because their values are read from the handle that is freed
// last. Create also calls this on a partly built handle, where members not yet set are still zero.
void release(QV_BEH_ISPED_HANDLE *h)
{
    QV_MOT_CropModelRelease(h->pMdlChn, h->u64BufPhy, h->pu8BufVir, h->u32BufSize, h->iFd);
    QV_FREE(h);
}

} // namespace

// The caller's pointer is written only on full success; on an error it keeps its old value and
// everything acquired so far is released here.
uint32_t QV_BEH_ISPED_Create(QV_BEH_ISPED_HANDLE **ppHandle, const char *pcModelPath, uint32_t u32Batch)
{
    if (ppHandle == nullptr) {
        QV_LOGE("ppHandle is null");
        return kErr;
    }
    if (pcModelPath == nullptr) {
        QV_LOGE("model is null");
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
    // Together with the zero check this leaves 1 as the only accepted batch size.
    if (u32Batch >= 2) {
        QV_LOGE("batch_num error %d", static_cast<int32_t>(u32Batch));
        return kErr;
    }
    QV_BEH_ISPED_HANDLE *h = static_cast<QV_BEH_ISPED_HANDLE *>(QV_MALLOC(sizeof(QV_BEH_ISPED_HANDLE)));
    if (h == nullptr) {
        QV_LOGE("hdl alloc error");
        return kErr;
    }
    // Zeroed before anything is acquired, since release reads the channel and buffer members even
    // when opening the model fails.
    if (memset_s(h, sizeof *h, 0, sizeof *h) != 0)
        QV_LOGE("memset_s error");
    h->u32Batch = 1;
    h->iFd = QV_MDL_GetServiceFd(pMdlHdl);

    ST_MDL_CHN_ATTR stAttr;
    uint32_t ret = QV_MOT_CropModelOpen(pMdlHdl, pcModelPath, 1, QV_BEH_ISPED_PRIORITY, &h->pMdlChn, &stAttr,
                                        &h->u32InWidth, &h->u32InHeight);
    if (ret == 0) {
        // Needs the input width and height that the model open has just stored in the handle.
        ret = QV_MOT_CropBufAlloc(h->u32InWidth, h->u32InHeight, 1, h->iFd, &h->stBatchImg, &h->u64BufPhy,
                                  &h->pu8BufVir, &h->u32BufSize, __func__);
        if (ret != 0)
            QV_LOGE("alloc beh_isped crop buf error. 0x%x", ret);
    }
    if (ret != 0) {
        release(h);
        return ret;
    }
    *ppHandle = h;
    QV_LOGI("QV_BEH_ISPED_Create suscess!");
    return 0;
}

// Changes the rectangle in place, each axis on its own; a null argument leaves it untouched
// without a log. Process hands in a copy, so its caller's rectangle stays as it was.
void QV_BEH_ISPED_Restrict(const ST_DL_IMAGE *pstImage, ST_IVS_RECT *pstRect)
{
    if (pstImage == nullptr || pstRect == nullptr)
        return;
    align_axis(pstImage->iWidth, &pstRect->x, &pstRect->w);
    align_axis(pstImage->iHeight, &pstRect->y, &pstRect->h);
}

// The count n must equal the number of elements the model reports, and pstResult must have room
// for n entries. Zero for both succeeds and writes nothing. The sequence number is left to
// Process.
uint32_t QV_BEH_ISPED_GetResult(const ST_MDL_RESULT *pstMdlResult, int32_t n, ST_BEH_ISPED_RESULT *pstResult)
{
    if (pstMdlResult == nullptr || pstResult == nullptr) {
        QV_LOGE("pstMdlResult or pstResult is null");
        return kErr;
    }
    const ST_MDL_BLOB &out = pstMdlResult->astOut[0];
    if (n < 0 || out.uiNum != static_cast<uint32_t>(n))
        return kErrCount;
    if (n > 0 && out.u64VirAddr == 0) {
        QV_LOGE("beh_isped output is null");
        return kErr;
    }
    // Elements lie as images of the blob: channels x height rows apart.
    const uint64_t step = uint64_t{out.uiStride} * out.uiHeight * out.uiChannels;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(out.u64VirAddr));
    for (int32_t i = 0; i < n; ++i) {
        int32_t raw[3];
        // Copied rather than read through a cast pointer, so the output address needs no int32
        // alignment.
        memcpy(raw, base + static_cast<uint64_t>(i) * step, sizeof raw);
        // The raw values are fixed point with 12 fraction bits: 1024 gives 0.25.
        const float p = static_cast<float>(raw[0]) / kQ12;
        const float c = static_cast<float>(raw[1]) / kQ12;
        const float o = static_cast<float>(raw[2]) / kQ12;
        ST_BEH_ISPED_RESULT &r = pstResult[i];
        // Either of the first two classes beating the third is enough, and a tie goes to the
        // third. Raw values 2048, 1024, 1024 give 0.5, 0.25, 0.25, so verdict 1 with score 0.75,
        // the share not given to the third class.
        if (p > o || c > o) {
            r.iVerdict = 1;
            r.fScore = 1.0f - o;
        } else {
            r.iVerdict = 0;
            r.fScore = o;
        }
        QV_LOGD("cls:%d fIsPedScore:%.02f fIsCycScore:%.02f  fIsOtherScore:%.02f", r.iVerdict,
                static_cast<double>(p), static_cast<double>(c), static_cast<double>(o));
    }
    return 0;
}

// Only n equal to 1 gets past the checks. The result is cleared after them, so a refused argument
// leaves the caller's record untouched, while a later failure can leave it zeroed.
uint32_t QV_BEH_ISPED_Process(QV_BEH_ISPED_HANDLE *pHandle, const ST_DL_IMAGE *pstImage,
                              const ST_IVS_RECT *pstRect, ST_BEH_ISPED_RESULT *pstResult, int32_t n)
{
    if (pHandle == nullptr) {
        QV_LOGE("pHandle is null");
        return kErr;
    }
    if (pstImage == nullptr) {
        QV_LOGE("pstImage is null");
        return kErr;
    }
    if (n >= 2) {
        QV_LOGE("QV_BEH_ISPED_Process. ret 0x%x", kErrNum);
        return kErrNum;
    }
    // Nothing to classify: the decision would refuse the count after a pass.
    if (n <= 0) {
        QV_LOGE("QV_BEH_ISPED_Process. ret 0x%x", kErrCount);
        return kErrCount;
    }
    if (pstRect == nullptr || pstResult == nullptr) {
        QV_LOGE("pstRect or pstResult is null");
        return kErr;
    }
    memset(&pHandle->stResult, 0, sizeof pHandle->stResult);
    memset(pstResult, 0, sizeof *pstResult);
    // The caller's rectangle is const, so the alignment works on a copy.
    ST_IVS_RECT stRect = *pstRect;
    QV_BEH_ISPED_Restrict(pstImage, &stRect);

    const uint32_t fd = static_cast<uint32_t>(pHandle->iFd);
    uint32_t ret = QV_RSZ_RoiResize(pstImage, &stRect, &pHandle->stBatchImg, 1);
    if (ret != 0) {
        QV_LOGE("QV_RSZ_RoiResize. ret 0x%x", ret);
        return ret;
    }
    // Placed after the scaler has filled the buffer and before the model reads it, so that CPU
    // cache and memory agree on the pixels.
    QV_KERA_FlushCache(pHandle->u64BufPhy, pHandle->pu8BufVir, pHandle->u32BufSize, fd);

    ST_MDL_INPUT stInput;
    memset(&stInput, 0, sizeof stInput);
    stInput.uiSegIdx = 0;
    stInput.uiImgNum = 1;
    // Fills just the first image slot, matching the image count of 1; the other slots stay zero.
    if (memcpy_s(stInput.astImage, sizeof stInput.astImage, &pHandle->stBatchImg, sizeof(ST_DL_IMAGE)) != 0) {
        QV_LOGE("memcpy_s error");
        return kErr;
    }
    ST_MDL_TASK stTask = {nullptr, nullptr, &stInput, sizeof stInput, QV_BEH_ISPED_PRIORITY, nullptr};
    // The result goes into the handle, where GetResult reads it next; the next call to Process
    // clears it.
    ret = QV_MDL_Task(pHandle->pMdlChn, &stTask, &pHandle->stResult);
    if (ret != 0) {
        QV_LOGE("QV_MDL_Task beh_isped ret:0x%x", ret);
        return ret;
    }
    ret = QV_BEH_ISPED_GetResult(&pHandle->stResult, n, pstResult);
    if (ret != 0) {
        QV_LOGE("QV_BEH_ISPED_GetResult beh_isped ret:0x%x", ret);
        return ret;
    }
    // Counted only after a successful decision, so failed calls leave no gap in the numbers and
    // the first success gets 1.
    pHandle->u32Count++;
    pstResult[0].u32Seq = pHandle->u32Count;
    return 0;
}

// Clearing the caller's pointer makes a second call with the same variable end at the null check
// instead of freeing twice.
extern "C" QV_API void QV_BEH_ISPED_Delete(QV_BEH_ISPED_HANDLE **ppHandle)
{
    if (ppHandle == nullptr)
        return;
    if (*ppHandle == nullptr) {
        QV_LOGE("*ppHandle is NULL");
        return;
    }
    release(*ppHandle);
    *ppHandle = nullptr;
}
