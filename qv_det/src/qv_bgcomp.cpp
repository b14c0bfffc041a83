/*
 * Lowers the score of detected boxes whose pixels look like a remembered background picture or are
 * mostly green. QV_BEH_BGCOMP_Create must come first; then QV_BEH_OuterBg runs once per frame,
 * scales the frame to background size if needed, updates the background, converts both pictures to
 * planar RGB and tests the boxes. The state in stBgComp holds two pictures: stBgStore is a
 * candidate taken from a frame, and BgImg is the background used for comparing. Frame counters
 * decide when a candidate is taken and when it is promoted to BgImg. No box is tested before the
 * first promotion. QV_BEH_BGCOMP_Del frees both pictures.
 */
#include "qv_bgcomp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_limiter.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_mdl_current.h"
#include "qv_opx_alg.h"

namespace
{

constexpr int32_t kBgW = QV_BEH_BG_WIDTH;
constexpr int32_t kBgH = QV_BEH_BG_HEIGHT;
constexpr uint32_t kYuvRows = QV_BEH_BG_HEIGHT * 3 / 2;
constexpr double kNccFloor = 1.1920928955078125e-7;
constexpr double kCenterThresh = 0.7;
constexpr double kGreenThresh = 0.7;
constexpr float kMinConf = 0.2f;

// Allocation and release both ask for the descriptor anew; without a model handle it is 0.
uint32_t service_fd()
{
    QV_MDL_HANDLE h = QV_Get_MdlHandle();
    return h != nullptr ? static_cast<uint32_t>(QV_MDL_GetServiceFd(h)) : 0;
}

// A 352 x 288 YUV420SP picture in a cached media block of its own.
uint32_t alloc_picture(ST_DL_IMAGE *img, const char *name, uint32_t fd)
{
    // Clearing first means that a failed allocation leaves a null data pointer, which free_picture
    // skips. It also drops a picture that img already held, so that one has to be freed before.
    memset(img, 0, sizeof *img);
    uint64_t phys = 0;
    void *virt = nullptr;
    uint32_t ret = qv_ivs_mem_alloc_cmb_heap(&phys, &virt, QV_BEH_BG_BYTES, fd, name, __LINE__);
    if (ret != 0)
        return ret;
    img->iWidth = kBgW;
    img->iHeight = kBgH;
    img->iWidthStep = kBgW;
    img->iChannels = 3;
    img->iBits = 8;
    img->eType = QV_IMAGE_TYPE_YUV420SP;
    img->u64PhyAddr = phys;
    img->pucImageData = static_cast<uint8_t *>(virt);
    return 0;
}

// Resetting the pointers makes a second call harmless, and a picture that was only zeroed may be
// passed too.
void free_picture(ST_DL_IMAGE *img, uint32_t fd)
{
    if (img->pucImageData != nullptr)
        QV_CMB_FREE(img->u64PhyAddr, img->pucImageData, QV_BEH_BG_BYTES, fd);
    img->pucImageData = nullptr;
    img->u64PhyAddr = 0;
}

// Works through plane 0 alone. The zeroed address lets the error path call this for images that
// were never created.
void free_opx(OPX_IMAGE_S *img, uint32_t fd)
{
    void *virt = reinterpret_cast<void *>(static_cast<uintptr_t>(img->au64VirAddr[0]));
    if (virt != nullptr)
        QV_CMB_FREE(img->au64PhyAddr[0], virt, 0, fd);
    img->au64VirAddr[0] = 0;
    img->au64PhyAddr[0] = 0;
}

void flush_picture(const ST_DL_IMAGE &img, uint32_t fd)
{
    QV_KERA_FlushCache(img.u64PhyAddr, img.pucImageData, QV_BEH_BG_BYTES, fd);
}

// Copies the 352 x 288 YUV420SP picture src (any stride) into dst (stride
// 352); a failure leaves dst as it was.
int copy_picture(const ST_DL_IMAGE &src, ST_DL_IMAGE *dst)
{
    // A stride below 352 would make each row copy run into the next row, so such a picture is
    // refused.
    if (src.pucImageData == nullptr || dst->pucImageData == nullptr || src.iWidthStep < kBgW)
        return GUARDC_EINVAL;
    if (src.iWidthStep == kBgW)
        return memcpy_s(dst->pucImageData, QV_BEH_BG_BYTES, src.pucImageData, QV_BEH_BG_BYTES);
    const size_t stride = static_cast<size_t>(src.iWidthStep);
    // 432 rows are copied: 288 of luma, then 144 of interleaved chroma, which follow at the same
    // stride.
    for (uint32_t row = 0; row < kYuvRows; ++row) {
        int ret = memcpy_s(dst->pucImageData + row * static_cast<size_t>(kBgW), kBgW,
                           src.pucImageData + row * stride, kBgW);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Scales the frame into the work picture; a frame the scaler would skip is a
// failure rather than an unwritten picture.
uint32_t scale_frame(const ST_DL_IMAGE &frame, const ST_DL_IMAGE &work)
{
    const ST_IVS_RECT whole = {0, 0, 0, 0};
    KE_RSZ_TASK_S task;
    int32_t n = 0;
    QV_RSZ_SetScaleTask(&frame, &whole, &work, &whole, 1, &task, &n);
    if (n != 1)
        return QV_ERR_ROI_CHECK;
    return QV_RSZ_Scale(&task, n);
}

// The OPX description of a YUV420SP picture: chroma behind stride x height.
OPX_IMAGE_S opx_yuv(const ST_DL_IMAGE &img)
{
    OPX_IMAGE_S o;
    memset(&o, 0, sizeof o);
    const uint64_t stride = static_cast<uint32_t>(img.iWidthStep);
    // The chroma offset for a picture with stride 352 and height 288 is 101376 bytes. The 64-bit
    // type keeps the product from wrapping for large frames.
    const uint64_t plane = stride * static_cast<uint32_t>(img.iHeight);
    const uint64_t virt = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(img.pucImageData));
    o.enType = OPX_IMG_YUV420SP;
    o.u32Width = static_cast<uint32_t>(img.iWidth);
    o.u32Height = static_cast<uint32_t>(img.iHeight);
    o.au32Stride[0] = static_cast<uint32_t>(stride);
    o.au32Stride[1] = static_cast<uint32_t>(stride);
    o.au64PhyAddr[0] = img.u64PhyAddr;
    o.au64VirAddr[0] = virt;
    o.au64PhyAddr[1] = img.u64PhyAddr + plane;
    o.au64VirAddr[1] = virt + plane;
    return o;
}

const uint8_t *plane_row(const OPX_IMAGE_S &img, int p, int32_t row)
{
    return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(img.au64VirAddr[p])) +
           static_cast<size_t>(row) * img.au32Stride[p];
}

// [lo, hi) of a start and a length, clipped to [0, limit).
void clip_span(int64_t start, int64_t len, int64_t limit, int64_t *lo, int64_t *hi)
{
    *lo = std::max<int64_t>(start, 0);
    *hi = std::min<int64_t>(start + std::max<int64_t>(len, 0), limit);
    // A start behind the limit would turn the span around: start 400, length 10, limit 352 gives
    // 400 and 352. It becomes the empty span 400 to 400, so areas computed from it are 0 and not
    // negative.
    if (*hi < *lo)
        *hi = *lo;
}

// Clamps before the cast, so an extreme box ends at the edge of the range instead of wrapping to
// the other sign.
int32_t saturate32(int64_t v)
{
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(v, INT16_MIN), INT16_MAX));
}

// A pixel with hue 70 to 199 degrees, computed in single precision on values
// divided by 255 and truncated as the hue, its half and the ranges say.
bool is_green(uint8_t b8, uint8_t g8, uint8_t r8)
{
    const float r = r8 / 255.0f, g = g8 / 255.0f, b = b8 / 255.0f;
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    // Grey has no hue, and d would be 0 in the divisions below.
    if (mx == mn)
        return false;
    const float d = mx - mn;
    float hue;
    // Adding 360 keeps the hue positive when blue exceeds green; the remainder below brings it
    // back under 360. With red as the maximum the hue lies between 300 and 420, so such a pixel
    // never counts as green.
    if (mx == r)
        hue = 60.0f * (g - b) / d + 360.0f;
    else if (mx == g)
        hue = 60.0f * (b - r) / d + 120.0f;
    else
        hue = 60.0f * (r - g) / d + 240.0f;
    // Pure green has hue 120 and half 60, which is inside. Yellow, with red equal to green, takes
    // the red branch: 420 becomes 60, half is 30, which is outside.
    const int32_t half = (static_cast<int32_t>(hue) % 360) / 2;
    return half >= 35 && half <= 99;
}

// Position and size may still reach outside the picture; QV_BEH_MatchTemplate and
// CalGreenRatioFromSrc clip them.
struct BgRect {
    int32_t x, y, w, h;
};

// The box in background pixels; false for a frame without a size.
bool scale_box(const ST_IPC_BOX &box, int32_t frameW, int32_t frameH, BgRect *out)
{
    if (frameW <= 0 || frameH <= 0)
        return false;
    // The products are formed in 64 bits before dividing, so large coordinates do not overflow and
    // little precision is lost. In a 1920 x 1080 frame, left 960 becomes 176 and top 540 becomes
    // 144.
    out->x = saturate32(int64_t{kBgW} * box.left / frameW);
    out->y = saturate32(int64_t{kBgH} * box.top / frameH);
    out->w = saturate32(int64_t{kBgW} * (int64_t{box.right} - box.left) / frameW);
    out->h = saturate32(int64_t{kBgH} * (int64_t{box.bottom} - box.top) / frameH);
    return true;
}

// Whole box, green share, centre: the first test that holds lowers the box.
void filter_box(ST_BEH_BGCOMP *bg, const OPX_IMAGE_S &rgbBg, const OPX_IMAGE_S &rgbIn, ST_IPC_BOX *box,
                const BgRect &r, uint32_t frameIndex, int32_t sensitivity)
{
    const int32_t frame = static_cast<int32_t>(frameIndex);
    const double over = QV_BEH_MatchTemplate(&rgbBg, &rgbIn, r.x, r.y, r.w, r.h);
    // Each test that holds counts the box once and returns, so a box is never counted twice in a
    // frame. The count goes up even when the flow control keeps the log line back.
    if (over > static_cast<double>(bg->fMatchThresh)) {
        ++bg->uiFilteredTotal;
        if (QV_BEH_LogFlowControl(QV_BEH_LOG_CHN_BGCOMP) != 0)
            QV_LOGW("BEH Frame %d filtered , TotalNumber : %d,conf: %f, over: %lf,"
                    " box : left %d, right %d, top %d, bottom %d,",
                    frame, static_cast<int32_t>(bg->uiFilteredTotal), box->score, over, box->left, box->right,
                    box->top, box->bottom);
        // Written after the log line, which prints the score the box came in with.
        box->score = QV_BEH_BG_CONF_MATCH;
        return;
    }
    // The green test applies only at these two sensitivity levels; at others the box goes straight
    // to the centre test.
    if (sensitivity == 3 || sensitivity == 4) {
        double green = 0.0;
        const ST_IVS_RECT rect = {saturate16(r.x), saturate16(r.y), saturate16(r.w), saturate16(r.h)};
        CalGreenRatioFromSrc(&rgbIn, rect, &green, frameIndex);
        if (green > kGreenThresh) {
            ++bg->uiFilteredTotal;
            if (QV_BEH_LogFlowControl(QV_BEH_LOG_CHN_BGCOMP) != 0)
                QV_LOGW("BEH Frame %d filtered , TotalNumber : %d,conf: %f, green: %lf,"
                        " box : left %d, right %d, top %d, bottom %d,",
                        frame, static_cast<int32_t>(bg->uiFilteredTotal), box->score, green, box->left,
                        box->right, box->top, box->bottom);
            box->score = QV_BEH_BG_CONF_GREEN;
            return;
        }
    }
    // Boxes this small leave too few pixels in the centre for a correlation. A negative width or
    // height also ends here.
    if (r.w <= 3 || r.h <= 3)
        return;
    // The middle half of the width and the upper three quarters of the height: x 100, width 40 and
    // height 80 give x 110, width 20 and height 60, with y unchanged. This leaves out border
    // pixels that may differ from the background or match it by chance.
    const double center = QV_BEH_MatchTemplate(&rgbBg, &rgbIn, saturate32(int64_t{r.x} + (r.w >> 2)), r.y,
                                               r.w >> 1, saturate32(int64_t{3} * r.h >> 2));
    if (center > kCenterThresh) {
        ++bg->uiFilteredTotal;
        if (QV_BEH_LogFlowControl(QV_BEH_LOG_CHN_BGCOMP) != 0)
            QV_LOGW("BEH Frame %d filtered , TotalNumber : %d,conf: %f, center: %lf,"
                    " box : left %d, right %d, top %d, bottom %d,",
                    frame, static_cast<int32_t>(bg->uiFilteredTotal), box->score, center, box->left,
                    box->right, box->top, box->bottom);
        box->score = QV_BEH_BG_CONF_CENTER;
    }
}

// Both counters restart here. The empty counter restarts at 1, so with a trigger of N the next
// promotion through empty frames comes N - 1 empty frames later.
void promote(ST_BEH_BGCOMP *bg, uint32_t fd)
{
    int ret = copy_picture(bg->stBgStore, &bg->BgImg);
    if (ret != 0)
        QV_LOGE("memcpy_s stbgimg pucImageData failed 0x%x", static_cast<uint32_t>(ret));
    else
        flush_picture(bg->BgImg, fd);
    bg->bBgReady = 1;
    bg->uiEmptyFrames = 1;
    bg->uiBusyFrames = 0;
}

// No flush is needed, because the candidate is only read back by the CPU copy in promote.
void store(ST_BEH_BGCOMP *bg, const ST_DL_IMAGE &work)
{
    int ret = copy_picture(work, &bg->stBgStore);
    if (ret != 0)
        QV_LOGE("memcpy_s stBgStore pucImageData failed. 0x%x", static_cast<uint32_t>(ret));
}

// Frame counters; snapshots the work picture and promotes the candidate at
// their trigger values.
void update_background(ST_BEH_BGCOMP *bg, const ST_DL_IMAGE &work, uint32_t boxNum, uint32_t fd)
{
    // Empty frames must follow one another to count, since any frame with boxes sets their counter
    // back to 1. Busy frames add up across empty ones until a promotion: box, empty, box gives a
    // busy count of 2.
    if (boxNum > 0) {
        bg->uiEmptyFrames = 1;
        ++bg->uiBusyFrames;
        // Promotion comes before storing, so the current frame is never promoted directly. It also
        // resets the counter, and the store test below then sees the reset value.
        if (bg->uiBusyFrames == QV_BEH_BG_PROMOTE_BUSY)
            promote(bg, fd);
        if (bg->uiBusyFrames == QV_BEH_BG_STORE_BUSY)
            store(bg, work);
    } else {
        ++bg->uiEmptyFrames;
        if (bg->uiEmptyFrames == bg->uiPromoteEmpty)
            promote(bg, fd);
        if (bg->uiEmptyFrames == QV_BEH_BG_STORE_EMPTY)
            store(bg, work);
    }
}

} // namespace

// Reports 1 whatever the flag is.
uint32_t QV_BEH_BGCOMP_STATUS(uint32_t uiFlag)
{
    (void)uiFlag;
    return 1;
}

// Call QV_BEH_BGCOMP_Del before creating again on the same handle, because alloc_picture
// overwrites the old pointers without freeing them.
uint32_t QV_BEH_BGCOMP_Create(QV_BEH_DET_HANDLE *pstDet)
{
    if (pstDet == nullptr) {
        QV_LOGE("QV_DET_HANDLE ptr NULL.");
        return QV_ERR_NULL_PTR;
    }
    ST_BEH_BGCOMP *bg = &pstDet->stBgComp;
    const uint32_t fd = service_fd();
    uint32_t ret = alloc_picture(&bg->BgImg, __func__, fd);
    if (ret != 0) {
        QV_LOGE("Create BgImg Failed(#%x).", ret);
        return ret;
    }
    ret = alloc_picture(&bg->stBgStore, __func__, fd);
    if (ret != 0) {
        QV_LOGE("Create stBgStore Failed(#%x).", ret);
        // A failure leaves neither picture allocated.
        free_picture(&bg->BgImg, fd);
        return ret;
    }
    bg->uiEmptyFrames = 0;
    bg->uiBusyFrames = 0;
    // The new pictures have no defined content yet; while this is 0, QV_BEH_OuterBg does not
    // compare against BgImg.
    bg->bBgReady = 0;
    bg->fMatchThresh = QV_BEH_BG_MATCH_THRESH;
    bg->uiPromoteEmpty = QV_BEH_BG_PROMOTE_EMPTY;
    bg->uiMaxBoxes = QV_BEH_BG_MAX_BOXES;
    bg->uiFilteredTotal = 0;
    return 0;
}

// May be called twice, or after a failed create, since freed pictures have null pointers.
void QV_BEH_BGCOMP_Del(QV_BEH_DET_HANDLE *pstDet)
{
    if (pstDet == nullptr)
        return;
    const uint32_t fd = service_fd();
    free_picture(&pstDet->stBgComp.BgImg, fd);
    free_picture(&pstDet->stBgComp.stBgStore, fd);
}

// Box coordinates are in pixels of pstFrame, and only scores change, except that a long list is
// also reordered. The result is 0 when the boxes were tested and also when there is no background
// yet.
uint32_t QV_BEH_OuterBg(QV_BEH_DET_HANDLE *pstDet, const ST_DL_IMAGE *pstFrame, ST_DL_DET_RES_BOX *pastBoxes,
                        uint32_t uiFrameIndex, uint32_t uiBoxNum, int32_t iSensitivity)
{
    if (pstDet == nullptr) {
        QV_LOGE("QV_DET_HANDLE ptr NULL.");
        return QV_ERR_NULL_PTR;
    }
    if (pstFrame == nullptr) {
        QV_LOGE("ST_DL_IMAGE ptr NULL.");
        return QV_ERR_NULL_PTR;
    }
    if (pastBoxes == nullptr) {
        QV_LOGE("ST_DL_DET_RES_BOX ptr NULL.");
        return QV_ERR_NULL_PTR;
    }
    ST_BEH_BGCOMP *bg = &pstDet->stBgComp;
    const uint32_t fd = service_fd();

    ST_DL_IMAGE temp;
    // When the frame is used directly, temp stays zero, so the free_picture calls on every exit do
    // nothing for it.
    memset(&temp, 0, sizeof temp);
    const bool direct = pstFrame->iWidth == kBgW && pstFrame->iHeight == kBgH;
    if (!direct) {
        uint32_t ret = alloc_picture(&temp, __func__, fd);
        if (ret != 0) {
            QV_LOGE("BG Create detImage Failed. 0x%x", ret);
            return QV_BEH_BG_ERR_PLATFORM;
        }
        ret = scale_frame(*pstFrame, temp);
        if (ret != 0) {
            QV_LOGE("BG IQV_RSZ_Resize failed 0x%x", ret);
            free_picture(&temp, fd);
            return QV_BEH_BG_ERR_PLATFORM;
        }
        flush_picture(temp, fd);
    }
    // In the direct case this is the caller's own picture, which is read but not written.
    const ST_DL_IMAGE &work = direct ? *pstFrame : temp;

    // Runs before the comparison, so a background promoted by this frame is already used for this
    // frame's boxes.
    update_background(bg, work, uiBoxNum, fd);
    if (bg->bBgReady == 0) {
        free_picture(&temp, fd);
        return 0;
    }

    OPX_IMAGE_S rgbBg;
    OPX_IMAGE_S rgbIn;
    // Zeroed before creation, so that the common error path can release both images even if the
    // first one failed.
    memset(&rgbBg, 0, sizeof rgbBg);
    memset(&rgbIn, 0, sizeof rgbIn);
    uint32_t ret = QV_KERA_CreateImage2(&rgbBg, OPX_IMG_RGB_PLANAR, kBgW, kBgH, fd);
    if (ret != 0) {
        QV_LOGE("Create stRgbBg Failed . 0x%x", ret);
    } else {
        ret = QV_KERA_CreateImage2(&rgbIn, OPX_IMG_RGB_PLANAR, kBgW, kBgH, fd);
        if (ret != 0)
            QV_LOGE("Create stRgbInput Failed . 0x%x", ret);
    }
    if (ret == 0) {
        const OPX_IMAGE_S yuvBg = opx_yuv(bg->BgImg);
        const OPX_IMAGE_S yuvIn = opx_yuv(work);
        ret = QV_OPX_Csc(&yuvBg, &rgbBg, 0);
        if (ret == 0)
            ret = QV_OPX_Csc(&yuvIn, &rgbIn, 0);
        if (ret != 0)
            QV_LOGE("KE_MPI_OPX_CSC Failed . 0x%x", ret);
    }
    // One exit for failures of creation and conversion; the scores have not been touched at this
    // point.
    if (ret != 0) {
        free_opx(&rgbIn, fd);
        free_opx(&rgbBg, fd);
        free_picture(&temp, fd);
        return QV_BEH_BG_ERR_PLATFORM;
    }
    // Covers the three planes from the start of the first: with a stride of 352 this is 352 * 288
    // * 3 = 304128 bytes. One size serves both images because they were created with the same
    // arguments.
    const uint32_t rgbBytes = rgbBg.au32Stride[0] * static_cast<uint32_t>(kBgH) * 3;
    QV_KERA_FlushCache(rgbBg.au64PhyAddr[0],
                       reinterpret_cast<void *>(static_cast<uintptr_t>(rgbBg.au64VirAddr[0])), rgbBytes, fd);
    QV_KERA_FlushCache(rgbIn.au64PhyAddr[0],
                       reinterpret_cast<void *>(static_cast<uintptr_t>(rgbIn.au64VirAddr[0])), rgbBytes, fd);

    uint32_t examined = uiBoxNum;
    // Only the highest scores are tested when there are too many boxes; the others keep their
    // score. The caller's array stays sorted afterwards, so positions in it may no longer match
    // the order before the call.
    if (uiBoxNum > bg->uiMaxBoxes) {
        qsort(pastBoxes, uiBoxNum, sizeof *pastBoxes, QV_BEH_BG_NMS_Comparator);
        examined = bg->uiMaxBoxes;
    }
    for (uint32_t i = 0; i < examined; ++i) {
        ST_IPC_BOX *box = &pastBoxes[i].stMain;
        BgRect r;
        // Written as a negated comparison so that a NaN score is skipped as well. Scaling uses the
        // size of the original frame, not of the work picture, because the boxes refer to the
        // former.
        if (!(box->score >= kMinConf) || !scale_box(*box, pstFrame->iWidth, pstFrame->iHeight, &r))
            continue;
        filter_box(bg, rgbBg, rgbIn, box, r, uiFrameIndex, iSensitivity);
    }

    free_opx(&rgbIn, fd);
    free_opx(&rgbBg, fd);
    free_picture(&temp, fd);
    return 0;
}

// Averages the normalised cross-correlation of the three colour planes over the clipped rectangle.
// The result is 1 for equal textured areas, near 0 for unrelated ones and negative for inverted
// ones. A uniform change in brightness or contrast hardly lowers it, since means and spreads are
// divided out.
double QV_BEH_MatchTemplate(const OPX_IMAGE_S *pstA, const OPX_IMAGE_S *pstB, int32_t iX, int32_t iY,
                            int32_t iW, int32_t iH)
{
    if (pstA == nullptr || pstB == nullptr)
        return 0.0;
    int64_t x0, x1, y0, y1;
    clip_span(iX, iW, std::min(pstA->u32Width, pstB->u32Width), &x0, &x1);
    clip_span(iY, iH, std::min(pstA->u32Height, pstB->u32Height), &y0, &y1);
    const double n = static_cast<double>((x1 - x0) * (y1 - y0));
    // A rectangle wholly outside the picture has no pixels; leaving here avoids dividing by 0.
    if (n == 0.0)
        return 0.0;
    double sum = 0.0;
    for (int p = 0; p < 3; ++p) {
        double sa = 0.0, sb = 0.0;
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t *ra = plane_row(*pstA, p, static_cast<int32_t>(y));
            const uint8_t *rb = plane_row(*pstB, p, static_cast<int32_t>(y));
            for (int64_t x = x0; x < x1; ++x) {
                sa += ra[x];
                sb += rb[x];
            }
        }
        // The means must be known before deviations can be summed, which is why each plane is read
        // twice.
        const double ma = sa / n, mb = sb / n;
        double sab = 0.0, saa = 0.0, sbb = 0.0;
        for (int64_t y = y0; y < y1; ++y) {
            const uint8_t *ra = plane_row(*pstA, p, static_cast<int32_t>(y));
            const uint8_t *rb = plane_row(*pstB, p, static_cast<int32_t>(y));
            for (int64_t x = x0; x < x1; ++x) {
                const double da = ra[x] - ma, db = rb[x] - mb;
                sab += da * db;
                saa += da * da;
                sbb += db * db;
            }
        }
        const double d = std::sqrt(saa * sbb);
        // A flat plane has no spread and would divide by about 0, so it adds nothing. The sum is
        // still divided by 3: two equal planes and one flat plane give 0.667, which stays below
        // the centre threshold of 0.7.
        if (d > kNccFloor)
            sum += sab / d;
    }
    return sum / 3.0;
}

int32_t CalGreenRatioFromSrc(const OPX_IMAGE_S *pstImg, ST_IVS_RECT stRect, double *pdRatio,
                             uint32_t uiFrameIndex)
{
    (void)uiFrameIndex;
    if (pstImg == nullptr || pdRatio == nullptr)
        return -1;
    int32_t x = stRect.x, y = stRect.y, w = stRect.w, h = stRect.h;
    // Narrows the rectangle to the centre by itself, so callers pass the whole box: width 40 and
    // height 80 become 20 and 60, with x moved by 10. Smaller rectangles are counted in full.
    if (w > 4 && h > 4) {
        x += w >> 2;
        w >>= 1;
        h = (3 * h) >> 2;
    }
    int64_t x0, x1, y0, y1;
    clip_span(x, w, pstImg->u32Width, &x0, &x1);
    clip_span(y, h, pstImg->u32Height, &y0, &y1);
    const int64_t area = (x1 - x0) * (y1 - y0);
    *pdRatio = 0.0;
    // An empty area counts as success with a ratio of 0; -1 is kept for null pointers.
    if (area == 0)
        return 0;
    int64_t green = 0;
    for (int64_t row = y0; row < y1; ++row) {
        // The planes are read in the order blue, green, red, matching the parameters of is_green.
        const uint8_t *b = plane_row(*pstImg, 0, static_cast<int32_t>(row));
        const uint8_t *g = plane_row(*pstImg, 1, static_cast<int32_t>(row));
        const uint8_t *r = plane_row(*pstImg, 2, static_cast<int32_t>(row));
        for (int64_t col = x0; col < x1; ++col)
            green += is_green(b[col], g[col], r[col]) ? 1 : 0;
    }
    *pdRatio = static_cast<double>(green) / static_cast<double>(area);
    return 0;
}

int QV_BEH_BG_NMS_Comparator(const void *pA, const void *pB)
{
    if (pA == nullptr || pB == nullptr) {
        QV_LOGE("error: ptr NULL.");
        return static_cast<int>(QV_ERR_NULL_PTR);
    }
    const float a = static_cast<const ST_DL_DET_RES_BOX *>(pA)->stMain.score;
    const float b = static_cast<const ST_DL_DET_RES_BOX *>(pB)->stMain.score;
    // Gives qsort a descending order, so that the highest scores come first and the cut at
    // uiMaxBoxes drops the lowest.
    if (a < b)
        return 1;
    if (a > b)
        return -1;
    return 0;
}
