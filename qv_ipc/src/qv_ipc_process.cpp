// Frame submission: the frame check, the detection buffer and the Det stage.
#include "guardc.h"
#include "qv_ipc_chn.h"
#include "qv_ivs_log.h"

namespace
{

// Applies to the width and the row step of still pictures; the height is not tested against it.
const int32_t QV_IPC_STILL_ALIGN = 16;

// Channels of these types skip the comparison with the channel's configured sizes, so every
// picture may have its own size.
bool is_still_picture(uint32_t chType)
{
    return chType == 3 || chType == 13;
}

// Decides where the frame's buffer lives: on the submitting call's stack for these types, in the
// channel's ring for the rest.
bool is_its_picture(uint32_t chType)
{
    return chType == 7 || chType == 15;
}

// Wider than the picture test above: type 8 has its region count limited too, yet still takes a
// ring buffer.
bool has_roi_limit(uint32_t chType)
{
    return chType == 7 || chType == 8 || chType == 15;
}

// Turns a physical address into something %p can print; the result goes to the log and is not
// dereferenced.
const void *phy_ptr(uint64_t phy)
{
    return reinterpret_cast<const void *>(static_cast<uintptr_t>(phy));
}

const void *virt_ptr(const uint8_t *p)
{
    return static_cast<const void *>(p);
}

// Both addresses are needed, so one missing is enough to refuse the image.
bool no_address(const ST_DL_IMAGE &img)
{
    return img.pucImageData == nullptr || img.u64PhyAddr == 0;
}

// Still pictures are scaled by their stages, so any size is taken that the
// scaler can work on.
uint32_t check_still(const ST_DL_IMAGE &src, const ST_DL_IMAGE &det)
{
    if (src.eType != QV_IMAGE_TYPE_YUV420SP) {
        QV_LOGE("Input para err:(SrcType=%d,DetType=%d)", src.eType, det.eType);
        return IQV_IPC_ERR_IMAGE_TYPE;
    }
    if (src.iWidth <= 0 || src.iHeight <= 0) {
        QV_LOGE("Input para err:(srcW=%d,srcH=%d)", src.iWidth, src.iHeight);
        return IQV_IPC_ERR_IMAGE_SIZE;
    }
    // A width of 1920 passes (120 * 16), while 1000 leaves 8 and is refused. A step of 0 or a
    // negative multiple of 16 also leaves no remainder, so the step check that follows is what
    // catches those.
    if (src.iWidth % QV_IPC_STILL_ALIGN != 0 || src.iWidthStep % QV_IPC_STILL_ALIGN != 0) {
        QV_LOGE("Input para err:srcW=%d,srcH=%d,stride=%d must 16 align", src.iWidth, src.iHeight, src.iWidthStep);
        return IQV_IPC_ERR_IMAGE_SIZE;
    }
    // the scaler reads rows of the width from the caller's block
    if (src.iWidthStep < src.iWidth) {
        QV_LOGE("Input para err:srcW=%d,srcH=%d,stride=%d", src.iWidth, src.iHeight, src.iWidthStep);
        return IQV_IPC_ERR_IMAGE_SIZE;
    }
    if (no_address(src)) {
        QV_LOGE("Input para err:(SrcAddr=%p,%p)", virt_ptr(src.pucImageData), phy_ptr(src.u64PhyAddr));
        return IQV_IPC_ERR_NULL;
    }
    return 0;
}

// Source-only traffic pictures.
uint32_t check_source_only(const QV_IPC_HANDLE *pstChn, const ST_DL_IMAGE &src)
{
    if (src.iWidth != pstChn->iSrcWidth || src.iHeight != pstChn->iSrcHeight) {
        QV_LOGE("Input para err:(srcW=%d,srcH=%d) alg:(srcW=%d,srcH=%d)", src.iWidth, src.iHeight, pstChn->iSrcWidth,
                pstChn->iSrcHeight);
        return IQV_IPC_ERR_IMAGE_SIZE;
    }
    if (src.eType != QV_IMAGE_TYPE_YUV420SP) {
        QV_LOGE("Input para err:(SrcType=%d)", src.eType);
        return IQV_IPC_ERR_IMAGE_TYPE;
    }
    if (no_address(src)) {
        QV_LOGE("Input para err:(SrcAddr=%p,%p)", virt_ptr(src.pucImageData), phy_ptr(src.u64PhyAddr));
        return IQV_IPC_ERR_NULL;
    }
    return 0;
}

// Called only when the image's virtual address is set, which is why just the physical one is
// tested here.
uint32_t check_second_image(const QV_IPC_HANDLE *pstChn, const ST_DL_IMAGE &shortImg)
{
    if (shortImg.iWidth != pstChn->iSrcWidth || shortImg.iHeight != pstChn->iSrcHeight) {
        QV_LOGE("Input para err:(srcW=%d,srcH=%d)", shortImg.iWidth, shortImg.iHeight);
        return IQV_IPC_ERR_IMAGE_SIZE;
    }
    if (shortImg.eType != QV_IMAGE_TYPE_YUV420SP) {
        QV_LOGE("Input para err:(SrcType=%d)", shortImg.eType);
        return IQV_IPC_ERR_IMAGE_TYPE;
    }
    if (shortImg.u64PhyAddr == 0) {
        QV_LOGE("Input para err:(SrcAddr=%p)", phy_ptr(shortImg.u64PhyAddr));
        return IQV_IPC_ERR_NULL;
    }
    return 0;
}

// The source and detection images must both match the channel's sizes exactly. Sizes come first,
// then types, then addresses, so a frame with several faults returns the size code.
uint32_t check_video(const QV_IPC_HANDLE *pstChn, const ST_IPC_FRAME *pstImage)
{
    const ST_DL_IMAGE &src = pstImage->DL_Src;
    const ST_DL_IMAGE &det = pstImage->DL_Det;
    if (src.iWidth != pstChn->iSrcWidth || src.iHeight != pstChn->iSrcHeight || det.iWidth != pstChn->iDetWidth ||
        det.iHeight != pstChn->iDetHeight) {
        QV_LOGE("Input para err:(srcW=%d,srcH=%d)(detW=%d,detH=%d) alg:(srcW=%d,srcH=%d)(detW=%d,detH=%d)",
                src.iWidth, src.iHeight, det.iWidth, det.iHeight, pstChn->iSrcWidth, pstChn->iSrcHeight,
                pstChn->iDetWidth, pstChn->iDetHeight);
        return IQV_IPC_ERR_IMAGE_SIZE;
    }
    if (src.eType != QV_IMAGE_TYPE_YUV420SP || det.eType != QV_IMAGE_TYPE_YUV420SP) {
        QV_LOGE("Input para err:(SrcType=%d,DetType=%d)", src.eType, det.eType);
        return IQV_IPC_ERR_IMAGE_TYPE;
    }
    if (no_address(src) || no_address(det)) {
        QV_LOGE("Input para err:(SrcAddr=%p,%p,DetAddr=%p,%p)", virt_ptr(src.pucImageData), phy_ptr(src.u64PhyAddr),
                virt_ptr(det.pucImageData), phy_ptr(det.u64PhyAddr));
        return IQV_IPC_ERR_NULL;
    }
    // The second image is optional and looked at for channel type 0 only; a null virtual address
    // means there is none and the frame is accepted without it.
    if (pstChn->enChannelType == 0 && pstImage->DL_Src_Short.pucImageData != nullptr)
        return check_second_image(pstChn, pstImage->DL_Src_Short);
    return 0;
}

// The first free buffer of the ring, taken; null when none is free.
ST_DET_BUFFER *det_buffer_claim(QV_IPC_HANDLE *pstChn)
{
    ST_DET_BUFFER *pstBuf = pstChn->pstDetBufHead;
    // The count ends the walk, since following pstNext round a ring would not end by itself; the
    // null test covers an empty or broken chain.
    for (int32_t i = 0; i < pstChn->DetBufNum && pstBuf != nullptr; ++i) {
        // Acquire makes the writes of whoever freed the buffer with a release store visible before
        // it is refilled. Test and store are separate steps, so submissions to one channel must
        // not overlap.
        if (pstBuf->bInUse.load(std::memory_order_acquire) == 0) {
            pstBuf->bInUse.store(1, std::memory_order_relaxed);
            return pstBuf;
        }
        pstBuf = pstBuf->pstNext;
    }
    return nullptr;
}

// Subtracts as integers before converting, so large clock values lose no precision: 1000 to 2500
// gives 1.5.
double ms_between(int64_t fromUs, int64_t toUs)
{
    return static_cast<double>(toUs - fromUs) / 1000.0;
}

} // namespace

uint32_t QV_JFR_CheckProcessPara(const QV_IPC_HANDLE *pstChn, const ST_IPC_FRAME *pstImage)
{
    if (pstChn == nullptr) {
        QV_LOGE("Input para err:(pHandle=%p)", static_cast<const void *>(pstChn));
        return IQV_IPC_ERR_NULL;
    }
    if (pstImage == nullptr) {
        QV_LOGE("Input para err:(pstImage=%p)", static_cast<const void *>(pstImage));
        return IQV_IPC_ERR_NULL;
    }
    const uint32_t chType = pstChn->enChannelType;
    // Has to come before the video check, which would refuse a still picture whose size differs
    // from the channel's.
    if (is_still_picture(chType))
        return check_still(pstImage->DL_Src, pstImage->DL_Det);
    if (has_roi_limit(chType)) {
        if (pstImage->ROINum > IQV_IPC_MAX_ROI_NUM) {
            QV_LOGE("ROINum %d, max is %d", static_cast<int32_t>(pstImage->ROINum),
                    static_cast<int32_t>(IQV_IPC_MAX_ROI_NUM));
            return IQV_IPC_ERR_VALUE;
        }
        // Only type 7 with this model goes without a detection image; types 8 and 15, and type 7
        // with other models, fall through to the full video check.
        if (chType == 7 && pstChn->ModelType == 5)
            return check_source_only(pstChn, pstImage->DL_Src);
    }
    return check_video(pstChn, pstImage);
}

extern "C" {

// Returns 0 once the Det stage has accepted the frame. After any error the frame counter and the
// previous arrival time are unchanged, so the next submission gets the same frame index.
QV_API uint32_t IQV_IPC_Process(void *pChannelHandle, const ST_IPC_FRAME *pstImage, void *pstOutArgs)
{
    if (pChannelHandle == nullptr) {
        QV_LOGE("pChannelHandle is null");
        return IQV_IPC_ERR_NULL;
    }
    if (pstImage == nullptr) {
        QV_LOGE("pstImage is null");
        return IQV_IPC_ERR_NULL;
    }
    if (pstOutArgs == nullptr) {
        QV_LOGE("pstOutArgs is null");
        return IQV_IPC_ERR_NULL;
    }
    QV_IPC_HANDLE *pstChn = static_cast<QV_IPC_HANDLE *>(pChannelHandle);
    uint32_t ret = QV_JFR_CheckProcessPara(pstChn, pstImage);
    if (ret != 0) {
        QV_LOGE("Para err in IQV_IPC_Process, ret[%x].", ret);
        return ret;
    }

    const int32_t chType = static_cast<int32_t>(pstChn->enChannelType);
    const int32_t chn = static_cast<int32_t>(pstChn->uiChnIndex);
    const uint32_t F = pstChn->uiFrameCnt;
    const int64_t arriveUs = elapsedus();
    if (pstChn->pDfxHandle != nullptr)
        QV_DFX_FrameIndexAnalysis(pstChn->pDfxHandle, QV_DFX_DET, F);

    // Traffic pictures are finished before the Det stage returns: no ring.
    ST_DET_BUFFER stStackBuf{};
    ST_DET_BUFFER *pstBuf = nullptr;
    // The stack buffer is gone when this call returns, so the stage must keep no pointer to it. A
    // ring buffer stays claimed after success, and is given back here only on failure.
    if (is_its_picture(pstChn->enChannelType)) {
        pstBuf = &stStackBuf;
    } else {
        pstBuf = det_buffer_claim(pstChn);
        if (pstBuf == nullptr) {
            QV_LOGE("Ch_Type:%d,C:%d,F:%d,Err: pQV_DetBGR buffer full", chType, chn, static_cast<int32_t>(F));
            return IQV_IPC_ERR_NO_DET_BUF;
        }
    }

    // Copies the structure, not the pixels: the image pointers still refer to the caller's memory.
    if (memcpy_s(&pstBuf->stFrame, sizeof pstBuf->stFrame, pstImage, sizeof *pstImage) != 0) {
        QV_IPC_DetBufRelease(pstBuf);
        return IQV_IPC_ERR_FRAME_COPY;
    }
    pstBuf->pstOutArgs = pstOutArgs;
    // Keeps the low 32 bits of the microsecond clock, which wrap after about 71.6 minutes;
    // 4294967301 is stored as 5.
    pstBuf->uiArriveTime = static_cast<uint32_t>(arriveUs);
    // Must follow the copy, which would overwrite it; the caller's own frame is left untouched.
    pstBuf->stFrame.DL_Src.uiFrameInfo = F;

    const int64_t fwdUs = elapsedus();
    ret = pstChn->stChannelDetFxnlist.pfnProcess(pstChn, pstBuf, F);
    if (ret != 0) {
        QV_LOGE("Ch_Type:%d,C:%d,F:%d,QV_Det_Process ERR %d", chType, chn, static_cast<int32_t>(F),
                static_cast<int32_t>(ret));
        // The buffer becomes free for another frame here, so a stage that returns an error must
        // not go on using it.
        QV_IPC_DetBufRelease(pstBuf);
        return ret;
    }

    // The gap is the time since the previous accepted frame arrived.
    const int64_t endUs = elapsedus();
    // Zero means no frame has been accepted yet and gives a gap of 0. Otherwise, 1000000 followed
    // by an arrival at 1040000 logs 40 ms.
    const uint64_t prevUs = pstChn->u64PrevFrameTime;
    const double gapMs = prevUs == 0 ? 0.0 : ms_between(static_cast<int64_t>(prevUs), arriveUs);
    QV_LOGD("Ch_Type:%d,C:%d,F:%d,uiDetCycle:%d time[%.4f ms] fxnFwd[%.4f ms] gapTime[%.4f]", chType, chn,
            static_cast<int32_t>(F), static_cast<int32_t>(pstChn->uiDetCycle), ms_between(arriveUs, endUs),
            ms_between(fwdUs, endUs), gapMs);
    // Stored after the gap is computed, or the gap would always be zero.
    pstChn->u64PrevFrameTime = static_cast<uint64_t>(arriveUs);
    pstChn->uiFrameCnt = F + 1;
    return 0;
}

} // extern "C"
