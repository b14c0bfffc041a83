/*
 * Drives the RSZ scaler through its job calls and checks the scaled YUV420SP output in memory.
 * frame and task turn rectangles of pictures into physical plane addresses, run_one opens a job,
 * adds one task and ends it, and expect_scaled compares luma and chroma with a naive bilinear
 * sampler and confirms that the rest of the destination block is unchanged. Pixels are computed
 * when the job ends, so snapshots are taken before EndJob and results read after it. Later tests
 * cover job states, counters, refusals and injected faults, with the platform's test state reset
 * around each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "ke_mpi_rsz.h"
#include "media_block.h"
#include "plat_test.h"

using qvtest::MediaBlock;
using qvtest::PlaneRef;

namespace {

// A YUV420SP picture in its own block: luma rows, then ceil(h / 2) chroma rows.
struct Picture {
    // The caller chooses the stride, which must be at least the width rounded up to even: a width
    // of 7 still needs four chroma pairs, or 8 bytes.
    uint32_t w, h, stride;
    MediaBlock blk;
    Picture(uint32_t w_, uint32_t h_, uint32_t stride_)
        : w(w_), h(h_), stride(stride_), blk(stride_ * (h_ + (h_ + 1) / 2))
    {
    }
    uint32_t chroma_off() const { return stride * h; }
};

struct Rect {
    uint32_t x, y, w, h;
};

// The frame of a rectangle of a picture: chroma row y / 2, pair x / 2.
KE_RSZ_FRAME_S frame(const Picture &p, const Rect &r)
{
    KE_RSZ_FRAME_S f = {};
    f.u32Width = r.w;
    f.u32Height = r.h;
    f.u32Field = KE_VIDEO_FIELD_FRAME;
    f.u32PixelFormat = KE_PIXEL_FORMAT_YUV420SP;
    for (uint32_t &s : f.au32Stride)
        s = p.stride;
    f.au64PhyAddr[0] = p.blk.phys() + static_cast<uint64_t>(p.stride) * r.y + r.x;
    // Chroma is addressed in whole pairs and half rows: a rectangle at (5, 3) starts at byte 4 of
    // chroma row 1. Clearing the low bit of x keeps the pair's first component first. Both chroma
    // entries get the same address, as the components are interleaved.
    f.au64PhyAddr[1] = f.au64PhyAddr[2] = p.blk.phys() + p.chroma_off() + p.stride * (r.y / 2) + (r.x & ~1u);
    return f;
}

KE_RSZ_TASK_S task(const Picture &src, const Rect &sr, const Picture &dst, const Rect &dr)
{
    return KE_RSZ_TASK_S{frame(src, sr), frame(dst, dr)};
}

int32_t run_one(const KE_RSZ_TASK_S &t)
{
    KE_RSZ_JOB job = 0;
    int32_t ret = KE_MPI_RSZ_BeginJob(&job);
    if (ret != KE_SUCCESS)
        return ret;
    ret = KE_MPI_RSZ_AddScaleTask(job, &t, KE_RSZ_COEF_NORMAL);
    if (ret == KE_SUCCESS)
        ret = KE_MPI_RSZ_EndJob(job);
    // A failed add or end leaves the job open, so it is cancelled here, and ret keeps the original
    // error. When BeginJob fails there is no job to cancel.
    if (ret != KE_SUCCESS)
        KE_MPI_RSZ_CancelJob(job);
    return ret;
}

// Checks the destination rectangle against the naive sampler (within tol) and
// that no byte of the destination block outside it changed.
void expect_scaled(const Picture &src, const Rect &sr, const Picture &dst, const Rect &dr,
                   const std::vector<uint8_t> &before, int tol)
{
    // One flag per byte of the block, padding included. The two loops mark what the task may
    // write, so the final pass can hold the other bytes against before, which must have been
    // copied before the job ran.
    std::vector<bool> inside(dst.blk.size(), false);
    PlaneRef sy{src.blk.virt() + src.stride * sr.y + sr.x, src.stride, sr.w, sr.h};
    int worst = 0;
    for (uint32_t y = 0; y < dr.h; ++y) {
        for (uint32_t x = 0; x < dr.w; ++x) {
            size_t off = static_cast<size_t>(dst.stride) * (dr.y + y) + dr.x + x;
            inside[off] = true;
            int d = std::abs(dst.blk.virt()[off] - qvtest::ref_bilinear(sy, 1, 0, x, y, dr.w, dr.h));
            worst = std::max(worst, d);
        }
    }
    // Chroma sizes come from the rectangle's width and height alone, rounded up: 33 x 21 pixels at
    // (5, 3) are 17 x 11 pairs, starting at pair 2 of row 1. Chroma is then scaled as a plane of
    // its own, with its own ratio.
    const uint32_t scw = (sr.w + 1) / 2, sch = (sr.h + 1) / 2;
    const uint32_t dcw = (dr.w + 1) / 2, dch = (dr.h + 1) / 2;
    PlaneRef sc{src.blk.virt() + src.chroma_off() + src.stride * (sr.y / 2) + (sr.x & ~1u), src.stride, scw, sch};
    for (uint32_t y = 0; y < dch; ++y) {
        for (uint32_t x = 0; x < dcw; ++x) {
            for (uint32_t c = 0; c < 2; ++c) {
                size_t off = dst.chroma_off() + static_cast<size_t>(dst.stride) * (dr.y / 2 + y) + (dr.x & ~1u) +
                             2 * x + c;
                inside[off] = true;
                int d = std::abs(dst.blk.virt()[off] - qvtest::ref_bilinear(sc, 2, c, x, y, dcw, dch));
                worst = std::max(worst, d);
            }
        }
    }
    EXPECT_LE(worst, tol) << "src " << sr.w << "x" << sr.h << " dst " << dr.w << "x" << dr.h;
    size_t changed = 0;
    for (size_t i = 0; i < inside.size(); ++i)
        changed += !inside[i] && dst.blk.virt()[i] != before[i] ? 1 : 0;
    EXPECT_EQ(changed, 0u) << "bytes outside the destination rectangle";
}

std::vector<uint8_t> snapshot(const Picture &p)
{
    return std::vector<uint8_t>(p.blk.virt(), p.blk.virt() + p.blk.size());
}

class Rsz : public ::testing::Test {
protected:
    void SetUp() override { PLAT_TEST_Reset(); }
    void TearDown() override { PLAT_TEST_Reset(); }
};

TEST_F(Rsz, MatchesNaiveBilinearOnRandomPicturesAndOddSizes)
{
    std::mt19937 rng(1234);
    auto pick = [&](uint32_t lo, uint32_t hi) { return static_cast<uint32_t>(lo + rng() % (hi - lo + 1)); };
    for (int iter = 0; iter < 150; ++iter) {
        uint32_t sw = pick(1, 120), sh = pick(1, 90), dw = pick(1, 120), dh = pick(1, 90);
        // The stride is the even-rounded width plus 0 to 8 bytes of padding, so a write past the
        // end of a row shows up as a changed byte.
        Picture src(sw, sh, ((sw + 1) & ~1u) + 2 * pick(0, 4));
        Picture dst(dw, dh, ((dw + 1) & ~1u) + 2 * pick(0, 4));
        src.blk.fill_random(rng);
        dst.blk.fill_random(rng);
        // The origin is drawn first and the size from what remains, so the rectangle has at least
        // one pixel and stays in the picture: with sw = 10 and x = 9 the width is 1.
        Rect sr{pick(0, sw - 1), pick(0, sh - 1), 0, 0};
        sr.w = pick(1, sw - sr.x);
        sr.h = pick(1, sh - sr.y);
        Rect dr{pick(0, dw - 1), pick(0, dh - 1), 0, 0};
        dr.w = pick(1, dw - dr.x);
        dr.h = pick(1, dh - dr.y);
        std::vector<uint8_t> before = snapshot(dst);
        ASSERT_EQ(run_one(task(src, sr, dst, dr)), KE_SUCCESS) << "iteration " << iter;
        expect_scaled(src, sr, dst, dr, before, 1);
        if (HasFailure())
            FAIL() << "iteration " << iter;
    }
}

// The unit's documented arithmetic, the same on every host: taps in 16.16 fixed
// point, 8-bit weights, the four-tap sum over 65536 rounded to nearest.
uint8_t fixed_bilinear(const PlaneRef &p, uint32_t comps, uint32_t c, uint32_t dx, uint32_t dy, uint32_t dcols,
                       uint32_t drows)
{
    auto axis = [](uint32_t d, uint32_t s, uint32_t n, uint32_t *i0, uint32_t *i1, uint32_t *w1) {
        // Pixel centres are aligned: pos is (d + 0.5) * s / n - 0.5 in 16.16. For s = 4, n = 2, d
        // = 0 this is 65536 - 32768 = 32768, or 0.5, giving taps 0 and 1 with weight 128. The
        // product needs 64 bits: d = 199 with s = 200 already exceeds 32.
        int64_t pos = (2 * static_cast<int64_t>(d) + 1) * s * 65536 / (2 * static_cast<int64_t>(n)) - 32768;
        // Clamping repeats the edge pixels and keeps the shifts below on non-negative values. For
        // s = 2, n = 4 the first position, -0.25, becomes 0; the last, 1.25, becomes 1, where i0
        // and i1 are both 1 and the weight is 0.
        pos = std::min<int64_t>(std::max<int64_t>(pos, 0), static_cast<int64_t>(s - 1) * 65536);
        *i0 = static_cast<uint32_t>(pos >> 16);
        *i1 = std::min(*i0 + 1, s - 1);
        *w1 = static_cast<uint32_t>(pos >> 8) & 0xFF;
    };
    uint32_t x0, x1, y0, y1, wx, wy;
    axis(dx, p.cols, dcols, &x0, &x1, &wx);
    axis(dy, p.rows, drows, &y0, &y1, &wy);
    auto px = [&](uint32_t x, uint32_t y) { return static_cast<uint32_t>(p.data[y * p.stride + x * comps + c]); };
    // The four weights add up to 65536, so the sum is at most 255 * 65536. It fits 32 bits even
    // with the rounding half added, and the result cannot exceed 255.
    uint32_t sum = px(x0, y0) * (256 - wx) * (256 - wy) + px(x1, y0) * wx * (256 - wy) +
                   px(x0, y1) * (256 - wx) * wy + px(x1, y1) * wx * wy;
    return static_cast<uint8_t>((sum + 32768) >> 16);
}

TEST_F(Rsz, ResultsFollowTheFixedPointArithmeticExactly)
{
    std::mt19937 rng(42);
    for (int iter = 0; iter < 40; ++iter) {
        uint32_t sw = 1 + rng() % 200, sh = 1 + rng() % 50, dw = 1 + rng() % 200, dh = 1 + rng() % 50;
        Picture src(sw, sh, (sw + 1) & ~1u), dst(dw, dh, (dw + 1) & ~1u);
        src.blk.fill_random(rng);
        ASSERT_EQ(run_one(task(src, {0, 0, sw, sh}, dst, {0, 0, dw, dh})), KE_SUCCESS);
        PlaneRef y{src.blk.virt(), src.stride, sw, sh};
        // Chroma positions follow from the chroma dimensions, not from the luma ratio: scaling 7
        // pixels to 4 in luma is 4 pairs to 2 in chroma.
        PlaneRef uv{src.blk.virt() + src.chroma_off(), src.stride, (sw + 1) / 2, (sh + 1) / 2};
        for (uint32_t r = 0; r < dh; ++r)
            for (uint32_t x = 0; x < dw; ++x)
                ASSERT_EQ(dst.blk.virt()[r * dst.stride + x], fixed_bilinear(y, 1, 0, x, r, dw, dh))
                    << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << x << "," << r;
        for (uint32_t r = 0; r < (dh + 1) / 2; ++r)
            for (uint32_t x = 0; x < (dw + 1) / 2; ++x)
                for (uint32_t c = 0; c < 2; ++c)
                    ASSERT_EQ(dst.blk.virt()[dst.chroma_off() + r * dst.stride + 2 * x + c],
                              fixed_bilinear(uv, 2, c, x, r, (dw + 1) / 2, (dh + 1) / 2));
    }
}

TEST_F(Rsz, DetectorSizesFromAFullFrame)
{
    std::mt19937 rng(7);
    struct Case {
        uint32_t sw, sh, dw, dh;
    } cases[] = {{1920, 1080, 960, 512}, {1920, 1080, 640, 384}, {352, 288, 704, 576}};
    for (const Case &c : cases) {
        Picture src(c.sw, c.sh, c.sw);
        Picture dst(c.dw, c.dh, c.dw);
        src.blk.fill_random(rng);
        dst.blk.fill(0);
        std::vector<uint8_t> before = snapshot(dst);
        ASSERT_EQ(run_one(task(src, {0, 0, c.sw, c.sh}, dst, {0, 0, c.dw, c.dh})), KE_SUCCESS);
        expect_scaled(src, {0, 0, c.sw, c.sh}, dst, {0, 0, c.dw, c.dh}, before, 1);
    }
}

TEST_F(Rsz, SameSizeIsAnExactCopy)
{
    std::mt19937 rng(3);
    Picture src(64, 40, 80);
    Picture dst(50, 30, 64);
    src.blk.fill_random(rng);
    dst.blk.fill(0);
    // With equal sizes a position is exactly d * 65536, so the second tap has weight 0 and the
    // source byte comes through unchanged. The odd source origin and the different destination
    // origin do not alter that.
    Rect sr{5, 3, 33, 21};
    ASSERT_EQ(run_one(task(src, sr, dst, {2, 4, 33, 21})), KE_SUCCESS);
    for (uint32_t y = 0; y < sr.h; ++y)
        for (uint32_t x = 0; x < sr.w; ++x)
            ASSERT_EQ(dst.blk.virt()[dst.stride * (4 + y) + 2 + x], src.blk.virt()[src.stride * (sr.y + y) + sr.x + x]);
}

TEST_F(Rsz, TasksRunInOrderAndAreCounted)
{
    std::mt19937 rng(11);
    Picture a(96, 64, 96), b(48, 32, 48), c(96, 64, 96);
    a.blk.fill_random(rng);
    // b from a, then c from b: the second task reads what the first wrote.
    KE_RSZ_TASK_S t[2] = {task(a, {0, 0, 96, 64}, b, {0, 0, 48, 32}), task(b, {0, 0, 48, 32}, c, {0, 0, 96, 64})};
    KE_RSZ_JOB job = 0;
    ASSERT_EQ(KE_MPI_RSZ_BeginJob(&job), KE_SUCCESS);
    for (const KE_RSZ_TASK_S &x : t)
        ASSERT_EQ(KE_MPI_RSZ_AddScaleTask(job, &x, KE_RSZ_COEF_NORMAL), KE_SUCCESS);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_OPEN), 1u);
    // The snapshots can be taken after the adds because adding computes nothing. c is checked
    // against b as it stands after the job, so a second task that had read the old b would fail.
    std::vector<uint8_t> bBefore = snapshot(b), cBefore = snapshot(c);
    ASSERT_EQ(KE_MPI_RSZ_EndJob(job), KE_SUCCESS);
    expect_scaled(a, {0, 0, 96, 64}, b, {0, 0, 48, 32}, bBefore, 1);
    expect_scaled(b, {0, 0, 48, 32}, c, {0, 0, 96, 64}, cBefore, 1);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_BEGUN), 1u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_ADDED), 2u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 2u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_ENDED), 1u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_OPEN), 0u);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_EndJob(job)), KE_ERR_RSZ_INVALID_JOB) << "an ended job is gone";
}

TEST_F(Rsz, CpuTimeGrowsWithTasksRunAndResets)
{
    Picture a(640, 360, 640), b(320, 180, 320);
    EXPECT_EQ(PLAT_TEST_RszCpuNs(), 0u);
    KE_RSZ_JOB job = 0;
    ASSERT_EQ(KE_MPI_RSZ_BeginJob(&job), KE_SUCCESS);
    const KE_RSZ_TASK_S t = task(a, {0, 0, 640, 360}, b, {0, 0, 320, 180});
    ASSERT_EQ(KE_MPI_RSZ_AddScaleTask(job, &t, KE_RSZ_COEF_NORMAL), KE_SUCCESS);
    EXPECT_EQ(PLAT_TEST_RszCpuNs(), 0u) << "nothing is computed before the end of the job";
    ASSERT_EQ(KE_MPI_RSZ_EndJob(job), KE_SUCCESS);
    const uint64_t one = PLAT_TEST_RszCpuNs();
    EXPECT_GT(one, 0u);
    // The same task runs again in a second job; a larger total shows that the time accumulates
    // over jobs.
    ASSERT_EQ(run_one(t), KE_SUCCESS);
    EXPECT_GT(PLAT_TEST_RszCpuNs(), one);
    PLAT_TEST_Reset();
    EXPECT_EQ(PLAT_TEST_RszCpuNs(), 0u);
}

TEST_F(Rsz, AJobHoldsSixtyFourTasks)
{
    Picture src(32, 32, 32), dst(16, 16, 16);
    KE_RSZ_TASK_S t = task(src, {0, 0, 32, 32}, dst, {0, 0, 16, 16});
    KE_RSZ_JOB job = 0;
    ASSERT_EQ(KE_MPI_RSZ_BeginJob(&job), KE_SUCCESS);
    // The same task may be added repeatedly, and each copy counts. The refused extra one leaves
    // the job usable: EndJob still runs the tasks it holds.
    for (uint32_t i = 0; i < KE_RSZ_MAX_TASKS; ++i)
        ASSERT_EQ(KE_MPI_RSZ_AddScaleTask(job, &t, KE_RSZ_COEF_NORMAL), KE_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_AddScaleTask(job, &t, KE_RSZ_COEF_NORMAL)), KE_ERR_RSZ_JOB_FULL);
    EXPECT_EQ(KE_MPI_RSZ_EndJob(job), KE_SUCCESS);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), KE_RSZ_MAX_TASKS);
}

TEST_F(Rsz, RefusedTasks)
{
    Picture src(64, 32, 64), dst(32, 16, 32);
    MediaBlock other(64);
    const KE_RSZ_TASK_S good = task(src, {0, 0, 64, 32}, dst, {0, 0, 32, 16});
    struct Case {
        const char *what;
        // A plain function pointer cannot carry captures, so the address of the other block is
        // passed as an argument.
        void (*edit)(KE_RSZ_TASK_S &, uint64_t otherPhys);
        uint32_t code;
    } cases[] = {
        {"pixel format", [](KE_RSZ_TASK_S &t, uint64_t) { t.stInFrame.u32PixelFormat = 23; }, KE_ERR_RSZ_NOT_SUPPORT},
        {"output format", [](KE_RSZ_TASK_S &t, uint64_t) { t.stOutFrame.u32PixelFormat = 0; }, KE_ERR_RSZ_NOT_SUPPORT},
        {"width 0", [](KE_RSZ_TASK_S &t, uint64_t) { t.stInFrame.u32Width = 0; }, KE_ERR_RSZ_ILLEGAL_PARAM},
        {"height above limit", [](KE_RSZ_TASK_S &t, uint64_t) { t.stOutFrame.u32Height = 16385; },
         KE_ERR_RSZ_ILLEGAL_PARAM},
        {"stride below width", [](KE_RSZ_TASK_S &t, uint64_t) { t.stInFrame.au32Stride[0] = 63; },
         KE_ERR_RSZ_ILLEGAL_PARAM},
        {"luma address 0", [](KE_RSZ_TASK_S &t, uint64_t) { t.stInFrame.au64PhyAddr[0] = 0; }, KE_ERR_RSZ_ADDR_ZERO},
        {"chroma address 0", [](KE_RSZ_TASK_S &t, uint64_t) { t.stOutFrame.au64PhyAddr[1] = 0; },
         KE_ERR_RSZ_ADDR_ZERO},
        {"address in no block", [](KE_RSZ_TASK_S &t, uint64_t) { t.stInFrame.au64PhyAddr[0] = 0x10; },
         KE_ERR_RSZ_ADDR_UNKNOWN},
        {"luma past its block", [](KE_RSZ_TASK_S &t, uint64_t) { t.stInFrame.u32Height = 49; },
         KE_ERR_RSZ_ADDR_RANGE},
        {"chroma past its block", [](KE_RSZ_TASK_S &t, uint64_t) { t.stOutFrame.au64PhyAddr[1] += 32; },
         KE_ERR_RSZ_ADDR_RANGE},
        {"plane in a small block", [](KE_RSZ_TASK_S &t, uint64_t o) { t.stOutFrame.au64PhyAddr[0] = o; },
         KE_ERR_RSZ_ADDR_RANGE},
    };
    // Every case edits a fresh copy of good, leaving one defect, and uses a job of its own. Input
    // height 49 needs 49 * 64 = 3136 luma bytes where 3072 were requested. The output chroma fits
    // exactly, 512 + 256 = 768, so moving it by one row of 32 bytes overruns. Height 16385 would
    // overrun as well, yet it is reported as an illegal parameter, so the limit is tested before
    // the block.
    for (const Case &c : cases) {
        KE_RSZ_TASK_S t = good;
        c.edit(t, other.phys());
        KE_RSZ_JOB job = 0;
        ASSERT_EQ(KE_MPI_RSZ_BeginJob(&job), KE_SUCCESS);
        EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_AddScaleTask(job, &t, KE_RSZ_COEF_NORMAL)), c.code) << c.what;
        EXPECT_EQ(KE_MPI_RSZ_CancelJob(job), KE_SUCCESS);
    }
    KE_RSZ_JOB job = 0;
    ASSERT_EQ(KE_MPI_RSZ_BeginJob(&job), KE_SUCCESS);
    // One argument is wrong in each of these three adds. The refusals do not disturb the job: the
    // first cancel succeeds and the second finds no job.
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_AddScaleTask(job, &good, 1)), KE_ERR_RSZ_ILLEGAL_PARAM);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_AddScaleTask(job, nullptr, 0)), KE_ERR_RSZ_NULL_PTR);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_AddScaleTask(job + 1000, &good, 0)), KE_ERR_RSZ_INVALID_JOB);
    EXPECT_EQ(KE_MPI_RSZ_CancelJob(job), KE_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_CancelJob(job)), KE_ERR_RSZ_INVALID_JOB);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_BeginJob(nullptr)), KE_ERR_RSZ_NULL_PTR);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_ADDED), 0u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_OPEN), 0u);
}

TEST_F(Rsz, EndJobChecksEveryBlockBeforeWriting)
{
    Picture src(64, 32, 64), dst(32, 16, 32);
    // Held by pointer so that the block can be freed in mid-test, between the add that accepts its
    // address and the end of the job.
    auto gone = std::make_unique<Picture>(64, 32, 64);
    dst.blk.fill(0x5A);
    // The valid task comes first. If EndJob checked each task just before running it, dst would be
    // overwritten before the second one failed.
    KE_RSZ_TASK_S t[2] = {task(src, {0, 0, 64, 32}, dst, {0, 0, 32, 16}),
                          task(*gone, {0, 0, 64, 32}, dst, {0, 0, 32, 16})};
    KE_RSZ_JOB job = 0;
    ASSERT_EQ(KE_MPI_RSZ_BeginJob(&job), KE_SUCCESS);
    for (const KE_RSZ_TASK_S &x : t)
        ASSERT_EQ(KE_MPI_RSZ_AddScaleTask(job, &x, KE_RSZ_COEF_NORMAL), KE_SUCCESS);
    gone.reset(); // freed while the job is open
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_EndJob(job)), KE_ERR_RSZ_ADDR_UNKNOWN);
    for (uint32_t i = 0; i < dst.blk.size(); ++i)
        ASSERT_EQ(dst.blk.virt()[i], 0x5A) << "nothing written";
    // A refused end does not close the job, so the caller still has to cancel it.
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_OPEN), 1u);
    EXPECT_EQ(KE_MPI_RSZ_CancelJob(job), KE_SUCCESS);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_CANCELLED), 1u);
}

TEST_F(Rsz, InjectedFaults)
{
    Picture src(64, 32, 64), dst(32, 16, 32);
    KE_RSZ_TASK_S t = task(src, {0, 0, 64, 32}, dst, {0, 0, 32, 16});
    KE_RSZ_JOB job = 0;

    PLAT_TEST_RszFail(PLAT_RSZ_BEGIN, 1, 0xA00F8099u);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_BeginJob(&job)), 0xA00F8099u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_OPEN), 0u);

    // Calls are counted from the moment the fault is set: two adds pass, the third fails and the
    // fourth passes. The failed add is not counted, which gives 3.
    PLAT_TEST_RszFail(PLAT_RSZ_ADD, 3, 0xA00F8098u);
    ASSERT_EQ(KE_MPI_RSZ_BeginJob(&job), KE_SUCCESS);
    EXPECT_EQ(KE_MPI_RSZ_AddScaleTask(job, &t, 0), KE_SUCCESS);
    EXPECT_EQ(KE_MPI_RSZ_AddScaleTask(job, &t, 0), KE_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_AddScaleTask(job, &t, 0)), 0xA00F8098u);
    EXPECT_EQ(KE_MPI_RSZ_AddScaleTask(job, &t, 0), KE_SUCCESS) << "only the n-th call fails";
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_ADDED), 3u);

    // The failed end runs nothing and keeps the tasks, so a second end can complete the job.
    PLAT_TEST_RszFail(PLAT_RSZ_END, 1, 0xA00F8097u);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_RSZ_EndJob(job)), 0xA00F8097u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 0u);
    EXPECT_EQ(KE_MPI_RSZ_EndJob(job), KE_SUCCESS) << "the job stayed open";

    // This fault is set but never triggered. After the reset BeginJob succeeds, and a begun count
    // of 1 shows that the earlier job is no longer counted.
    PLAT_TEST_RszFail(PLAT_RSZ_BEGIN, 1, 0xA00F8099u);
    PLAT_TEST_Reset();
    EXPECT_EQ(KE_MPI_RSZ_BeginJob(&job), KE_SUCCESS) << "a reset clears the knobs";
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_BEGUN), 1u);
    EXPECT_EQ(KE_MPI_RSZ_CancelJob(job), KE_SUCCESS);
}

} // namespace
