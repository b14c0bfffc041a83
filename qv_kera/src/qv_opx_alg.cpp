/*
 * Scales YUV420SP pictures on the RSZ unit and runs copy, morphology, CCL, colour conversion and
 * background-model steps on the OPX engine. A scaling call checks its pointers and limits, turns
 * each accepted image pair into a task, then begins one job, adds the tasks and ends it. An
 * operator call submits one task, gets a handle back and waits on it through a shared query loop;
 * GMM2 leaves that wait to its caller. Failures are logged and returned as 32-bit codes, with 0
 * for success. No state is kept between calls, so image memory and its lifetime stay with the
 * caller.
 */
#include "qv_opx_alg.h"

#include <cstring>

#include "qv_com_thread.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

// These structures are handed to the media library by address, so their layout has to match what
// the library expects. A changed field or packing option stops the build here instead of shifting
// values at run time.
static_assert(sizeof(OPX_IMAGE_S) == 72, "OPX_IMAGE_S size");
static_assert(offsetof(OPX_IMAGE_S, au64VirAddr) == 24, "OPX_IMAGE_S virtual addresses");
static_assert(offsetof(OPX_IMAGE_S, au32Stride) == 48, "OPX_IMAGE_S strides");
static_assert(offsetof(OPX_IMAGE_S, u32Width) == 60, "OPX_IMAGE_S width");
static_assert(offsetof(OPX_IMAGE_S, enType) == 68, "OPX_IMAGE_S type");
static_assert(sizeof(OPX_CCBLOB_S) == 3052, "OPX_CCBLOB_S size");
static_assert(sizeof(OPX_GMM2_CTRL_S) == 28, "OPX_GMM2_CTRL_S size");
static_assert(offsetof(OPX_GMM2_CTRL_S, au8Param) == 26, "OPX_GMM2_CTRL_S bytes");
static_assert(sizeof(ST_IVS_RECT) == 8, "ST_IVS_RECT size");

namespace {

constexpr int32_t kRszMaxSize = 16384;
// The DMA limits apply to width and stride as they stand in the image, before copy_unit scales
// them to bytes; the two width bounds serve for the stride as well.
constexpr uint32_t kDmaMinWidth = 32;
constexpr uint32_t kDmaMaxWidth = 1920;
constexpr uint32_t kDmaMaxHeight = 1080;
constexpr uint32_t kCscModePicture = 2;
constexpr uint32_t kCscModeBack = 10;

// All-zero rectangles mean offset 0 and, through whole(), the full image size. There is one entry
// per possible task because QV_RSZ_SetScaleTask indexes the ROI arrays with the pair number.
const ST_IVS_RECT kWholeImage[QV_RSZ_MAX_TASK] = {};

// Going through uintptr_t makes the widening unsigned, so on a 32-bit build a high address is not
// sign-extended into the upper half of the 64-bit field.
uint64_t virt_addr(const void *p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// The shared wait of every operator: blocking queries, pausing while busy.
uint32_t QV_OPX_QueryKera(KE_OPX_HANDLE handle, uint32_t *finish, uint32_t block)
{
    // The first query counts as one of the QV_OPX_QUERY_TIMES tries. If the engine stays busy, 11
    // pauses of 100 us follow, about 1.1 ms of requested sleep, and then the busy code itself is
    // returned.
    uint32_t ret = static_cast<uint32_t>(KE_MPI_OPX_Query(handle, finish, block));
    // Only the busy code is retried; any other result, success or failure, ends the loop at once.
    for (uint32_t n = 1; ret == QV_OPX_BUSY && n < QV_OPX_QUERY_TIMES; ++n) {
        QV_COM_ThreadUsleep(QV_OPX_QUERY_PAUSE_US);
        ret = static_cast<uint32_t>(KE_MPI_OPX_Query(handle, finish, block));
    }
    if (ret != 0)
        QV_LOGE("QV_OPX_Query_Block 0x%x error", ret);
    return ret;
}

// Blocks on a task that was just submitted. The finish flag is dropped, so callers learn the
// outcome from the return code alone.
uint32_t wait_task(KE_OPX_HANDLE handle)
{
    uint32_t finish = 0;
    return QV_OPX_QueryKera(handle, &finish, 1);
}

// Bytes per pixel step and rows of the first-plane copy of an image type.
struct CopyUnit {
    uint32_t scale; // stride and width multiplier
    uint32_t rows;
};

// Lets one rectangular byte copy cover a whole image. Multi-plane types become extra rows, which
// needs the planes to follow each other in memory at the same stride; wide pixels become a longer
// row. A 640 x 480 RGB_PACKED image gives scale 3, so 1920 bytes by 480 rows, while RGB_PLANAR
// gives 640 bytes by 1440 rows.
CopyUnit copy_unit(uint32_t type, uint32_t h)
{
    switch (type) {
    case OPX_IMG_YUV420SP:
        // The luma rows plus half as many chroma rows: 1080 becomes 1620. Multiplying before
        // dividing keeps the half for even heights.
        return {1, h * 3 / 2};
    case OPX_IMG_YUV422SP:
    case OPX_IMG_2CH_PLANAR:
        return {1, h * 2};
    case OPX_IMG_2CH_PACKED:
    case OPX_IMG_S16:
    case OPX_IMG_U16:
        return {2, h};
    case OPX_IMG_RGB_PACKED:
        return {3, h};
    case OPX_IMG_RGB_PLANAR:
        return {1, h * 3};
    case OPX_IMG_S32:
    case OPX_IMG_U32:
        return {4, h};
    case OPX_IMG_S64:
    case OPX_IMG_U64:
        return {8, h};
    // Types not listed are copied as one byte per pixel and a single plane.
    default:
        return {1, h};
    }
}

// Submits one copy and waits for it, so on return 0 the caller may use the destination. The
// control block is cleared first because the engine reads it whole.
uint32_t dma_copy(const OPX_DATA_S &src, const OPX_DATA_S &dst)
{
    OPX_DMA_CTRL_S ctrl;
    memset(&ctrl, 0, sizeof ctrl); // plain copy
    KE_OPX_HANDLE handle = 0;
    uint32_t ret = static_cast<uint32_t>(KE_MPI_OPX_DMA(&handle, &src, &dst, &ctrl, 1));
    if (ret != 0) {
        QV_LOGE("KE_MPI_OPX_DMA 0x%x error", ret);
        return ret;
    }
    return wait_task(handle);
}

// Copies the first plane of src into dst as the source type lays it out; the
// destination keeps its own stride.
uint32_t QV_OPX_DmaKera(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst)
{
    // The source type alone decides the layout. The destination's type is not read, so both images
    // must hold the same kind of data.
    CopyUnit unit = copy_unit(src->enType, src->u32Height);
    OPX_DATA_S s;
    OPX_DATA_S d;
    memset(&s, 0, sizeof s);
    memset(&d, 0, sizeof d);
    s.u64PhyAddr = src->au64PhyAddr[0];
    s.u64VirAddr = src->au64VirAddr[0];
    s.u32Stride = src->au32Stride[0] * unit.scale;
    s.u32Width = src->u32Width * unit.scale;
    s.u32Height = unit.rows;
    d.u64PhyAddr = dst->au64PhyAddr[0];
    d.u64VirAddr = dst->au64VirAddr[0];
    // The destination stride is scaled by the source's factor too, since strides in OPX_IMAGE_S
    // count pixels while the copy counts bytes.
    d.u32Stride = dst->au32Stride[0] * unit.scale;
    // Width and rows come from the source, so the destination memory must have room for the
    // source's full size.
    d.u32Width = s.u32Width;
    d.u32Height = s.u32Height;
    return dma_copy(s, d);
}

// Checks one side of a copy; the side name goes into the log so that the failing image can be told
// apart. The bounds are inclusive: a width of 32 or 1920 passes, 31 or 1921 does not.
bool dma_size_ok(const OPX_IMAGE_S *img, const char *side)
{
    if (img->u32Width < kDmaMinWidth || img->u32Width > kDmaMaxWidth) {
        QV_LOGE("%s iWidth %d", side, static_cast<int32_t>(img->u32Width));
        return false;
    }
    if (img->u32Height < 1 || img->u32Height > kDmaMaxHeight) {
        QV_LOGE("%s iHeight %d", side, static_cast<int32_t>(img->u32Height));
        return false;
    }
    if (img->au32Stride[0] < kDmaMinWidth || img->au32Stride[0] > kDmaMaxWidth) {
        QV_LOGE("%s iWidthStep %d", side, static_cast<int32_t>(img->au32Stride[0]));
        return false;
    }
    return true;
}

// Submits the task and returns the submit error without waiting, because a failed submit leaves no
// task to query. The other operator wrappers follow the same pattern.
uint32_t QV_OPX_ErodeKera(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst, const OPX_MORPH_CTRL_S *ctrl)
{
    KE_OPX_HANDLE handle = 0;
    uint32_t ret = static_cast<uint32_t>(KE_MPI_OPX_Erode(&handle, src, dst, ctrl, 1));
    if (ret != 0) {
        QV_LOGE("KE_MPI_OPX_Erode error");
        return ret;
    }
    return wait_task(handle);
}

uint32_t QV_OPX_DilateKera(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst, const OPX_MORPH_CTRL_S *ctrl)
{
    KE_OPX_HANDLE handle = 0;
    uint32_t ret = static_cast<uint32_t>(KE_MPI_OPX_Dilate(&handle, src, dst, ctrl, 1));
    if (ret != 0) {
        QV_LOGE("KE_MPI_OPX_Dilate error");
        return ret;
    }
    return wait_task(handle);
}

// The result goes to plain media memory rather than to an image; it is complete only after the
// wait has returned 0.
uint32_t QV_OPX_CCLKera(const OPX_IMAGE_S *src, const OPX_MEM_INFO_S *blob, const OPX_CCL_CTRL_S *ctrl)
{
    KE_OPX_HANDLE handle = 0;
    uint32_t ret = static_cast<uint32_t>(KE_MPI_OPX_CCL(&handle, src, blob, ctrl, 1));
    if (ret != 0) {
        QV_LOGE("KE_MPI_OPX_CCL error. 0x%x", ret);
        return ret;
    }
    return wait_task(handle);
}

uint32_t QV_OPX_CscKera(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst, const OPX_CSC_CTRL_S *ctrl)
{
    KE_OPX_HANDLE handle = 0;
    uint32_t ret = static_cast<uint32_t>(KE_MPI_OPX_CSC(&handle, src, dst, ctrl, 1));
    if (ret != 0) {
        QV_LOGE("KE_MPI_OPX_CSC 0x%x error", ret);
        return ret;
    }
    return wait_task(handle);
}

// Takes untyped pointers so that the OPX image calls and the ST_DL_IMAGE scaling calls can share
// it. For arrays it looks at the array pointer only, not at the elements.
bool images_present(const void *src, const void *dst)
{
    if (src == nullptr) {
        QV_LOGE("pstSrcImg is null");
        return false;
    }
    if (dst == nullptr) {
        QV_LOGE("pstDstImg is null");
        return false;
    }
    return true;
}

// Turns a ROI size into a real one: 0 becomes the full image size, and other values pass
// unchanged. Negative sizes are refused earlier by roi_fits.
int32_t whole(int16_t v, int32_t full)
{
    return v == 0 ? full : v;
}

// A ROI lies inside its image; a width or height of 0 stands for the image's,
// so an offset with a size of 0 does not fit.
bool roi_fits(const ST_IVS_RECT &r, const ST_DL_IMAGE &img)
{
    // Negative values go first, so that the sums below cannot hide a negative offset behind a
    // small size.
    if (r.x < 0 || r.y < 0 || r.w < 0 || r.h < 0)
        return false;
    // The sums are made in int32_t, so two int16_t values cannot overflow. In a 1920-wide image x
    // = 100 with w = 1820 fits exactly, while x = 100 with w = 0 gives 2020 and fails.
    return r.x + whole(r.w, img.iWidth) <= img.iWidth && r.y + whole(r.h, img.iHeight) <= img.iHeight;
}

// Decides whether a pair may become a task. The type is checked on the source only; heights and
// strides are checked on both sides, as fill_frame derives plane offsets from them.
bool QV_RSZ_CheckImageParams(const ST_DL_IMAGE &src, const ST_DL_IMAGE &dst)
{
    if (src.eType != QV_IMAGE_TYPE_YUV420SP) {
        QV_LOGE("QV_RSZ_CheckImageParams: eType %d error", src.eType);
        return false;
    }
    // OR-ing the four values keeps the lowest bit set if any of them is odd, so one test covers
    // all. Even heights are needed because the chroma plane has half as many rows.
    if (((dst.iHeight | src.iHeight | dst.iWidthStep | src.iWidthStep) & 1) != 0) {
        QV_LOGE("QV_RSZ_CheckImageParams:params input align 2 error iHeight: dst=%d, src=%d , width: dst=%d, src=%d",
                dst.iHeight, src.iHeight, dst.iWidthStep, src.iWidthStep);
        return false;
    }
    if (dst.iHeight > kRszMaxSize || src.iHeight > kRszMaxSize || dst.iWidthStep > kRszMaxSize ||
        src.iWidthStep > kRszMaxSize) {
        QV_LOGE("QV_RSZ_CheckImageParams:params input must not max than limit: heigth:%d, wditch:%d: dst=%d, "
                "src=%d , width: dst=%d, src=%d ",
                kRszMaxSize, kRszMaxSize, dst.iHeight, src.iHeight, dst.iWidthStep, src.iWidthStep);
        return false;
    }
    // The lower bounds also shut out zero and negative values, which the unsigned casts in
    // fill_frame would turn into huge ones. A destination may be as low as 12 rows, a source needs
    // 32.
    if (src.iWidthStep < 32 || src.iHeight < 32 || dst.iWidthStep < 32 || dst.iHeight < 12) {
        QV_LOGE("QV_RSZ_CheckImageParams:params input max than limit: heigth: dst=%d, src=%d , width: dst=%d, src=%d ",
                dst.iHeight, src.iHeight, dst.iWidthStep, src.iWidthStep);
        return false;
    }
    return true;
}

// The frame of one side of a task: the ROI's luma and chroma addresses. The
// chroma row is y / 2 and the chroma pair starts at the even column at or left
// of x.
void fill_frame(KE_RSZ_FRAME_S &f, const ST_DL_IMAGE &img, const ST_IVS_RECT &roi)
{
    // Clearing first leaves the pool fields at 0; QV_RSZ_SetScaleTask fills them for the input
    // frame only.
    memset(&f, 0, sizeof f);
    f.u32Width = static_cast<uint32_t>(whole(roi.w, img.iWidth));
    f.u32Height = static_cast<uint32_t>(whole(roi.h, img.iHeight));
    f.u32Field = KE_VIDEO_FIELD_FRAME;
    f.u32PixelFormat = KE_PIXEL_FORMAT_YUV420SP;
    // Offsets are computed in 64 bits so they add to the physical address without wrapping.
    const uint64_t stride = static_cast<uint32_t>(img.iWidthStep);
    const uint64_t x = static_cast<uint16_t>(roi.x);
    const uint64_t y = static_cast<uint16_t>(roi.y);
    const uint64_t lumaOff = stride * y + x;
    // With stride 640, image height 480 and a ROI at x = 101, y = 51, luma starts at 640 * 51 +
    // 101 = 32741. Chroma starts at 640 * 480 + 640 * 25 + 100 = 323300. The plane base uses the
    // full image height, not the ROI's.
    const uint64_t chromaOff = stride * static_cast<uint32_t>(img.iHeight) + stride * (y / 2) + (x & ~1ull);
    const uint64_t virt = virt_addr(img.pucImageData);
    for (int i = 0; i < 3; ++i)
        f.au32Stride[i] = static_cast<uint32_t>(stride);
    f.au64PhyAddr[0] = img.u64PhyAddr + lumaOff;
    f.au64VirAddr[0] = virt + lumaOff;
    // Chroma is interleaved in one plane, so the second and third entries get the same address.
    for (int i = 1; i < 3; ++i) {
        f.au64PhyAddr[i] = img.u64PhyAddr + chromaOff;
        f.au64VirAddr[i] = virt + chromaOff;
    }
}

} // namespace

// Public form of the shared wait, needed after QV_OPX_GMM2. The null check comes first because the
// query writes its flag through the pointer.
uint32_t QV_OPX_Query(KE_OPX_HANDLE handle, uint32_t *finish, uint32_t block)
{
    if (finish == nullptr) {
        QV_LOGE("pbFinish is null");
        return QV_ERR_NULL_PTR;
    }
    return QV_OPX_QueryKera(handle, finish, block);
}

uint32_t QV_OPX_Dma(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst)
{
    if (!images_present(src, dst))
        return QV_ERR_NULL_PTR;
    // Both sides are checked before anything is submitted, so a refused copy leaves the
    // destination untouched.
    if (!dma_size_ok(src, "src") || !dma_size_ok(dst, "dst"))
        return QV_ERR_OUT_OF_RANGE;
    return QV_OPX_DmaKera(src, dst);
}

// Works on the caller's frame records directly, without the DMA range checks. Each side passes its
// own width and height, unlike QV_OPX_DmaKera, which gives the source's size to both.
uint32_t QV_OPX_DmaYuv(const ST_DL_IMAGE *src, const ST_DL_IMAGE *dst)
{
    if (!images_present(src, dst))
        return QV_ERR_NULL_PTR;
    OPX_DATA_S s;
    OPX_DATA_S d;
    memset(&s, 0, sizeof s);
    memset(&d, 0, sizeof d);
    s.u64PhyAddr = src->u64PhyAddr;
    s.u64VirAddr = virt_addr(src->pucImageData);
    s.u32Stride = static_cast<uint32_t>(src->iWidthStep);
    s.u32Width = static_cast<uint32_t>(src->iWidth);
    // One copy covers luma and chroma, so the chroma rows must follow directly after iHeight luma
    // rows.
    s.u32Height = static_cast<uint32_t>(src->iHeight) * 3 / 2;
    d.u64PhyAddr = dst->u64PhyAddr;
    d.u64VirAddr = virt_addr(dst->pucImageData);
    d.u32Stride = static_cast<uint32_t>(dst->iWidthStep);
    d.u32Width = static_cast<uint32_t>(dst->iWidth);
    d.u32Height = static_cast<uint32_t>(dst->iHeight) * 3 / 2;
    return dma_copy(s, d);
}

uint32_t QV_OPX_GetMorp(uint32_t kind, OPX_MORPH_CTRL_S *ctrl)
{
    static const uint8_t kDiamond[25] = {0,   0,   255, 0,   0,   0,   255, 255, 255, 0,   255, 255, 255,
                                         255, 255, 0,   255, 255, 255, 0,   0,   0,   255, 0,   0};
    static const uint8_t kDisc[25] = {0,   255, 255, 255, 0,   255, 255, 255, 255, 255, 255, 255, 255,
                                      255, 255, 255, 255, 255, 255, 255, 0,   255, 255, 255, 0};
    static const uint8_t kCross[25] = {0, 0,   0, 0, 0, 0,   0,   255, 0,   0, 0, 255, 255,
                                       255, 0, 0, 0, 255, 0, 0, 0, 0,   0, 0, 0};
    if (ctrl == nullptr) {
        QV_LOGE("pstCtrl is null");
        return QV_ERR_NULL_PTR;
    }
    // A kind that is neither DIAMOND nor DISC falls back to the cross, so an unknown value is not
    // an error.
    const uint8_t *mask = kind == QV_OPX_MORP_DIAMOND ? kDiamond : kind == QV_OPX_MORP_DISC ? kDisc : kCross;
    memcpy(ctrl->au8Mask, mask, sizeof ctrl->au8Mask);
    return 0;
}

uint32_t QV_OPX_Erode(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst, uint32_t kind)
{
    if (!images_present(src, dst))
        return QV_ERR_NULL_PTR;
    OPX_MORPH_CTRL_S ctrl;
    // The result can be ignored: a null control block is the only failure, and this one is a
    // local.
    QV_OPX_GetMorp(kind, &ctrl);
    return QV_OPX_ErodeKera(src, dst, &ctrl);
}

uint32_t QV_OPX_Dilate(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst, uint32_t kind)
{
    if (!images_present(src, dst))
        return QV_ERR_NULL_PTR;
    OPX_MORPH_CTRL_S ctrl;
    QV_OPX_GetMorp(kind, &ctrl);
    return QV_OPX_DilateKera(src, dst, &ctrl);
}

// The handle belongs to the caller and is meaningful only when 0 is returned. Until a query
// reports the end, the result images and the model are still being worked on.
uint32_t QV_OPX_GMM2(KE_OPX_HANDLE *handle, const OPX_IMAGE_S *src, const OPX_IMAGE_S *factor,
                     const OPX_IMAGE_S *fg, const OPX_IMAGE_S *bg, const OPX_IMAGE_S *matchInfo,
                     const OPX_MEM_INFO_S *model, const OPX_GMM2_CTRL_S *ctrl)
{
    uint32_t ret =
        static_cast<uint32_t>(KE_MPI_OPX_GMM2(handle, src, factor, fg, bg, matchInfo, model, ctrl, 1));
    if (ret != 0)
        QV_LOGE("KE_MPI_OPX_GMM2 0x%x error", ret);
    return ret;
}

uint32_t QV_OPX_CCL(const OPX_IMAGE_S *src, const OPX_MEM_INFO_S *blob, const OPX_CCL_CTRL_S *ctrl)
{
    return QV_OPX_CCLKera(src, blob, ctrl);
}

uint32_t QV_OPX_Csc(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst, uint32_t modeFlag)
{
    if (!images_present(src, dst))
        return QV_ERR_NULL_PTR;
    OPX_CSC_CTRL_S ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    // Only the exact flag 1 selects the other mode; every other value, not just 0, converts with
    // kCscModePicture.
    ctrl.enMode = modeFlag == 1 ? kCscModeBack : kCscModePicture;
    return QV_OPX_CscKera(src, dst, &ctrl);
}

// All pairs are checked before any task is built, so one bad ROI refuses the whole call. Exactly
// 64 pairs are refused here, although QV_RSZ_Resize accepts them; 0 pairs pass.
uint32_t QV_RSZ_CheckRoiParam(const ST_DL_IMAGE *src, const ST_IVS_RECT *srcRoi, const ST_DL_IMAGE *dst,
                              const ST_IVS_RECT *dstRoi, int32_t num)
{
    if (num < 0 || num >= QV_RSZ_MAX_TASK) {
        QV_LOGE("iNum: %d max limit resize cnt %d", num, QV_RSZ_MAX_TASK);
        return QV_ERR_ROI_CHECK;
    }
    for (int32_t i = 0; i < num; ++i) {
        const ST_IVS_RECT &in = srcRoi[i];
        const ST_IVS_RECT &out = dstRoi[i];
        if (roi_fits(in, src[i]) && roi_fits(out, dst[i]))
            continue;
        QV_LOGE("iNum: %d [%d] IN:[%dx%d %dx%d] [%dx%d] OUT:[%dx%d %dx%d] [%dx%d]", num, i, in.x, in.y, in.w, in.h,
                src[i].iWidth, src[i].iHeight, out.x, out.y, out.w, out.h, dst[i].iWidth, dst[i].iHeight);
        return QV_ERR_ROI_CHECK;
    }
    return 0;
}

// Relies on ROIs already checked by QV_RSZ_CheckRoiParam or on kWholeImage, and on room for num
// entries in tasks. A skipped pair does not change the return value; a *taskNum below num is the
// sign of it.
uint32_t QV_RSZ_SetScaleTask(const ST_DL_IMAGE *src, const ST_IVS_RECT *srcRoi, const ST_DL_IMAGE *dst,
                             const ST_IVS_RECT *dstRoi, int32_t num, KE_RSZ_TASK_S *tasks, int32_t *taskNum)
{
    int32_t n = 0;
    uint64_t poolPhys = 0;
    uint32_t poolId = 0;
    // A separate flag is needed because poolPhys starts at 0 and could not tell "nothing looked up
    // yet" from a source at address 0.
    bool havePool = false;
    for (int32_t i = 0; i < num; ++i) {
        if (!QV_RSZ_CheckImageParams(src[i], dst[i]))
            continue;
        // The pool lookup is repeated only when the source address changes from the last accepted
        // pair. Many ROIs cut from one picture thus cost a single lookup.
        if (!havePool || src[i].u64PhyAddr != poolPhys) {
            uint32_t vb = KE_MPI_VB_PhysAddr2Handle(src[i].u64PhyAddr);
            poolId = static_cast<uint32_t>(KE_MPI_VB_Handle2PoolId(vb));
            poolPhys = src[i].u64PhyAddr;
            havePool = true;
        }
        // The output index moves only for accepted pairs, so tasks stay dense: if pair 1 of 0..2
        // is skipped, pair 2 lands in tasks[1].
        KE_RSZ_TASK_S &t = tasks[n++];
        fill_frame(t.stInFrame, src[i], srcRoi[i]);
        t.stInFrame.u32PoolId = poolId;
        t.stInFrame.u32PoolValid = 1;
        fill_frame(t.stOutFrame, dst[i], dstRoi[i]);
    }
    *taskNum = n;
    return 0;
}

// Runs the tasks as one job. A count of 0 still begins and ends a job.
uint32_t QV_RSZ_Scale(const KE_RSZ_TASK_S *tasks, int32_t taskNum)
{
    KE_RSZ_JOB job = 0;
    uint32_t ret = static_cast<uint32_t>(KE_MPI_RSZ_BeginJob(&job));
    if (ret != 0) {
        QV_LOGE("KE_MPI_RSZ_BeginJob. 0x%x", ret);
        return ret;
    }
    for (int32_t i = 0; i < taskNum; ++i) {
        ret = static_cast<uint32_t>(KE_MPI_RSZ_AddScaleTask(job, &tasks[i], KE_RSZ_COEF_NORMAL));
        if (ret != 0) {
            const KE_RSZ_FRAME_S &in = tasks[i].stInFrame;
            const KE_RSZ_FRAME_S &out = tasks[i].stOutFrame;
            QV_LOGE("KE_MPI_RSZ_AddScaleTask. 0x%x src:%dx%d stride:%d dst:%dx%d stride:%d", ret,
                    static_cast<int32_t>(in.u32Width), static_cast<int32_t>(in.u32Height),
                    static_cast<int32_t>(in.au32Stride[0]), static_cast<int32_t>(out.u32Width),
                    static_cast<int32_t>(out.u32Height), static_cast<int32_t>(out.au32Stride[0]));
            // A begun job has to be either ended or cancelled, so each failure after BeginJob
            // cancels it. The cancel result is ignored to keep the first error for the caller.
            KE_MPI_RSZ_CancelJob(job);
            return ret;
        }
    }
    ret = static_cast<uint32_t>(KE_MPI_RSZ_EndJob(job));
    if (ret != 0) {
        QV_LOGE("KE_MPI_RSZ_EndJob. 0x%x", ret);
        KE_MPI_RSZ_CancelJob(job);
        return ret;
    }
    return 0;
}

uint32_t QV_RSZ_Roi2RoiResize(const ST_DL_IMAGE *src, const ST_IVS_RECT *srcRoi, const ST_DL_IMAGE *dst,
                              const ST_IVS_RECT *dstRoi, int32_t num)
{
    if (!images_present(src, dst))
        return QV_ERR_NULL_PTR;
    if (srcRoi == nullptr || dstRoi == nullptr) {
        QV_LOGE("pstRoi is null");
        return QV_ERR_NULL_PTR;
    }
    // This must follow the null checks, since it reads the arrays. Its code is replaced by the
    // same ROI error.
    if (QV_RSZ_CheckRoiParam(src, srcRoi, dst, dstRoi, num) != 0) {
        QV_LOGE("QV_RSZ_CheckRoiParam error");
        return QV_ERR_ROI_CHECK;
    }
    KE_RSZ_TASK_S tasks[QV_RSZ_MAX_TASK];
    int32_t n = 0;
    // Only the first n entries of the local array get filled, and QV_RSZ_Scale reads no further.
    QV_RSZ_SetScaleTask(src, srcRoi, dst, dstRoi, num, tasks, &n);
    return QV_RSZ_Scale(tasks, n);
}

uint32_t QV_RSZ_RoiResize(const ST_DL_IMAGE *src, const ST_IVS_RECT *srcRoi, const ST_DL_IMAGE *dst, int32_t num)
{
    // Using kWholeImage for the destination makes each ROI fill its whole target picture.
    return QV_RSZ_Roi2RoiResize(src, srcRoi, dst, kWholeImage, num);
}

uint32_t QV_RSZ_Resize(const ST_DL_IMAGE *src, const ST_DL_IMAGE *dst, int32_t num)
{
    if (!images_present(src, dst))
        return QV_ERR_NULL_PTR;
    // One job holds at most QV_RSZ_MAX_TASK tasks.
    if (num < 0 || num > QV_RSZ_MAX_TASK) {
        QV_LOGE("iNum: %d max limit resize cnt %d", num, QV_RSZ_MAX_TASK);
        return QV_ERR_ROI_CHECK;
    }
    KE_RSZ_TASK_S tasks[QV_RSZ_MAX_TASK];
    int32_t n = 0;
    // The whole-image table stands in for both ROI arrays, so the ROI check is not needed; its 64
    // entries match the highest num allowed above.
    QV_RSZ_SetScaleTask(src, kWholeImage, dst, kWholeImage, num, tasks, &n);
    return QV_RSZ_Scale(tasks, n);
}
