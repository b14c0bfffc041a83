/*
 * Warps a YUV 4:2:0 image so that given source points land on given destination points, by two
 * routes. The CPU route checks three landmarks, solves a 6 by 6 linear system for the affine
 * transform, inverts it and samples the source bilinearly for each destination pixel. The other
 * converts point pairs to fixed point, places them in a physically addressed buffer and hands the
 * warp to the OPX engine. Both expect the interleaved chroma plane directly after the luma plane,
 * with the same stride.
 */
#include "qv_com_align.h"

#include <cmath>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_common.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"

namespace {

constexpr float kEps = 1e-6f;
constexpr uint32_t kAffinePoints = 3;
constexpr uint32_t kUnknowns = 6;
constexpr uint32_t kPerspAlgMode = 2;
// Times 4 this is 65532, which still fits 16 bits.
constexpr uint32_t kFixedMax = 0x3FFF; // largest whole number of the 14.2 form

// A coordinate in the engine's unsigned 14.2 fixed point: the whole number
// times 4 (negative values give 0).
uint16_t fixed_14_2(float v)
{
    // Written as a negated comparison so that NaN also ends up here instead of reaching the
    // integer cast.
    if (!(v > 0.0f))
        return 0;
    // The fraction is cut off before scaling, so the two fraction bits are zero: 12.7 becomes 12
    // and then 48.
    uint32_t whole = v >= static_cast<float>(kFixedMax) ? kFixedMax : static_cast<uint32_t>(v);
    return static_cast<uint16_t>(whole * 4);
}

uint8_t to_byte(float v)
{
    // Taps at a border may extrapolate a little; keep the value a byte.
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

uint64_t virt_addr(const void *p)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// Describes an image to the engine without copying it; the pixels must stay valid until the job
// has ended. With stride 640 and height 480 the chroma plane starts 307200 bytes after the luma
// plane, in both address spaces.
void describe_yuv(const ST_DL_IMAGE &img, OPX_IMAGE_S *out)
{
    memset(out, 0, sizeof *out);
    const uint64_t chroma = static_cast<uint64_t>(static_cast<uint32_t>(img.iWidthStep)) *
                            static_cast<uint32_t>(img.iHeight);
    out->au64PhyAddr[0] = img.u64PhyAddr;
    out->au64VirAddr[0] = virt_addr(img.pucImageData);
    out->au64PhyAddr[1] = img.u64PhyAddr + chroma;
    out->au64VirAddr[1] = virt_addr(img.pucImageData) + chroma;
    out->au32Stride[0] = static_cast<uint32_t>(img.iWidthStep);
    out->au32Stride[1] = static_cast<uint32_t>(img.iWidthStep);
    out->u32Width = static_cast<uint32_t>(img.iWidth);
    out->u32Height = static_cast<uint32_t>(img.iHeight);
    out->enType = OPX_IMG_YUV420SP;
}

bool args_present(const ST_COM_PERSP_ALIGN_PARAM *param, const ST_DL_IMAGE *src, const ST_DL_IMAGE *dst)
{
    if (param == nullptr || param->pfSrcPoints == nullptr || param->pfDstPoints == nullptr) {
        QV_LOGE("param is null\n");
        return false;
    }
    if (src == nullptr || src->pucImageData == nullptr || dst == nullptr || dst->pucImageData == nullptr) {
        QV_LOGE("image is null\n");
        return false;
    }
    return true;
}

} // namespace

// Accepts landmarks with x0 < x2 < x1 and y2 greater than both y0 and y1, and returns a separate
// code for each broken rule. Points on a zero coordinate are moved in place, so the caller's array
// may change.
uint32_t CheckDetectLandMark(float points[6], int32_t width, int32_t height)
{
    float &x0 = points[0], &y0 = points[1], &x1 = points[2], &y1 = points[3], &x2 = points[4], &y2 = points[5];
    if (x1 <= x0)
        return QV_ALIGN_ERR_X1_LE_X0;
    if (x1 <= x2)
        return QV_ALIGN_ERR_X1_LE_X2;
    if (x0 >= x2)
        return QV_ALIGN_ERR_X0_GE_X2;
    if (y2 <= y0)
        return QV_ALIGN_ERR_Y2_LE_Y0;
    if (y2 <= y1)
        return QV_ALIGN_ERR_Y2_LE_Y1;
    // Zero coordinates would leave a zero pivot in the solve.
    if (std::fabs(x0) < kEps) {
        x0 = 1.0f;
        x1 += 1.0f;
        x2 += 1.0f;
        if (x1 >= static_cast<float>(width))
            x1 = static_cast<float>(width - 1);
    }
    if (std::fabs(y0) < kEps) {
        y0 = 1.0f;
        y1 += 1.0f;
        y2 += 1.0f;
        if (y2 >= static_cast<float>(height))
            y2 = static_cast<float>(height - 1);
    }
    // If y0 and y1 were both zero, the step above has already raised y1 to 1, so the points don't
    // move twice.
    if (std::fabs(y1) < kEps) {
        y1 = 1.0f;
        y0 += 1.0f;
        y2 += 1.0f;
        if (y2 >= static_cast<float>(height))
            y2 = static_cast<float>(height - 1);
    }
    return 0;
}

// Builds the equations for the unknowns a to f, with X = a*x + b*y + c in the first three rows and
// Y = d*x + e*y + f in the last three. Point 0 at (10, 20) gives row 0 as 10 20 1 0 0 0 and row 3
// as 0 0 0 10 20 1.
uint32_t SetMatrixA(const float points[6], float A[36], uint32_t count)
{
    uint32_t ret = static_cast<uint32_t>(memset_s(A, kUnknowns * kUnknowns * sizeof(float), 0,
                                                  kUnknowns * kUnknowns * sizeof(float)));
    if (ret != 0) {
        QV_LOGE("memset_s matrixA is FAILED!\n");
        return ret;
    }
    for (uint32_t k = 0; k < count && k < kAffinePoints; ++k) {
        float *top = A + k * kUnknowns;
        float *bottom = A + (k + kAffinePoints) * kUnknowns;
        top[0] = points[2 * k];
        top[1] = points[2 * k + 1];
        top[2] = 1.0f;
        bottom[3] = points[2 * k];
        bottom[4] = points[2 * k + 1];
        bottom[5] = 1.0f;
    }
    return 0;
}

// Factors an n by n row-major matrix in place: multipliers go below the diagonal, the upper factor
// on and above it. For rows 2 1 and 4 5 the multiplier is 2 and the result is rows 2 1 and 2 3.
// Rows aren't swapped, so a tiny pivot is an error even if another row order would work; the
// matrix is then partly overwritten.
uint32_t DecompLUfp32(float *A, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k) {
        const float pivot = A[k * n + k];
        // The negated test also stops on a NaN pivot.
        if (!(std::fabs(pivot) > kEps)) {
            QV_LOGE("Matrix A's cell must extend 0\n");
            return QV_ALIGN_ERR_PIVOT;
        }
        for (uint32_t i = k + 1; i < n; ++i) {
            float &l = A[i * n + k];
            l = l / pivot;
            for (uint32_t j = k + 1; j < n; ++j)
                A[i * n + j] = A[i * n + j] - l * A[k * n + j];
        }
    }
    return 0;
}

// Solves for the transform that takes the source points to the destination points. The landmark
// check may shift pfSrcPoints in place, and the matrix is built from the shifted values. If a
// check or the factoring fails, tform is left untouched.
uint32_t QV_COM_CalLPRAffineTransform(float tform[6], const ST_COM_LPR_ALIGN_PARAM *param, int32_t srcWidth,
                                      int32_t srcHeight)
{
    if (tform == nullptr || param == nullptr || param->pfSrcPoints == nullptr || param->pfDstPoints == nullptr) {
        QV_LOGE("param is null\n");
        return QV_ERR_NULL_PTR;
    }
    if (param->uiPointNum != kAffinePoints) {
        QV_LOGE("LPRAlign currently only support 3pts input\n");
        return QV_ALIGN_ERR_POINT_NUM;
    }
    float *src = param->pfSrcPoints;
    const float *dst = param->pfDstPoints;
    uint32_t ret = CheckDetectLandMark(src, srcWidth, srcHeight);
    if (ret != 0) {
        QV_LOGE("Detect's LandMark CHECK FAILED, ret: 0x%x\n", ret);
        return ret;
    }
    float A[kUnknowns * kUnknowns];
    ret = SetMatrixA(src, A, param->uiPointNum);
    if (ret != 0) {
        QV_LOGE("set Matrix with memset_s FAILED\n");
        return ret;
    }
    if (DecompLUfp32(A, kUnknowns) != 0) {
        QV_LOGE("LU-decompose matrix A FAILED\n");
        return QV_ALIGN_ERR_PIVOT;
    }
    if (memset_s(tform, kUnknowns * sizeof(float), 0, kUnknowns * sizeof(float)) != 0)
        QV_LOGE("memset tform FAILED\n");

    // Right-hand side X0 X1 X2 Y0 Y1 Y2; forward with the unit lower triangle,
    // back with the upper one.
    float z[kUnknowns];
    for (uint32_t k = 0; k < kAffinePoints; ++k) {
        z[k] = dst[2 * k];
        z[k + kAffinePoints] = dst[2 * k + 1];
    }
    // Works in place: z[j] for j < i is already solved when row i needs it. The lower factor's
    // diagonal is 1, so there is no division.
    for (uint32_t i = 0; i < kUnknowns; ++i) {
        float s = z[i];
        for (uint32_t j = 0; j < i; ++j)
            s = s - A[i * kUnknowns + j] * z[j];
        z[i] = s;
    }
    // The last unknown comes first, since each row needs those after it. Testing before the
    // decrement lets the unsigned index reach 0 and stop. The divisors are the pivots DecompLUfp32
    // has already found non-zero.
    for (uint32_t i = kUnknowns; i-- > 0;) {
        float s = z[i];
        for (uint32_t j = i + 1; j < kUnknowns; ++j)
            s = s - A[i * kUnknowns + j] * tform[j];
        tform[i] = s / A[i * kUnknowns + i];
    }
    return 0;
}

// Fills the destination pixel by pixel from the position that inverse assigns to it in the source.
// Source and destination must be separate buffers, since output is written while the source is
// still being read.
void BilinearInterpolation(const float inverse[6], const ST_DL_IMAGE *src, ST_DL_IMAGE *dst)
{
    const float a = inverse[0], b = inverse[1], c = inverse[2], d = inverse[3], e = inverse[4], f = inverse[5];
    const int32_t sw = src->iWidth, sh = src->iHeight, ss = src->iWidthStep;
    const uint8_t *sy = src->pucImageData;
    const uint8_t *suv = sy + static_cast<size_t>(ss) * static_cast<size_t>(sh);
    const int32_t ds = dst->iWidthStep;
    uint8_t *dy = dst->pucImageData;
    uint8_t *duv = dy + static_cast<size_t>(ds) * static_cast<size_t>(dst->iHeight);
    for (int32_t y = 0; y < dst->iHeight; ++y) {
        const int32_t hy = y / 2;
        for (int32_t x = 0; x < dst->iWidth; ++x) {
            const int32_t hx = x / 2;
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float fhx = static_cast<float>(hx), fhy = static_cast<float>(hy);
            const float px = a * fx + b * fy + c;
            const float py = d * fx + e * fy + f;
            // Chroma has half the resolution, so pixel coordinates and translation are both halved
            // while the linear part stays. With a = 1 and c = 10, luma x = 6 reads source column
            // 16 and chroma column 3 reads 8.
            const float pcx = a * fhx + b * fhy + 0.5f * c;
            const float pcy = d * fhx + e * fhy + 0.5f * f;
            uint8_t *outY = dy + static_cast<size_t>(y) * ds + x;
            // Four luma pixels share one chroma pair and each writes it, so the last one visited
            // decides its value.
            uint8_t *outUV = duv + static_cast<size_t>(hy) * ds + 2 * hx;
            // Out-of-range positions (beyond int) count as outside.
            const bool finite = std::fabs(px) < 1e9f && std::fabs(py) < 1e9f && std::fabs(pcx) < 1e9f &&
                                std::fabs(pcy) < 1e9f;
            // The cast truncates towards zero, so a position of -0.5 becomes column 0 and counts
            // as inside, with weights 1.5 and -0.5. That is the extrapolation to_byte clamps.
            const int32_t ix = finite ? static_cast<int32_t>(px) : -1;
            const int32_t iy = finite ? static_cast<int32_t>(py) : -1;
            const int32_t icx = finite ? static_cast<int32_t>(pcx) : -1;
            const int32_t icy = finite ? static_cast<int32_t>(pcy) : -1;
            // Leaves room for the neighbour to the right and below. The chroma limit is sw - 3
            // because the right-hand pair ends at byte 2 * icx + 3. Anything outside is painted
            // black, with 128 as neutral chroma.
            if (!(ix >= 0 && iy >= 0 && ix < sw - 1 && iy < sh - 1 && 2 * icx >= 0 && icy >= 0 && 2 * icx < sw - 3 &&
                  icy < sh / 2 - 1)) {
                *outY = 0;
                outUV[0] = 128;
                outUV[1] = 128;
                continue;
            }
            const float wx = px - static_cast<float>(ix), wy = py - static_cast<float>(iy);
            const uint8_t *t = sy + static_cast<size_t>(iy) * ss + ix;
            const uint8_t *u = t + ss;
            *outY = to_byte(t[0] * (1.0f - wx) * (1.0f - wy) + t[1] * wx * (1.0f - wy) + u[0] * (1.0f - wx) * wy +
                            u[1] * wx * wy);
            const float wcx = pcx - static_cast<float>(icx), wcy = pcy - static_cast<float>(icy);
            for (int32_t k = 0; k < 2; ++k) {
                const uint8_t *ct = suv + static_cast<size_t>(icy) * ss + 2 * icx + k;
                const uint8_t *cu = ct + ss;
                // The horizontal neighbour of the same component is two bytes on, as the pair is
                // interleaved.
                outUV[k] = to_byte(ct[0] * (1.0f - wcx) * (1.0f - wcy) + ct[2] * wcx * (1.0f - wcy) +
                                   cu[0] * (1.0f - wcx) * wcy + cu[2] * wcx * wcy);
            }
        }
    }
}

uint32_t QV_COM_LPRAlign(const ST_COM_LPR_ALIGN_PARAM *param, const ST_DL_IMAGE *src, ST_DL_IMAGE *dst)
{
    if (!args_present(param, src, dst))
        return QV_ERR_NULL_PTR;
    float t[kUnknowns];
    uint32_t ret = QV_COM_CalLPRAffineTransform(t, param, src->iWidth, src->iHeight);
    if (ret != 0) {
        QV_LOGE("Get LPR Affine Transformation FAILED\n");
        return ret;
    }
    // The inverse maps destination to source.
    const float det = t[0] * t[4] - t[1] * t[3];
    // With a zero determinant the inverse becomes all zeros instead of dividing by zero.
    const float inv = det == 0.0f ? 0.0f : 1.0f / det;
    float r[kUnknowns];
    r[0] = t[4] * inv;
    r[1] = -t[1] * inv;
    r[3] = -t[3] * inv;
    r[4] = t[0] * inv;
    // The translation is taken back through the inverted linear part, so r[0], r[1], r[3] and r[4]
    // must be set first. For a pure shift by (5, 7) this gives -5 and -7.
    r[2] = -(r[0] * t[2] + r[1] * t[5]);
    r[5] = -(r[3] * t[2] + r[4] * t[5]);
    BilinearInterpolation(r, src, dst);
    return 0;
}

// Lets the OPX engine do the warp within stRect. Unlike the affine route it takes uiPointNum pairs
// rather than exactly three and leaves the caller's points unchanged. The result is the code of
// the first step that failed, or 0.
uint32_t QV_COM_VanillAlignOPX(const ST_COM_PERSP_ALIGN_PARAM *param, const ST_DL_IMAGE *src, ST_DL_IMAGE *dst)
{
    if (!args_present(param, src, dst))
        return QV_ERR_NULL_PTR;
    const uint32_t n = param->uiPointNum;
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(OPX_POINT_PAIR_S);
    uint64_t phys = 0;
    void *virt = nullptr;
    // The allocator takes a 32-bit size, so a table that would not fit is refused before the cast
    // could shorten it.
    uint32_t ret = bytes <= UINT32_MAX ? QV_CMB_MALLOC(&phys, &virt, static_cast<uint32_t>(bytes), param->uiFd)
                                       : QV_ERR_MALLOC;
    if (ret != 0) {
        QV_LOGE("alloc resizeBuf NULL\n");
        return ret;
    }
    OPX_POINT_PAIR_S *pairs = static_cast<OPX_POINT_PAIR_S *>(virt);
    for (uint32_t k = 0; k < n; ++k) {
        pairs[k].u16SrcX = fixed_14_2(param->pfSrcPoints[2 * k]);
        pairs[k].u16SrcY = fixed_14_2(param->pfSrcPoints[2 * k + 1]);
        pairs[k].u16DstX = fixed_14_2(param->pfDstPoints[2 * k]);
        pairs[k].u16DstY = fixed_14_2(param->pfDstPoints[2 * k + 1]);
    }
    // The pairs were written by the CPU; they have to be in memory before the engine reads them by
    // physical address.
    QV_KERA_FlushCache(phys, virt, static_cast<uint32_t>(bytes), param->uiFd);

    OPX_IMAGE_S s;
    OPX_IMAGE_S d;
    describe_yuv(*src, &s);
    describe_yuv(*dst, &d);
    OPX_RECT_S roi;
    roi.u32X = static_cast<uint32_t>(static_cast<int32_t>(param->stRect.x));
    roi.u32Y = static_cast<uint32_t>(static_cast<int32_t>(param->stRect.y));
    roi.u32Width = static_cast<uint32_t>(static_cast<int32_t>(param->stRect.w));
    roi.u32Height = static_cast<uint32_t>(static_cast<int32_t>(param->stRect.h));
    OPX_MEM_INFO_S mem;
    memset(&mem, 0, sizeof mem);
    mem.u64PhyAddr = phys;
    mem.u64VirAddr = virt_addr(virt);
    mem.u32Size = static_cast<uint32_t>(bytes);
    OPX_PERSP_CTRL_S ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.enAlgMode = kPerspAlgMode;
    ctrl.enCscMode = 0;
    ctrl.u32RoiNum = 1;
    ctrl.u32PointPairNum = n;

    KE_OPX_HANDLE handle = 0;
    ret = static_cast<uint32_t>(KE_MPI_OPX_PerspTrans(&handle, &s, &roi, &mem, &d, &ctrl, 1));
    if (ret != 0) {
        QV_LOGE("Error(%#x),KE_MPI_OPX_PerspTrans failed!\n", ret);
    } else {
        uint32_t finish = 0;
        // Once the job is accepted, the query's code becomes the function's result.
        ret = QV_OPX_Query(handle, &finish, 1);
    }
    // Reached after success and failure alike. It has to follow the query, since the submitted job
    // refers to this buffer.
    if (virt != nullptr)
        QV_CMB_FREE(phys, virt, static_cast<uint32_t>(bytes), param->uiFd);
    return ret;
}
