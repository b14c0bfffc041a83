// Image-operator engine: the DMA, the perspective transform and the YUV to
// BGR colour conversion compute; the other operators are not run yet.
// Every task finishes at its submission; the query reports it.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine.h"
#include "ke_mpi_opx.h"
#include "persp.h"
#include "plat_test.h"

namespace {

// The initialisers are positional, so they must keep the field order of AddrCodes; the address
// checks then report failures with this engine's own codes.
constexpr plat::AddrCodes kAddrCodes = {KE_ERR_OPX_ADDR_ZERO, KE_ERR_OPX_ADDR_UNKNOWN, KE_ERR_OPX_ADDR_RANGE};

// The lock guards every field but cpuNs, which is atomic so that it can be read without it. The
// operators keep the lock while they compute, so tasks run one at a time and a handle exists only
// once its work is done.
struct Opx {
    std::mutex lock;
    KE_OPX_HANDLE next = 1; // handles below next have been issued
    // Set when next restarts at 1. It is not cleared again, as from then on every positive handle
    // has been issued.
    bool wrapped = false;
    plat::NthFault fault[PLAT_OPX_OP_NUM];
    // Number of coming queries on issued handles that still answer busy.
    uint32_t busy = 0;
    uint32_t calls[PLAT_OPX_OP_NUM] = {};
    std::atomic<uint64_t> cpuNs[PLAT_OPX_OP_NUM] = {}; // thread CPU time of the computing part
};

Opx &opx()
{
    static Opx *o = new Opx; // lives as long as the process
    return *o;
}

// Clears the faults, the busy count, the call counts and the times, but leaves next and wrapped
// alone, so handles issued before a reset still pass the query.
void reset_knobs()
{
    Opx &o = opx();
    std::lock_guard<std::mutex> g(o.lock);
    for (plat::NthFault &f : o.fault)
        f.set(0, 0);
    o.busy = 0;
    for (uint32_t &c : o.calls)
        c = 0;
    for (std::atomic<uint64_t> &t : o.cpuNs)
        t.store(0);
}

const plat::ResetHook kResetHook(reset_knobs);

// Counts the call and applies an injected fault; 0 lets the call go on.
uint32_t enter(Opx &o, PLAT_OPX_OP_E op)
{
    // Counted ahead of the fault and of the argument checks, so rejected calls show up in the
    // count too. The caller holds the lock.
    ++o.calls[op];
    uint32_t code = 0;
    // A fault armed with code 0 is used up without effect, since 0 means the call goes on.
    return o.fault[op].take(&code) ? code : 0;
}

// Handles run from 1 to INT32_MAX and then start again at 1, so 0 and negative values are never
// given out. The caller holds the lock.
KE_OPX_HANDLE issue(Opx &o)
{
    KE_OPX_HANDLE h = o.next;
    // Tested before the increment, so next never passes INT32_MAX.
    if (o.next == INT32_MAX) {
        o.next = 1;
        o.wrapped = true;
    } else {
        ++o.next;
    }
    return h;
}

bool issued(const Opx &o, KE_OPX_HANDLE h)
{
    // With next at 4 and no wrap so far, 1 to 3 pass and 4 does not.
    return h > 0 && (o.wrapped || h < o.next);
}

// An operator the engine does not run yet: its arguments are checked for
// presence only.
int32_t not_supported(PLAT_OPX_OP_E op, bool argsPresent)
{
    Opx &o = opx();
    std::lock_guard<std::mutex> g(o.lock);
    // An armed fault wins over the argument check, so its code comes back even when pointers are
    // null.
    if (uint32_t code = enter(o, op))
        return static_cast<int32_t>(code);
    if (!argsPresent)
        return static_cast<int32_t>(KE_ERR_OPX_NULL_PTR);
    return static_cast<int32_t>(KE_ERR_OPX_NOT_SUPPORT);
}

// Checks a YUV420SP image and maps its two planes.
uint32_t map_yuv(const OPX_IMAGE_S &img, plat::YuvView *out)
{
    const uint32_t w = img.u32Width, h = img.u32Height;
    // Odd sizes round up: a 5 x 3 image has 3 x 2 chroma pairs, so its chroma stride must be at
    // least 6 bytes.
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (w == 0 || h == 0 || img.au32Stride[0] < w || img.au32Stride[1] < 2 * cw)
        return KE_ERR_OPX_ILLEGAL_PARAM;
    uint8_t *luma = nullptr;
    uint8_t *chroma = nullptr;
    // The last row counts without its stride padding: 3 rows of 5 bytes at stride 8 need 21 bytes
    // of the block, not 24.
    uint32_t ret =
        plat::resolve_bytes(img.au64PhyAddr[0], plat::rect_bytes(img.au32Stride[0], w, h), kAddrCodes, &luma);
    // Looked up only if the luma plane resolved, so the luma code is the one reported when both
    // addresses are bad. The output view is written only after both succeed.
    if (ret == 0)
        ret = plat::resolve_bytes(img.au64PhyAddr[1], plat::rect_bytes(img.au32Stride[1], 2ull * cw, ch), kAddrCodes,
                                  &chroma);
    if (ret != 0)
        return ret;
    *out = plat::YuvView{luma, chroma, img.au32Stride[0], img.au32Stride[1], w, h};
    return 0;
}

// Full-range BT.601 coefficients in 16.16 fixed point.
constexpr int32_t kCscRv = 91881;  // 1.402
constexpr int32_t kCscGu = 22554;  // 0.344136
constexpr int32_t kCscGv = 46802;  // 0.714136
// 1.772 * 65536 is 116129.8. A chroma offset lies between -128 and 127, so the product stays below
// 15 million in size and fits int32_t.
constexpr int32_t kCscBu = 116130; // 1.772

uint8_t clamp_u8(int32_t v)
{
    // The sums can leave the byte range, and a plain cast would wrap: luma 255 with v = 127 gives
    // red 255 + 178 = 433, stored as 255.
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Rounds a 16.16 product to the nearest integer, halves upwards.
int32_t round_q16(int32_t v)
{
    // Relies on the shift of a negative value rounding down: -1.5 is -98304, plus 32768 is -65536,
    // which gives -1.
    return (v + 32768) >> 16;
}

// Checks an RGB_PLANAR image of w x h and maps its three planes.
uint32_t map_planar(const OPX_IMAGE_S &img, uint32_t w, uint32_t h, uint8_t *planes[3])
{
    // The conversion does not scale, so the destination must have exactly the source's size.
    if (img.u32Width != w || img.u32Height != h)
        return KE_ERR_OPX_ILLEGAL_PARAM;
    // All strides are checked before the first lookup, so a bad stride is reported ahead of a bad
    // address.
    for (int p = 0; p < 3; ++p) {
        if (img.au32Stride[p] < w)
            return KE_ERR_OPX_ILLEGAL_PARAM;
    }
    for (int p = 0; p < 3; ++p) {
        uint32_t ret = plat::resolve_bytes(img.au64PhyAddr[p], plat::rect_bytes(img.au32Stride[p], w, h),
                                           kAddrCodes, &planes[p]);
        if (ret != 0)
            return ret;
    }
    return 0;
}

void yuv_to_bgr(const plat::YuvView &src, uint8_t *const planes[3], const uint32_t strides[3])
{
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t *luma = src.luma + static_cast<size_t>(y) * src.lumaStride;
        // Two luma rows share one chroma row; the chroma is repeated, not interpolated.
        const uint8_t *chroma = src.chroma + static_cast<size_t>(y / 2) * src.chromaStride;
        uint8_t *b = planes[0] + static_cast<size_t>(y) * strides[0];
        uint8_t *g = planes[1] + static_cast<size_t>(y) * strides[1];
        uint8_t *r = planes[2] + static_cast<size_t>(y) * strides[2];
        for (uint32_t x = 0; x < src.width; ++x) {
            const int32_t yy = luma[x];
            // Clearing the low bit of x gives the byte offset of the pair: columns 4 and 5 both
            // read u at byte 4 and v at byte 5.
            const int32_t u = chroma[x & ~1u] - 128;
            const int32_t v = chroma[(x & ~1u) + 1] - 128;
            // For yy = 100, u = 50, v = 0 the offsets round to 89, -17 and 0, giving b = 189, g =
            // 83, r = 100.
            b[x] = clamp_u8(yy + round_q16(kCscBu * u));
            // Both products are summed before the single rounding, which avoids adding two
            // rounding errors.
            g[x] = clamp_u8(yy + round_q16(-kCscGu * u - kCscGv * v));
            r[x] = clamp_u8(yy + round_q16(kCscRv * v));
        }
    }
}

} // namespace

extern "C" {

int32_t KE_MPI_OPX_DMA(KE_OPX_HANDLE *phHandle, const OPX_DATA_S *pstSrc, const OPX_DATA_S *pstDst,
                       const OPX_DMA_CTRL_S *pstCtrl, uint32_t bInstant)
{
    (void)bInstant;
    Opx &o = opx();
    std::lock_guard<std::mutex> g(o.lock);
    if (uint32_t code = enter(o, PLAT_OPX_DMA))
        return static_cast<int32_t>(code);
    if (phHandle == nullptr || pstSrc == nullptr || pstDst == nullptr || pstCtrl == nullptr)
        return static_cast<int32_t>(KE_ERR_OPX_NULL_PTR);
    if (pstCtrl->enMode != OPX_DMA_MODE_COPY)
        return static_cast<int32_t>(KE_ERR_OPX_NOT_SUPPORT);
    const OPX_DATA_S &s = *pstSrc;
    const OPX_DATA_S &d = *pstDst;
    // The destination may be larger than the source; only the source's width and height are
    // copied, and the rest of it keeps its content.
    if (s.u32Width == 0 || s.u32Height == 0 || s.u32Stride < s.u32Width || d.u32Stride < d.u32Width ||
        d.u32Width < s.u32Width || d.u32Height < s.u32Height)
        return static_cast<int32_t>(KE_ERR_OPX_ILLEGAL_PARAM);
    uint8_t *src = nullptr;
    uint8_t *dst = nullptr;
    uint32_t ret =
        plat::resolve_bytes(s.u64PhyAddr, plat::rect_bytes(s.u32Stride, s.u32Width, s.u32Height), kAddrCodes, &src);
    // Only the bytes that will be written have to lie in the block, hence the source's size at the
    // destination's stride.
    if (ret == 0)
        ret = plat::resolve_bytes(d.u64PhyAddr, plat::rect_bytes(d.u32Stride, s.u32Width, s.u32Height), kAddrCodes,
                                  &dst);
    if (ret != 0)
        return static_cast<int32_t>(ret);
    {
        // The inner scope ends the span right after the copy, so checks and handle issue are not
        // timed.
        plat::CpuSpan span(o.cpuNs[PLAT_OPX_DMA]);
        for (uint32_t row = 0; row < s.u32Height; ++row)
            memmove(dst + static_cast<size_t>(row) * d.u32Stride,
                    src + static_cast<size_t>(row) * s.u32Stride, s.u32Width);
    }
    *phHandle = issue(o);
    return KE_SUCCESS;
}

int32_t KE_MPI_OPX_Erode(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_IMAGE_S *pstDst,
                         const OPX_MORPH_CTRL_S *pstCtrl, uint32_t bInstant)
{
    (void)bInstant;
    // The pointers are only tested for null here; none is dereferenced.
    return not_supported(PLAT_OPX_ERODE, phHandle && pstSrc && pstDst && pstCtrl);
}

int32_t KE_MPI_OPX_Dilate(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_IMAGE_S *pstDst,
                          const OPX_MORPH_CTRL_S *pstCtrl, uint32_t bInstant)
{
    (void)bInstant;
    return not_supported(PLAT_OPX_DILATE, phHandle && pstSrc && pstDst && pstCtrl);
}

int32_t KE_MPI_OPX_CSC(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_IMAGE_S *pstDst,
                       const OPX_CSC_CTRL_S *pstCtrl, uint32_t bInstant)
{
    (void)bInstant;
    Opx &o = opx();
    std::lock_guard<std::mutex> g(o.lock);
    if (uint32_t code = enter(o, PLAT_OPX_CSC))
        return static_cast<int32_t>(code);
    if (phHandle == nullptr || pstSrc == nullptr || pstDst == nullptr || pstCtrl == nullptr)
        return static_cast<int32_t>(KE_ERR_OPX_NULL_PTR);
    // Checked before mapping, because map_yuv and map_planar read the plane fields without looking
    // at the image type.
    if (pstCtrl->enMode != OPX_CSC_MODE_YUV2BGR_PLANAR || pstSrc->enType != OPX_IMG_YUV420SP ||
        pstDst->enType != OPX_IMG_RGB_PLANAR)
        return static_cast<int32_t>(KE_ERR_OPX_NOT_SUPPORT);
    plat::YuvView src;
    uint8_t *planes[3] = {};
    uint32_t ret = map_yuv(*pstSrc, &src);
    // Needs the size that map_yuv stores in src, so it runs only after that succeeded.
    if (ret == 0)
        ret = map_planar(*pstDst, src.width, src.height, planes);
    if (ret != 0)
        return static_cast<int32_t>(ret);
    {
        plat::CpuSpan span(o.cpuNs[PLAT_OPX_CSC]);
        yuv_to_bgr(src, planes, pstDst->au32Stride);
    }
    *phHandle = issue(o);
    return KE_SUCCESS;
}

int32_t KE_MPI_OPX_CCL(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_MEM_INFO_S *pstBlob,
                       const OPX_CCL_CTRL_S *pstCtrl, uint32_t bInstant)
{
    (void)bInstant;
    return not_supported(PLAT_OPX_CCL, phHandle && pstSrc && pstBlob && pstCtrl);
}

int32_t KE_MPI_OPX_GMM2(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_IMAGE_S *pstFactor,
                        const OPX_IMAGE_S *pstFg, const OPX_IMAGE_S *pstBg, const OPX_IMAGE_S *pstMatchInfo,
                        const OPX_MEM_INFO_S *pstModel, const OPX_GMM2_CTRL_S *pstCtrl, uint32_t bInstant)
{
    (void)bInstant;
    return not_supported(PLAT_OPX_GMM2, phHandle && pstSrc && pstFactor && pstFg && pstBg && pstMatchInfo &&
                                            pstModel && pstCtrl);
}

int32_t KE_MPI_OPX_PerspTrans(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_RECT_S *pastRoi,
                              const OPX_MEM_INFO_S *pstPointPairs, const OPX_IMAGE_S *pstDst,
                              const OPX_PERSP_CTRL_S *pstCtrl, uint32_t bInstant)
{
    (void)bInstant;
    Opx &o = opx();
    std::lock_guard<std::mutex> g(o.lock);
    if (uint32_t code = enter(o, PLAT_OPX_PERSP))
        return static_cast<int32_t>(code);
    if (phHandle == nullptr || pstSrc == nullptr || pastRoi == nullptr || pstPointPairs == nullptr ||
        pstDst == nullptr || pstCtrl == nullptr)
        return static_cast<int32_t>(KE_ERR_OPX_NULL_PTR);
    const OPX_PERSP_CTRL_S &ctrl = *pstCtrl;
    if (ctrl.enAlgMode != OPX_PERSP_ALG_BILINEAR || ctrl.enCscMode != OPX_PERSP_CSC_NONE ||
        pstSrc->enType != OPX_IMG_YUV420SP || pstDst->enType != OPX_IMG_YUV420SP)
        return static_cast<int32_t>(KE_ERR_OPX_NOT_SUPPORT);
    const uint32_t n = ctrl.u32PointPairNum;
    // Three pairs give an affine transform, four or more a least-squares projective one. The upper
    // bound on n is tested before n enters the size product.
    if (ctrl.u32RoiNum != 1 || n < 3 || n > OPX_PERSP_MAX_POINT_PAIRS ||
        pstPointPairs->u32Size < n * sizeof(OPX_POINT_PAIR_S))
        return static_cast<int32_t>(KE_ERR_OPX_ILLEGAL_PARAM);
    plat::YuvView src;
    plat::YuvView dst;
    uint32_t ret = map_yuv(*pstSrc, &src);
    if (ret == 0)
        ret = map_yuv(*pstDst, &dst);
    const OPX_RECT_S &roi = pastRoi[0];
    // The sums are widened to 64 bits: x = 0xFFFFFFFF with width 2 would wrap to 1 and pass. The
    // test on ret comes first because src is filled only on success.
    if (ret == 0 && (roi.u32Width == 0 || roi.u32Height == 0 ||
                     static_cast<uint64_t>(roi.u32X) + roi.u32Width > src.width ||
                     static_cast<uint64_t>(roi.u32Y) + roi.u32Height > src.height))
        ret = KE_ERR_OPX_ILLEGAL_PARAM;
    uint8_t *raw = nullptr;
    if (ret == 0)
        ret = plat::resolve_bytes(pstPointPairs->u64PhyAddr, n * sizeof(OPX_POINT_PAIR_S), kAddrCodes, &raw);
    if (ret != 0)
        return static_cast<int32_t>(ret);
    // Lives until the function returns, so it covers reading the pairs, the solve and the warp,
    // and a failed solve is timed as well.
    plat::CpuSpan span(o.cpuNs[PLAT_OPX_PERSP]);
    std::vector<plat::PointPair> pairs(n);
    for (uint32_t k = 0; k < n; ++k) {
        OPX_POINT_PAIR_S q;
        // Copied out bytewise because the block address need not be aligned for the struct.
        memcpy(&q, raw + k * sizeof q, sizeof q);
        // Coordinates come in quarter pixels: a stored 10 means 2.5. Source points are relative to
        // the region's corner.
        pairs[k] = plat::PointPair{q.u16SrcX / 4.0, q.u16SrcY / 4.0, q.u16DstX / 4.0, q.u16DstY / 4.0};
    }
    plat::Projective t;
    // Degenerate points end the call before the destination is touched or a handle is issued.
    if (!plat::persp_solve(pairs.data(), n, &t))
        return static_cast<int32_t>(KE_ERR_OPX_ILLEGAL_PARAM);
    plat::persp_warp(src, plat::Region{roi.u32X, roi.u32Y, roi.u32Width, roi.u32Height}, t, dst);
    *phHandle = issue(o);
    return KE_SUCCESS;
}

int32_t KE_MPI_OPX_Query(KE_OPX_HANDLE hHandle, uint32_t *pbFinish, uint32_t bBlock)
{
    (void)bBlock;
    Opx &o = opx();
    std::lock_guard<std::mutex> g(o.lock);
    if (uint32_t code = enter(o, PLAT_OPX_QUERY))
        return static_cast<int32_t>(code);
    if (pbFinish == nullptr)
        return static_cast<int32_t>(KE_ERR_OPX_NULL_PTR);
    // Tested before the busy count, so a query on an unknown handle does not use up a busy answer.
    if (!issued(o, hHandle))
        return static_cast<int32_t>(KE_ERR_OPX_INVALID_HANDLE);
    // With a count of 2, two queries return the busy code with *pbFinish at 0 and the third
    // reports the task finished.
    if (o.busy > 0) {
        --o.busy;
        *pbFinish = 0;
        return static_cast<int32_t>(KE_ERR_OPX_BUSY);
    }
    *pbFinish = 1;
    return KE_SUCCESS;
}

void PLAT_TEST_OpxFail(PLAT_OPX_OP_E enOp, uint32_t u32Nth, uint32_t u32Code)
{
    if (enOp < 0 || enOp >= PLAT_OPX_OP_NUM)
        return;
    Opx &o = opx();
    std::lock_guard<std::mutex> g(o.lock);
    // Replaces the operator's earlier setting. With u32Nth = 3 two calls pass, the third fails and
    // the fault is then spent; 0 disarms it.
    o.fault[enOp].set(u32Nth, u32Code);
}

void PLAT_TEST_OpxBusy(uint32_t u32Count)
{
    Opx &o = opx();
    std::lock_guard<std::mutex> g(o.lock);
    // Sets the count rather than adding to it, and it is shared by all handles.
    o.busy = u32Count;
}

uint32_t PLAT_TEST_OpxCalls(PLAT_OPX_OP_E enOp)
{
    if (enOp < 0 || enOp >= PLAT_OPX_OP_NUM)
        return 0;
    Opx &o = opx();
    std::lock_guard<std::mutex> g(o.lock);
    return o.calls[enOp];
}

uint64_t PLAT_TEST_OpxCpuNs(PLAT_OPX_OP_E enOp)
{
    if (enOp < 0 || enOp >= PLAT_OPX_OP_NUM)
        return 0;
    // Read without the lock, so it does not wait for a running operator; that operator's time is
    // missing until its span ends.
    return opx().cpuNs[enOp].load();
}

} // extern "C"
