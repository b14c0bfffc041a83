// Scaling unit: jobs of YUV420SP scale tasks, computed bilinearly on the host.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine.h"
#include "ke_mpi_rsz.h"
#include "plat_test.h"

namespace {

constexpr plat::AddrCodes kAddrCodes = {KE_ERR_RSZ_ADDR_ZERO, KE_ERR_RSZ_ADDR_UNKNOWN, KE_ERR_RSZ_ADDR_RANGE};

struct Job {
    std::vector<KE_RSZ_TASK_S> tasks;
};

struct Rsz {
    std::mutex lock;
    std::map<KE_RSZ_JOB, Job> jobs;
    KE_RSZ_JOB next = 1;
    plat::NthFault fault[PLAT_RSZ_STEP_NUM];
    uint32_t counter[PLAT_RSZ_CNT_NUM] = {};
    std::atomic<uint64_t> cpuNs{0}; // thread CPU time of the tasks run
};

Rsz &rsz()
{
    static Rsz *r = new Rsz; // lives as long as the process
    return *r;
}

void reset_knobs()
{
    Rsz &r = rsz();
    std::lock_guard<std::mutex> g(r.lock);
    for (plat::NthFault &f : r.fault)
        f.set(0, 0);
    for (uint32_t &c : r.counter)
        c = 0;
    r.cpuNs.store(0);
}

const plat::ResetHook kResetHook(reset_knobs);

// One plane as the engine sees it: cols samples of comps bytes per row.
struct Plane {
    uint8_t *data;
    uint32_t stride;
    uint32_t cols;
    uint32_t rows;
};

struct Frame {
    Plane luma;
    Plane chroma; // interleaved pairs
};

// Checks a frame and maps both planes; 0 or a code.
uint32_t map_frame(const KE_RSZ_FRAME_S &f, Frame *out)
{
    if (f.u32PixelFormat != KE_PIXEL_FORMAT_YUV420SP)
        return KE_ERR_RSZ_NOT_SUPPORT;
    if (f.u32Width == 0 || f.u32Height == 0 || f.u32Width > KE_RSZ_MAX_SIZE || f.u32Height > KE_RSZ_MAX_SIZE)
        return KE_ERR_RSZ_ILLEGAL_PARAM;
    uint32_t ccols = (f.u32Width + 1) / 2;
    uint32_t crows = (f.u32Height + 1) / 2;
    if (f.au32Stride[0] < f.u32Width || f.au32Stride[1] < 2 * ccols)
        return KE_ERR_RSZ_ILLEGAL_PARAM;
    uint8_t *y = nullptr;
    uint8_t *c = nullptr;
    uint32_t ret = plat::resolve_bytes(f.au64PhyAddr[0], plat::rect_bytes(f.au32Stride[0], f.u32Width, f.u32Height),
                                       kAddrCodes, &y);
    if (ret != 0)
        return ret;
    ret = plat::resolve_bytes(f.au64PhyAddr[1], plat::rect_bytes(f.au32Stride[1], 2ull * ccols, crows), kAddrCodes,
                              &c);
    if (ret != 0)
        return ret;
    out->luma = Plane{y, f.au32Stride[0], f.u32Width, f.u32Height};
    out->chroma = Plane{c, f.au32Stride[1], ccols, crows};
    return 0;
}

uint32_t map_task(const KE_RSZ_TASK_S &t, Frame *in, Frame *out)
{
    uint32_t ret = map_frame(t.stInFrame, in);
    return ret != 0 ? ret : map_frame(t.stOutFrame, out);
}

// Source sample of destination sample d, centre-aligned, in 16.16 fixed point,
// clamped to the first and last sample: the sample i and the weight w1 (out of
// 256) of sample i + 1, which is 0 at the last sample.
struct Tap {
    uint32_t i;
    uint16_t w0;
    uint16_t w1;
};

Tap tap(uint32_t d, uint32_t srcLen, uint32_t dstLen)
{
    int64_t pos = ((2 * static_cast<int64_t>(d) + 1) * srcLen * 65536) / (2 * static_cast<int64_t>(dstLen)) - 32768;
    int64_t last = static_cast<int64_t>(srcLen - 1) * 65536;
    pos = std::clamp<int64_t>(pos, 0, last);
    Tap t;
    t.i = static_cast<uint32_t>(pos >> 16);
    t.w1 = static_cast<uint16_t>((pos >> 8) & 0xFF);
    t.w0 = static_cast<uint16_t>(256 - t.w1);
    return t;
}

// Blends two source rows: v = r0 * w0 + r1 * w1.
void blend_rows(const uint8_t *__restrict r0, const uint8_t *__restrict r1, uint16_t *__restrict v, uint32_t n,
                uint16_t w0, uint16_t w1)
{
    for (uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<uint16_t>(r0[i] * w0 + r1[i] * w1);
}

// Blends the columns of a row of blended values into COMPS-byte samples. v holds
// one sample more than the row (weighted 0) so that i + 1 is always readable.
template <uint32_t COMPS>
void blend_cols_scalar(const uint16_t *__restrict v, const Tap *__restrict cols, uint8_t *__restrict out,
                       uint32_t from, uint32_t n)
{
    for (uint32_t x = from; x < n; ++x) {
        const Tap t = cols[x];
        const uint16_t *p = v + t.i * COMPS;
        for (uint32_t c = 0; c < COMPS; ++c) {
            uint32_t s = p[c] * static_cast<uint32_t>(t.w0) + p[c + COMPS] * static_cast<uint32_t>(t.w1) + 32768;
            out[x * COMPS + c] = static_cast<uint8_t>(s >> 16);
        }
    }
}

#if defined(__SSE2__)
// The same sums four bytes at a time with a signed multiply-add of 16-bit pairs:
// v is offset by -32768 to fit, and 32768 * 256 added back, so the result is
// the scalar one exactly.
inline __m128i load32(const uint16_t *p)
{
    int32_t w;
    memcpy(&w, p, sizeof w);
    return _mm_cvtsi32_si128(w);
}

inline __m128i load64(const uint16_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

static_assert(sizeof(Tap) == 8 && offsetof(Tap, w0) == 4 && offsetof(Tap, w1) == 6, "Tap layout");

// The (w0, w1) words of taps t[0] and t[1]: w0 w1 w0 w1 | w0 w1 w0 w1.
inline __m128i weights2(const Tap *t)
{
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
    return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 1, 1));
}

// The (w0, w1) words of taps t[0] to t[3].
inline __m128i weights4(const Tap *t)
{
    __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
    __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + 2)));
    return _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

inline void store4(uint8_t *out, __m128i pairs, __m128i w)
{
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i bias = _mm_set1_epi32(32768 * 256 + 32768);
    __m128i s = _mm_add_epi32(_mm_madd_epi16(_mm_xor_si128(pairs, flip), w), bias);
    s = _mm_srli_epi32(s, 16);
    s = _mm_packs_epi32(s, s);
    s = _mm_packus_epi16(s, s);
    int32_t b = _mm_cvtsi128_si32(s);
    memcpy(out, &b, sizeof b);
}

template <uint32_t COMPS>
void blend_cols(const uint16_t *__restrict v, const Tap *__restrict cols, uint8_t *__restrict out, uint32_t n)
{
    uint32_t x = 0;
    if (COMPS == 1) {
        for (; x + 4 <= n; x += 4) {
            const Tap *t = cols + x;
            __m128i p01 = _mm_unpacklo_epi32(load32(v + t[0].i), load32(v + t[1].i));
            __m128i p23 = _mm_unpacklo_epi32(load32(v + t[2].i), load32(v + t[3].i));
            store4(out + x, _mm_unpacklo_epi64(p01, p23), weights4(t));
        }
    } else {
        for (; x + 2 <= n; x += 2) {
            const Tap *t = cols + x;
            // a0 b0 a1 b1 -> a0 a1 b0 b1: each byte with its right neighbour.
            __m128i p0 = _mm_shufflelo_epi16(load64(v + t[0].i * 2), _MM_SHUFFLE(3, 1, 2, 0));
            __m128i p1 = _mm_shufflelo_epi16(load64(v + t[1].i * 2), _MM_SHUFFLE(3, 1, 2, 0));
            store4(out + 2 * x, _mm_unpacklo_epi64(p0, p1), weights2(t));
        }
    }
    blend_cols_scalar<COMPS>(v, cols, out, x, n);
}
#else
template <uint32_t COMPS>
void blend_cols(const uint16_t *__restrict v, const Tap *__restrict cols, uint8_t *__restrict out, uint32_t n)
{
    blend_cols_scalar<COMPS>(v, cols, out, 0, n);
}
#endif

// Bilinear scale of one plane with COMPS interleaved bytes per sample: the two
// source rows are blended first, then the columns; the result equals the
// four-tap sum of p * wx * wy over 65536, rounded to nearest.
template <uint32_t COMPS>
void scale_plane(const Plane &src, const Plane &dst, std::vector<uint16_t> &rowBuf, std::vector<Tap> &cols)
{
    cols.resize(dst.cols);
    for (uint32_t x = 0; x < dst.cols; ++x)
        cols[x] = tap(x, src.cols, dst.cols);
    const uint32_t rowBytes = src.cols * COMPS;
    rowBuf.assign(rowBytes + COMPS, 0);
    for (uint32_t y = 0; y < dst.rows; ++y) {
        Tap ty = tap(y, src.rows, dst.rows);
        const uint32_t i1 = std::min(ty.i + 1, src.rows - 1);
        blend_rows(src.data + static_cast<size_t>(ty.i) * src.stride, src.data + static_cast<size_t>(i1) * src.stride,
                   rowBuf.data(), rowBytes, ty.w0, ty.w1);
        blend_cols<COMPS>(rowBuf.data(), cols.data(), dst.data + static_cast<size_t>(y) * dst.stride, dst.cols);
    }
}

uint32_t take_fault(Rsz &r, PLAT_RSZ_STEP_E step)
{
    uint32_t code = 0;
    return r.fault[step].take(&code) ? code : 0;
}

} // namespace

extern "C" {

int32_t KE_MPI_RSZ_BeginJob(KE_RSZ_JOB *phJob)
{
    if (phJob == nullptr)
        return static_cast<int32_t>(KE_ERR_RSZ_NULL_PTR);
    Rsz &r = rsz();
    std::lock_guard<std::mutex> g(r.lock);
    if (uint32_t code = take_fault(r, PLAT_RSZ_BEGIN))
        return static_cast<int32_t>(code);
    if (r.jobs.size() >= KE_RSZ_MAX_JOBS)
        return static_cast<int32_t>(KE_ERR_RSZ_NO_JOB);
    KE_RSZ_JOB h = r.next;
    r.next = r.next == INT32_MAX ? 1 : r.next + 1;
    r.jobs[h].tasks.reserve(KE_RSZ_MAX_TASKS);
    ++r.counter[PLAT_RSZ_CNT_BEGUN];
    *phJob = h;
    return KE_SUCCESS;
}

int32_t KE_MPI_RSZ_AddScaleTask(KE_RSZ_JOB hJob, const KE_RSZ_TASK_S *pstTask, uint32_t enCoefMode)
{
    if (pstTask == nullptr)
        return static_cast<int32_t>(KE_ERR_RSZ_NULL_PTR);
    Rsz &r = rsz();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.jobs.find(hJob);
    if (it == r.jobs.end())
        return static_cast<int32_t>(KE_ERR_RSZ_INVALID_JOB);
    if (uint32_t code = take_fault(r, PLAT_RSZ_ADD))
        return static_cast<int32_t>(code);
    if (it->second.tasks.size() >= KE_RSZ_MAX_TASKS)
        return static_cast<int32_t>(KE_ERR_RSZ_JOB_FULL);
    if (enCoefMode != KE_RSZ_COEF_NORMAL)
        return static_cast<int32_t>(KE_ERR_RSZ_ILLEGAL_PARAM);
    Frame in;
    Frame out;
    if (uint32_t ret = map_task(*pstTask, &in, &out))
        return static_cast<int32_t>(ret);
    it->second.tasks.push_back(*pstTask);
    ++r.counter[PLAT_RSZ_CNT_ADDED];
    return KE_SUCCESS;
}

int32_t KE_MPI_RSZ_EndJob(KE_RSZ_JOB hJob)
{
    Rsz &r = rsz();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.jobs.find(hJob);
    if (it == r.jobs.end())
        return static_cast<int32_t>(KE_ERR_RSZ_INVALID_JOB);
    if (uint32_t code = take_fault(r, PLAT_RSZ_END))
        return static_cast<int32_t>(code);
    // Every block is checked again before anything is written.
    std::vector<Frame> frames(2 * it->second.tasks.size());
    for (size_t i = 0; i < it->second.tasks.size(); ++i) {
        if (uint32_t ret = map_task(it->second.tasks[i], &frames[2 * i], &frames[2 * i + 1]))
            return static_cast<int32_t>(ret);
    }
    std::vector<uint16_t> rowBuf;
    std::vector<Tap> cols;
    for (size_t i = 0; i < it->second.tasks.size(); ++i) {
        const Frame &in = frames[2 * i];
        const Frame &out = frames[2 * i + 1];
        plat::CpuSpan span(r.cpuNs);
        scale_plane<1>(in.luma, out.luma, rowBuf, cols);
        scale_plane<2>(in.chroma, out.chroma, rowBuf, cols);
        ++r.counter[PLAT_RSZ_CNT_RUN];
    }
    r.jobs.erase(it);
    ++r.counter[PLAT_RSZ_CNT_ENDED];
    return KE_SUCCESS;
}

int32_t KE_MPI_RSZ_CancelJob(KE_RSZ_JOB hJob)
{
    Rsz &r = rsz();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.jobs.find(hJob);
    if (it == r.jobs.end())
        return static_cast<int32_t>(KE_ERR_RSZ_INVALID_JOB);
    r.jobs.erase(it);
    ++r.counter[PLAT_RSZ_CNT_CANCELLED];
    return KE_SUCCESS;
}

void PLAT_TEST_RszFail(PLAT_RSZ_STEP_E enStep, uint32_t u32Nth, uint32_t u32Code)
{
    if (enStep < 0 || enStep >= PLAT_RSZ_STEP_NUM)
        return;
    Rsz &r = rsz();
    std::lock_guard<std::mutex> g(r.lock);
    r.fault[enStep].set(u32Nth, u32Code);
}

uint32_t PLAT_TEST_RszCounter(PLAT_RSZ_COUNTER_E enCounter)
{
    Rsz &r = rsz();
    std::lock_guard<std::mutex> g(r.lock);
    if (enCounter == PLAT_RSZ_CNT_OPEN)
        return static_cast<uint32_t>(r.jobs.size());
    if (enCounter < 0 || enCounter >= PLAT_RSZ_CNT_NUM)
        return 0;
    return r.counter[enCounter];
}

uint64_t PLAT_TEST_RszCpuNs(void)
{
    return rsz().cpuNs.load();
}

} // extern "C"
