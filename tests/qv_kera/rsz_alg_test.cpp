/*
 * Scales YUV420SP images through the resize calls and judges the result in two ways: the
 * destination bytes against a naive bilinear reference, and the platform's job counters and
 * captured log lines. Yuv joins an image description to the memory behind it, rect describes
 * regions, and worst_diff reduces a comparison of luma and chroma to one number. The counters tell
 * a scaled pair from a refused, skipped or cancelled one. They add up across calls, as do jobs
 * within a test, so the fixture resets the platform state around each test and expected values are
 * running totals.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "log_capture.h"
#include "media_block.h"
#include "plat_test.h"
#include "qv_ivs_common.h"
#include "qv_opx_alg.h"

using qvtest::LogCapture;
using qvtest::MediaBlock;
using qvtest::PlaneRef;

namespace {

// A YUV420SP image in its own media block.
struct Yuv {
    // img holds addresses taken from blk, and copies of img carry the same addresses. The Yuv must
    // therefore outlive each copy handed to a resize call.
    MediaBlock blk;
    ST_DL_IMAGE img = {};
    // A stride of 0 means no padding. The block holds h luma rows and h / 2 chroma rows of the
    // same stride: 320x240 with stride 336 needs 336 * 240 * 3 / 2 = 120960 bytes.
    Yuv(int32_t w, int32_t h, int32_t stride = 0) : blk(static_cast<uint32_t>((stride ? stride : w) * h * 3 / 2))
    {
        img.iWidth = w;
        img.iHeight = h;
        img.iWidthStep = stride ? stride : w;
        img.iChannels = 1;
        img.iBits = 8;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.u64PhyAddr = blk.phys();
        img.pucImageData = blk.virt();
    }
    uint8_t *luma() const { return blk.virt(); }
    // Chroma follows the last luma row, so the offset uses the stride and not the width.
    uint8_t *chroma() const { return blk.virt() + img.iWidthStep * img.iHeight; }
    // Copies the whole block, row padding and chroma included, for a before and after comparison.
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(blk.virt(), blk.virt() + blk.size()); }
};

ST_IVS_RECT rect(int16_t x, int16_t y, int16_t w, int16_t h)
{
    ST_IVS_RECT r;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
}

// Largest difference between the destination rectangle dr of dst and the naive
// scaling of rectangle sr of src (sizes of 0 stand for the image's). The chroma
// of a rectangle at (x, y) starts at chroma row y / 2, pair x / 2.
int worst_diff(const Yuv &src, ST_IVS_RECT sr, const Yuv &dst, ST_IVS_RECT dr)
{
    // Resolves a size of 0 to the full image size, even when the rectangle has an offset.
    auto eff = [](int16_t v, int32_t full) { return static_cast<uint32_t>(v ? v : full); };
    const uint32_t sw = eff(sr.w, src.img.iWidth), sh = eff(sr.h, src.img.iHeight);
    const uint32_t dw = eff(dr.w, dst.img.iWidth), dh = eff(dr.h, dst.img.iHeight);
    const uint32_t ss = static_cast<uint32_t>(src.img.iWidthStep), ds = static_cast<uint32_t>(dst.img.iWidthStep);
    int worst = 0;
    // The reference plane begins at the rectangle's first pixel and has the rectangle's size, so
    // coordinates c and r are relative to the rectangle on both sides.
    PlaneRef y{src.luma() + ss * sr.y + sr.x, ss, sw, sh};
    for (uint32_t r = 0; r < dh; ++r)
        for (uint32_t c = 0; c < dw; ++c)
            worst = std::max(worst, std::abs(dst.luma()[ds * (dr.y + r) + dr.x + c] -
                                             qvtest::ref_bilinear(y, 1, 0, c, r, dw, dh)));
    // x & ~1 is the byte offset of pair x / 2, two bytes per pair. For rect(9, 5, 77, 61) this
    // gives row 2, byte 8, and a plane of 39 x 31 pairs, as odd sizes round up.
    PlaneRef uv{src.chroma() + ss * (sr.y / 2) + (sr.x & ~1), ss, (sw + 1) / 2, (sh + 1) / 2};
    const uint32_t dcw = (dw + 1) / 2, dch = (dh + 1) / 2;
    for (uint32_t r = 0; r < dch; ++r)
        for (uint32_t c = 0; c < dcw; ++c)
            for (uint32_t k = 0; k < 2; ++k)
                worst = std::max(worst, std::abs(dst.chroma()[ds * (dr.y / 2 + r) + (dr.x & ~1) + 2 * c + k] -
                                                 qvtest::ref_bilinear(uv, 2, k, c, r, dcw, dch)));
    return worst;
}

class RszAlg : public ::testing::Test {
protected:
    void SetUp() override { PLAT_TEST_Reset(); }
    // Resetting here as well keeps a failure armed by one test from reaching a later one.
    void TearDown() override { PLAT_TEST_Reset(); }
    // The seed is fixed and each test gets a new fixture object, so the image contents repeat from
    // run to run and do not depend on test order.
    std::mt19937 rng{77};
};

TEST_F(RszAlg, ResizeScalesWholeImages)
{
    // The source stride exceeds its width by 16, which exposes code that steps rows by width. One
    // destination shrinks the source and the other doubles it.
    Yuv src(320, 240, 336), a(96, 64), b(640, 480);
    src.blk.fill_random(rng);
    ST_DL_IMAGE srcs[2] = {src.img, src.img};
    ST_DL_IMAGE dsts[2] = {a.img, b.img};
    ASSERT_EQ(QV_RSZ_Resize(srcs, dsts, 2), 0u);
    EXPECT_LE(worst_diff(src, rect(0, 0, 0, 0), a, rect(0, 0, 0, 0)), 1);
    EXPECT_LE(worst_diff(src, rect(0, 0, 0, 0), b, rect(0, 0, 0, 0)), 1);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_ENDED), 1u) << "one job for all pairs";
    // RUN counts pairs while ENDED counts jobs, so two pairs in one job give 2 and 1.
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 2u);
}

TEST_F(RszAlg, RoiResizeScalesEachRoiIntoItsWholeDestination)
{
    Yuv src(200, 120, 208);
    src.blk.fill_random(rng);
    // The second region has odd offsets and odd sizes, which exercises the rounding of chroma
    // position and size. The first stands for the whole source.
    const ST_IVS_RECT rois[3] = {rect(0, 0, 0, 0), rect(13, 7, 101, 55), rect(1, 1, 64, 33)};
    // Growing the vector moves only the pointers, so each image stays where it was built.
    std::vector<std::unique_ptr<Yuv>> d;
    d.push_back(std::make_unique<Yuv>(64, 32));
    d.push_back(std::make_unique<Yuv>(128, 48));
    d.push_back(std::make_unique<Yuv>(64, 32));
    ST_DL_IMAGE srcs[3] = {src.img, src.img, src.img};
    ST_DL_IMAGE dsts[3] = {d[0]->img, d[1]->img, d[2]->img};
    ASSERT_EQ(QV_RSZ_RoiResize(srcs, rois, dsts, 3), 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(worst_diff(src, rois[i], *d[i], rect(0, 0, 0, 0)), 1) << "pair " << i;
}

TEST_F(RszAlg, Roi2RoiResizeWritesOnlyTheDestinationRoi)
{
    Yuv src(128, 96), dst(160, 120);
    src.blk.fill_random(rng);
    // A constant marker makes a stray write visible, because the source holds random bytes.
    dst.blk.fill(0x3C);
    const ST_IVS_RECT sr = rect(9, 5, 77, 61), dr = rect(16, 10, 64, 48);
    ASSERT_EQ(QV_RSZ_Roi2RoiResize(&src.img, &sr, &dst.img, &dr, 1), 0u);
    EXPECT_LE(worst_diff(src, sr, dst, dr), 1);
    // A single total gives one failure line instead of one for each wrong pixel.
    size_t changed = 0;
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x)
            changed += (y < dr.y || y >= dr.y + dr.h || x < dr.x || x >= dr.x + dr.w) && dst.luma()[160 * y + x] != 0x3C;
    EXPECT_EQ(changed, 0u) << "luma outside the destination roi";
}

// Chroma of a ROI at an odd row or column: the pair of row y / 2 that holds
// column x, both bytes in order (a copy at the same size shows it exactly).
TEST_F(RszAlg, ChromaOfOddRoiOffsets)
{
    Yuv src(96, 64);
    // Neighbouring bytes differ by 1 and neighbouring rows by 7, also across the wrap at 256, so a
    // shift by one byte or row, or a swapped pair, changes the value.
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t c = 0; c < 96; ++c)
            src.chroma()[96 * r + c] = static_cast<uint8_t>(r * 7 + c);
    struct Case {
        int16_t x, y;
    } cases[] = {{0, 0}, {1, 0}, {0, 1}, {3, 5}, {6, 4}, {31, 17}};
    // The region and the destination are both 32x24, so nothing is interpolated and the bytes must
    // match exactly. For {31, 17} the first chroma byte comes from row 8, byte 30.
    for (const Case &c : cases) {
        Yuv dst(32, 24);
        const ST_IVS_RECT sr = rect(c.x, c.y, 32, 24);
        ASSERT_EQ(QV_RSZ_RoiResize(&src.img, &sr, &dst.img, 1), 0u);
        for (int32_t r = 0; r < 12; ++r)
            for (int32_t k = 0; k < 32; ++k)
                ASSERT_EQ(dst.chroma()[32 * r + k], src.chroma()[96 * (c.y / 2 + r) + (c.x & ~1) + k])
                    << "roi " << c.x << "," << c.y << " chroma row " << r << " byte " << k;
    }
}

TEST_F(RszAlg, RoiChecks)
{
    LogCapture cap(4);
    Yuv src(200, 64), dst(64, 32);
    // The cases sit on the limits: 100 + 100 = 200 just fits the row, while 100 + 101 = 201 does
    // not. With a width of 0 at x = 100 the sum is 100 + 200 = 300.
    struct Case {
        ST_IVS_RECT in, out;
        bool ok;
    } cases[] = {
        {rect(0, 0, 0, 0), rect(0, 0, 0, 0), true},
        {rect(100, 0, 100, 64), rect(0, 0, 64, 32), true},
        {rect(100, 0, 101, 0), rect(0, 0, 0, 0), false}, // one column past the row
        {rect(100, 0, 0, 0), rect(0, 0, 0, 0), false},   // a width of 0 is the whole row
        {rect(0, 1, 0, 0), rect(0, 0, 0, 0), false},     // likewise for the height
        {rect(0, 0, 0, 0), rect(2, 0, 0, 0), false},
        {rect(0, 0, 0, 0), rect(0, 0, 64, 33), false},
        {rect(-2, 0, 50, 32), rect(0, 0, 0, 0), false},
        {rect(0, 0, -50, 32), rect(0, 0, 0, 0), false},
        {rect(0, 0, 0, 0), rect(0, -1, 0, 0), false},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        ST_DL_IMAGE srcs[2] = {src.img, src.img};
        ST_DL_IMAGE dsts[2] = {dst.img, dst.img};
        // The first pair is valid, so a refusal proves that later pairs are checked too and that
        // the log names index 1.
        ST_IVS_RECT ins[2] = {rect(0, 0, 0, 0), c.in};
        ST_IVS_RECT outs[2] = {rect(0, 0, 0, 0), c.out};
        uint32_t ret = QV_RSZ_Roi2RoiResize(srcs, ins, dsts, outs, 2);
        if (c.ok) {
            EXPECT_EQ(ret, 0u);
            continue;
        }
        EXPECT_EQ(ret, QV_ERR_ROI_CHECK) << c.in.x << " " << c.in.w << " / " << c.out.x << " " << c.out.w;
        char line[160];
        // The log shows the rectangles as passed in, with a size of 0 left as 0, followed by the
        // image size they were checked against.
        snprintf(line, sizeof line, "iNum: 2 [1] IN:[%dx%d %dx%d] [200x64] OUT:[%dx%d %dx%d] [64x32]", c.in.x, c.in.y,
                 c.in.w, c.in.h, c.out.x, c.out.y, c.out.w, c.out.h);
        EXPECT_TRUE(LogCapture::has(line)) << line;
        EXPECT_TRUE(LogCapture::has("QV_RSZ_CheckRoiParam error"));
    }
    // Only the two accepted cases begin a job; the valid first pair of a refused call is not
    // scaled either.
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_BEGUN), 2u) << "refused calls never reach the unit";
}

TEST_F(RszAlg, AtMostSixtyThreePairs)
{
    LogCapture cap(4);
    Yuv src(64, 32), dst(32, 16);
    // The entries share one source and one destination, since this test looks at counts and not at
    // pixels.
    std::vector<ST_DL_IMAGE> srcs(64, src.img), dsts(64, dst.img);
    std::vector<ST_IVS_RECT> rois(64, rect(0, 0, 0, 0));
    // The limits differ by call: those with regions refuse 64 pairs and accept 63, whereas the
    // whole-image call accepts 64 and refuses 65.
    EXPECT_EQ(QV_RSZ_RoiResize(srcs.data(), rois.data(), dsts.data(), 64), QV_ERR_ROI_CHECK);
    EXPECT_TRUE(LogCapture::has("iNum: 64 max limit resize cnt 64"));
    EXPECT_TRUE(LogCapture::has("QV_RSZ_CheckRoiParam error"));
    EXPECT_EQ(QV_RSZ_Roi2RoiResize(srcs.data(), rois.data(), dsts.data(), rois.data(), 64), QV_ERR_ROI_CHECK);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_BEGUN), 0u);

    EXPECT_EQ(QV_RSZ_RoiResize(srcs.data(), rois.data(), dsts.data(), 63), 0u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 63u);
    // A whole-image call may fill one job.
    EXPECT_EQ(QV_RSZ_Resize(srcs.data(), dsts.data(), 64), 0u);
    // The counter still holds the earlier 63 pairs: 63 + 64 = 127.
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 127u);
    std::vector<ST_DL_IMAGE> more(65, src.img);
    EXPECT_EQ(QV_RSZ_Resize(more.data(), more.data(), 65), QV_ERR_ROI_CHECK);
    EXPECT_EQ(QV_RSZ_Resize(nullptr, dsts.data(), 1), QV_ERR_NULL_PTR);
}

TEST_F(RszAlg, APairThatFailsTheImageChecksIsSkipped)
{
    LogCapture cap(4);
    Yuv src(64, 64), good0(32, 32), good2(32, 32), victim(64, 64);
    src.blk.fill_random(rng);
    // Takes the image by value and edits only the description, so the result still points at the
    // original block whatever size it claims.
    auto with = [](ST_DL_IMAGE img, int32_t w, int32_t h, int32_t stride, int32_t type) {
        img.iWidth = w;
        img.iHeight = h;
        img.iWidthStep = stride;
        img.eType = type;
        return img;
    };
    // The width in the messages is the stride: the fourth case has iWidth 64 and reports
    // src=16386. The fifth and seventh grow one direction from 30 to 32 while halving the other;
    // the sixth shrinks the height by 64 / 10 = 6.4.
    struct Case {
        ST_DL_IMAGE src, dst;
        const char *msg;
    } cases[] = {
        {with(src.img, 64, 64, 64, 3), with(victim.img, 32, 32, 32, 2), "QV_RSZ_CheckImageParams: eType 3 error"},
        {src.img, with(victim.img, 32, 31, 32, 2),
         "QV_RSZ_CheckImageParams:params input align 2 error iHeight: dst=31, src=64 , width: dst=32, src=64"},
        {with(src.img, 63, 64, 63, 2), with(victim.img, 32, 32, 32, 2),
         "QV_RSZ_CheckImageParams:params input align 2 error iHeight: dst=32, src=64 , width: dst=32, src=63"},
        {with(src.img, 64, 64, 16386, 2), with(victim.img, 32, 32, 32, 2),
         "QV_RSZ_CheckImageParams:params input must not max than limit: heigth:16384, wditch:16384: dst=32, "
         "src=64 , width: dst=32, src=16386 "},
        {with(src.img, 64, 30, 64, 2), with(victim.img, 32, 32, 32, 2),
         "QV_RSZ_CheckImageParams:params input max than limit: heigth: dst=32, src=30 , width: dst=32, src=64 "},
        {src.img, with(victim.img, 32, 10, 32, 2),
         "QV_RSZ_CheckImageParams:params input max than limit: heigth: dst=10, src=64 , width: dst=32, src=64 "},
        {with(src.img, 30, 64, 30, 2), with(victim.img, 32, 32, 32, 2),
         "QV_RSZ_CheckImageParams:params input max than limit: heigth: dst=32, src=64 , width: dst=32, src=30 "},
    };
    for (const Case &c : cases) {
        // Resetting inside the loop makes the RUN count belong to this case alone.
        PLAT_TEST_Reset();
        LogCapture::clear();
        victim.blk.fill(0xC3);
        std::vector<uint8_t> untouched = victim.bytes();
        // The bad pair stands in the middle, so the last pair shows that skipping it does not end
        // the loop.
        ST_DL_IMAGE srcs[3] = {src.img, c.src, src.img};
        ST_DL_IMAGE dsts[3] = {good0.img, c.dst, good2.img};
        // A skipped pair does not fail the call; only the log reveals it.
        ASSERT_EQ(QV_RSZ_Resize(srcs, dsts, 3), 0u) << c.msg;
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
        EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 2u) << c.msg;
        EXPECT_LE(worst_diff(src, rect(0, 0, 0, 0), good0, rect(0, 0, 0, 0)), 1);
        EXPECT_LE(worst_diff(src, rect(0, 0, 0, 0), good2, rect(0, 0, 0, 0)), 1);
        EXPECT_EQ(victim.bytes(), untouched) << c.msg;
    }
}

TEST_F(RszAlg, UnitFailuresCancelTheJob)
{
    LogCapture cap(4);
    Yuv src(64, 64), dst(32, 32);
    ST_DL_IMAGE heap = src.img;
    heap.u64PhyAddr = 0; // a heap image: the unit cannot address it
    // The bad pair comes second, so the job already holds one added task when the failure occurs.
    ST_DL_IMAGE srcs[2] = {src.img, heap};
    ST_DL_IMAGE dsts[2] = {dst.img, dst.img};
    EXPECT_EQ(QV_RSZ_Resize(srcs, dsts, 2), KE_ERR_RSZ_ADDR_ZERO);
    EXPECT_TRUE(LogCapture::has("KE_MPI_RSZ_AddScaleTask. 0xa00f8010 src:64x64 stride:64 dst:32x32 stride:32"));
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_CANCELLED), 1u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_RUN), 0u) << "the first pair is not scaled either";
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_OPEN), 0u);

    // The armed code must come back unchanged. Each failure is used up by its call, as the END
    // case below can only be reached once its add succeeds.
    PLAT_TEST_RszFail(PLAT_RSZ_ADD, 1, 0xA00F8055u);
    EXPECT_EQ(QV_RSZ_Resize(&src.img, &dst.img, 1), 0xA00F8055u);
    PLAT_TEST_RszFail(PLAT_RSZ_END, 1, 0xA00F8056u);
    EXPECT_EQ(QV_RSZ_Resize(&src.img, &dst.img, 1), 0xA00F8056u);
    EXPECT_TRUE(LogCapture::has("KE_MPI_RSZ_EndJob. 0xa00f8056"));
    PLAT_TEST_RszFail(PLAT_RSZ_BEGIN, 1, 0xA00F8057u);
    EXPECT_EQ(QV_RSZ_Resize(&src.img, &dst.img, 1), 0xA00F8057u);
    EXPECT_TRUE(LogCapture::has("KE_MPI_RSZ_BeginJob. 0xa00f8057"));
    // The zero address, the failed add and the failed end each cancel a job, giving 3. A failed
    // begin leaves no job to cancel.
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_CANCELLED), 3u);
    EXPECT_EQ(PLAT_TEST_RszCounter(PLAT_RSZ_CNT_OPEN), 0u);
}

} // namespace
