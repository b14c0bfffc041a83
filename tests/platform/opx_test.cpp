/*
 * Drives the operators of ke_mpi_opx.h on media blocks and compares their output with plain
 * per-byte or per-pixel calculations. A successful submission hands out a task handle, which
 * KE_MPI_OPX_Query then accepts; a refused one must leave both handle and destination untouched.
 * The PLAT_TEST_ functions read call counts and CPU time and inject faults or busy answers. That
 * state is shared by the whole process, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "ke_mpi_opx.h"
#include "media_block.h"
#include "plat_test.h"

using qvtest::MediaBlock;

namespace {

// The reset before a test makes exact call counts possible. The one after it keeps a fault or busy
// count that was set but not used up from reaching a later test.
class Opx : public ::testing::Test {
protected:
    void SetUp() override { PLAT_TEST_Reset(); }
    void TearDown() override { PLAT_TEST_Reset(); }
};

// Describes a rectangle inside a block without checking that it fits, so the refusal tests can use
// it to build rectangles that run past the end.
OPX_DATA_S data(const MediaBlock &b, uint32_t off, uint32_t stride, uint32_t width, uint32_t height)
{
    OPX_DATA_S d = {};
    d.u64PhyAddr = b.phys() + off;
    d.u32Stride = stride;
    d.u32Width = width;
    d.u32Height = height;
    return d;
}

// Submits with a zeroed control structure. Pass h if the task is to be queried later; otherwise
// the handle is dropped.
int32_t dma(const OPX_DATA_S &s, const OPX_DATA_S &d, KE_OPX_HANDLE *h = nullptr)
{
    KE_OPX_HANDLE local = 0;
    OPX_DMA_CTRL_S ctrl = {};
    return KE_MPI_OPX_DMA(h ? h : &local, &s, &d, &ctrl, 1);
}

TEST_F(Opx, DmaCopiesRowsWithBothStridesOnRandomRectangles)
{
    std::mt19937 rng(99);
    // Both ends are included: pick(0, 17) can return 0 as well as 17.
    auto pick = [&](uint32_t lo, uint32_t hi) { return static_cast<uint32_t>(lo + rng() % (hi - lo + 1)); };
    for (int iter = 0; iter < 100; ++iter) {
        uint32_t w = pick(1, 300), h = pick(1, 60);
        uint32_t ss = w + pick(0, 40), ds = w + pick(0, 40);
        uint32_t soff = pick(0, 17), doff = pick(0, 17);
        // The source block ends exactly with its last stride, while the destination may have up to
        // 9 spare bytes behind it.
        MediaBlock src(soff + ss * h), dst(doff + ds * h + pick(0, 9));
        src.fill_random(rng);
        dst.fill_random(rng);
        // The comparison covers the whole destination block. Leading offset, stride gaps and spare
        // bytes must therefore keep their random content, and a copy that writes whole strides
        // fails.
        std::vector<uint8_t> before(dst.virt(), dst.virt() + dst.size());
        ASSERT_EQ(dma(data(src, soff, ss, w, h), data(dst, doff, ds, w, h)), KE_SUCCESS);
        // The naive copy, byte by byte.
        std::vector<uint8_t> expect = before;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                expect[doff + y * ds + x] = src.virt()[soff + y * ss + x];
        ASSERT_TRUE(std::equal(expect.begin(), expect.end(), dst.virt())) << "iteration " << iter;
    }
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_DMA), 100u);
}

TEST_F(Opx, CpuTimeIsSummedPerOperatorAndResets)
{
    MediaBlock src(1024 * 512), dst(1024 * 512);
    const OPX_DATA_S s = data(src, 0, 1024, 1024, 512);
    const OPX_DATA_S d = data(dst, 0, 1024, 1024, 512);
    // The rectangle fills its block exactly, so starting one byte later puts its end one byte past
    // the block.
    ASSERT_EQ(static_cast<uint32_t>(dma(data(src, 1, 1024, 1024, 512), d)), KE_ERR_OPX_ADDR_RANGE);
    EXPECT_EQ(PLAT_TEST_OpxCpuNs(PLAT_OPX_DMA), 0u) << "a refused copy computes nothing";
    KE_OPX_HANDLE h = 0;
    ASSERT_EQ(dma(s, d, &h), KE_SUCCESS);
    const uint64_t one = PLAT_TEST_OpxCpuNs(PLAT_OPX_DMA);
    EXPECT_GT(one, 0u);
    ASSERT_EQ(dma(s, d), KE_SUCCESS);
    // The time accumulates over calls, so a second copy has to push the sum above the first
    // reading.
    EXPECT_GT(PLAT_TEST_OpxCpuNs(PLAT_OPX_DMA), one);
    uint32_t finish = 0;
    ASSERT_EQ(KE_MPI_OPX_Query(h, &finish, 1), KE_SUCCESS);
    // The successful query just before must not be charged any time either, so PLAT_OPX_QUERY is
    // in the list.
    for (PLAT_OPX_OP_E op : {PLAT_OPX_CSC, PLAT_OPX_PERSP, PLAT_OPX_QUERY})
        EXPECT_EQ(PLAT_TEST_OpxCpuNs(op), 0u) << op;
    // PLAT_OPX_OP_NUM is passed as an operator out of range, and the answer has to be 0.
    EXPECT_EQ(PLAT_TEST_OpxCpuNs(PLAT_OPX_OP_NUM), 0u);
    PLAT_TEST_Reset();
    EXPECT_EQ(PLAT_TEST_OpxCpuNs(PLAT_OPX_DMA), 0u);
}

TEST_F(Opx, DmaHasNoRowLimitOfItsOwn)
{
    // A 1080-row YUV420SP frame as one plane of 1620 rows.
    MediaBlock src(1920 * 1620), dst(2048 * 1620);
    std::mt19937 rng(5);
    src.fill_random(rng);
    KE_OPX_HANDLE h = 0;
    ASSERT_EQ(dma(data(src, 0, 1920, 1920, 1620), data(dst, 0, 2048, 1920, 1620), &h), KE_SUCCESS);
    for (uint32_t y = 0; y < 1620; y += 97)
        ASSERT_EQ(memcmp(dst.virt() + y * 2048, src.virt() + y * 1920, 1920), 0);
    // The loop steps by 97 and its last row is 1552, so the final row needs a check of its own.
    ASSERT_EQ(memcmp(dst.virt() + 1619 * 2048, src.virt() + 1619 * 1920, 1920), 0);
    uint32_t finish = 0;
    EXPECT_EQ(KE_MPI_OPX_Query(h, &finish, 1), KE_SUCCESS);
    EXPECT_EQ(finish, 1u);
}

TEST_F(Opx, DmaRefusals)
{
    MediaBlock src(64 * 8), dst(64 * 8);
    const OPX_DATA_S s = data(src, 0, 64, 64, 8);
    const OPX_DATA_S d = data(dst, 0, 64, 64, 8);
    // Both blocks hold exactly 64 * 8 = 512 bytes. Offset 1 ends at byte 513, and stride 65 puts
    // the end of the last row at 65 * 7 + 64 = 519, so each runs past its block. An address of 0
    // and an address in no block have separate codes.
    struct Case {
        const char *what;
        OPX_DATA_S s, d;
        uint32_t code;
    } cases[] = {
        {"source address 0", {0, 0, 64, 64, 8, 0}, d, KE_ERR_OPX_ADDR_ZERO},
        {"destination address 0", s, {0, 0, 64, 64, 8, 0}, KE_ERR_OPX_ADDR_ZERO},
        {"address in no block", {0x20, 0, 64, 64, 8, 0}, d, KE_ERR_OPX_ADDR_UNKNOWN},
        {"source past its block", data(src, 1, 64, 64, 8), d, KE_ERR_OPX_ADDR_RANGE},
        {"destination past its block", s, data(dst, 0, 65, 64, 8), KE_ERR_OPX_ADDR_RANGE},
        {"stride below width", data(src, 0, 32, 64, 8), d, KE_ERR_OPX_ILLEGAL_PARAM},
        {"destination smaller", s, data(dst, 0, 64, 64, 7), KE_ERR_OPX_ILLEGAL_PARAM},
        {"no rows", data(src, 0, 64, 64, 0), d, KE_ERR_OPX_ILLEGAL_PARAM},
    };
    // Filled once before all cases. The check after the loop then proves that none of the refused
    // copies wrote anything.
    dst.fill(0x11);
    for (const Case &c : cases)
        EXPECT_EQ(static_cast<uint32_t>(dma(c.s, c.d)), c.code) << c.what;
    for (uint32_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst.virt()[i], 0x11) << "a refused copy writes nothing";

    KE_OPX_HANDLE h = 0;
    // A control structure whose first field is not 0 asks for something other than the plain copy
    // and is refused.
    OPX_DMA_CTRL_S ctrl = {1, 0};
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_DMA(&h, &s, &d, &ctrl, 1)), KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_DMA(&h, &s, &d, nullptr, 1)), KE_ERR_OPX_NULL_PTR);
    EXPECT_EQ(h, 0) << "no task handle for a refused submission";
}

TEST_F(Opx, QueryAnswersIssuedTasksAndTheBusyKnob)
{
    MediaBlock b(256);
    KE_OPX_HANDLE h = 0;
    // The source takes bytes 0 to 63 and the destination bytes 128 to 191 of the same block, so
    // they do not overlap.
    ASSERT_EQ(dma(data(b, 0, 16, 16, 4), data(b, 128, 16, 16, 4), &h), KE_SUCCESS);
    // Starts at 7, a value no query reports, so that the 0 expected during the busy answers must
    // have been written by the call.
    uint32_t finish = 7;
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(0, &finish, 1)), KE_ERR_OPX_INVALID_HANDLE);
    // h is the latest handle issued, so h + 1 belongs to no task yet.
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(h + 1, &finish, 1)), KE_ERR_OPX_INVALID_HANDLE);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(h, nullptr, 1)), KE_ERR_OPX_NULL_PTR);

    // The next three queries answer busy with finish at 0, and the fourth reports the task as
    // done.
    PLAT_TEST_OpxBusy(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(h, &finish, 1)), KE_ERR_OPX_BUSY);
        EXPECT_EQ(finish, 0u);
    }
    EXPECT_EQ(KE_MPI_OPX_Query(h, &finish, 0), KE_SUCCESS);
    EXPECT_EQ(finish, 1u);

    PLAT_TEST_OpxFail(PLAT_OPX_QUERY, 1, 0xA01D8077u);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(h, &finish, 1)), 0xA01D8077u);
    // Three refused, three busy, one successful and one injected failure make 8: a query counts
    // whatever its answer.
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_QUERY), 8u);
}

TEST_F(Opx, InjectedOperatorFault)
{
    MediaBlock b(256);
    // The 2 selects the second copy from now on. The first and third succeed, so the fault strikes
    // once and then clears itself.
    PLAT_TEST_OpxFail(PLAT_OPX_DMA, 2, 0xA01D8066u);
    EXPECT_EQ(dma(data(b, 0, 16, 16, 4), data(b, 128, 16, 16, 4)), KE_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(dma(data(b, 0, 16, 16, 4), data(b, 128, 16, 16, 4))), 0xA01D8066u);
    EXPECT_EQ(dma(data(b, 0, 16, 16, 4), data(b, 128, 16, 16, 4)), KE_SUCCESS);
}

TEST_F(Opx, OperatorsNotRunYetAnswerNotSupported)
{
    // The structures stay zeroed, since the expected answer does not depend on their content. Null
    // pointers are still detected, as the second GMM2 call shows.
    OPX_IMAGE_S img = {};
    OPX_MEM_INFO_S mem = {};
    OPX_MORPH_CTRL_S morph = {};
    OPX_CCL_CTRL_S ccl = {};
    OPX_GMM2_CTRL_S gmm = {};
    KE_OPX_HANDLE h = 0;
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Erode(&h, &img, &img, &morph, 1)), KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Dilate(&h, &img, &img, &morph, 1)), KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_CCL(&h, &img, &mem, &ccl, 1)), KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_GMM2(&h, &img, &img, &img, &img, &img, &mem, &gmm, 1)),
              KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_GMM2(&h, &img, &img, nullptr, &img, &img, &mem, &gmm, 1)),
              KE_ERR_OPX_NULL_PTR);
    for (PLAT_OPX_OP_E op : {PLAT_OPX_ERODE, PLAT_OPX_DILATE, PLAT_OPX_CCL})
        EXPECT_EQ(PLAT_TEST_OpxCalls(op), 1u) << op;
    // The call refused for its null pointer is counted too.
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_GMM2), 2u);
}

// A YUV420SP source and a planar destination in one media block each.
struct CscImages {
    uint32_t w, h;
    OPX_IMAGE_S src = {}, dst = {};
    // Declared after w and h; the block sizes are computed in the initializer list, while
    // addresses need the finished blocks and are set in the constructor body.
    MediaBlock srcBlock, dstBlock;

    CscImages(uint32_t width, uint32_t height, uint32_t pad)
        : w(width), h(height), srcBlock(src_bytes(width, height, pad)), dstBlock(3 * (width + pad) * height)
    {
        // A chroma row holds one two-byte pair for every two pixels, rounded up. Width 37 gives 19
        // pairs, 38 bytes, and with a pad of 5 a stride of 43.
        const uint32_t ls = w + pad, cs = 2 * ((w + 1) / 2) + pad;
        src.enType = OPX_IMG_YUV420SP;
        src.u32Width = w;
        src.u32Height = h;
        src.au32Stride[0] = ls;
        src.au32Stride[1] = cs;
        src.au64PhyAddr[0] = srcBlock.phys();
        // The chroma plane follows directly after the last luma stride; chroma() and src_bytes()
        // rely on this layout.
        src.au64PhyAddr[1] = srcBlock.phys() + static_cast<uint64_t>(ls) * h;
        dst.enType = OPX_IMG_RGB_PLANAR;
        dst.u32Width = w;
        dst.u32Height = h;
        // The three planes lie back to back, and the last one ends exactly at the end of the
        // block. CscRefusals uses this when it moves plane 2 by one byte.
        for (int p = 0; p < 3; ++p) {
            dst.au32Stride[p] = w + pad;
            dst.au64PhyAddr[p] = dstBlock.phys() + static_cast<uint64_t>(p) * (w + pad) * h;
        }
    }
    static uint32_t src_bytes(uint32_t w, uint32_t h, uint32_t pad)
    {
        // Chroma rows are rounded up as well: 37 x 23 with pad 5 needs 42 * 23 + 43 * 12 = 1482
        // bytes.
        return (w + pad) * h + (2 * ((w + 1) / 2) + pad) * ((h + 1) / 2);
    }
    uint8_t &luma(uint32_t x, uint32_t y)
    {
        return srcBlock.virt()[y * src.au32Stride[0] + x];
    }
    uint8_t &chroma(uint32_t x, uint32_t y, uint32_t c)
    {
        // The four pixels of a 2 x 2 square map to the same pair, and c selects the byte within
        // it. Writing through one pixel therefore changes the chroma of all four.
        return srcBlock.virt()[src.au32Stride[0] * h + (y / 2) * src.au32Stride[1] + 2 * (x / 2) + c];
    }
    uint8_t out(uint32_t plane, uint32_t x, uint32_t y) const
    {
        // x may run into the stride padding, which the padding check uses. The position is right
        // as long as the plane strides are those set by the constructor.
        return dstBlock.virt()[(plane * h + y) * dst.au32Stride[plane] + x];
    }
    int32_t run(uint32_t mode = OPX_CSC_MODE_YUV2BGR_PLANAR, KE_OPX_HANDLE *handle = nullptr)
    {
        KE_OPX_HANDLE local = 0;
        OPX_CSC_CTRL_S ctrl = {mode};
        return KE_MPI_OPX_CSC(handle ? handle : &local, &src, &dst, &ctrl, 1);
    }
};

int32_t clamp255(double v)
{
    // The cast cuts off any fraction, so callers have to round first.
    return static_cast<int32_t>(std::min(255.0, std::max(0.0, v)));
}

TEST_F(Opx, CscGivesFullRangeBt601BlueGreenRedPlanes)
{
    // 512 x 512 holds every chroma pair once; 37 x 23 has odd sizes and padded strides.
    struct Geometry {
        uint32_t w, h, pad;
    } geometries[] = {{512, 512, 0}, {37, 23, 5}};
    std::mt19937 rng(11);
    for (const Geometry &g : geometries) {
        CscImages im(g.w, g.h, g.pad);
        im.srcBlock.fill_random(rng);
        im.dstBlock.fill(0x5A);
        if (g.w == 512) {
            // Steps through the 2 x 2 squares and gives each its own pair, x / 2 and y / 2. That
            // makes 256 * 256 combinations, each present once, over random luma.
            for (uint32_t y = 0; y < g.h; y += 2)
                for (uint32_t x = 0; x < g.w; x += 2) {
                    im.chroma(x, y, 0) = static_cast<uint8_t>(x / 2);
                    im.chroma(x, y, 1) = static_cast<uint8_t>(y / 2);
                }
        }
        KE_OPX_HANDLE h = 0;
        ASSERT_EQ(im.run(OPX_CSC_MODE_YUV2BGR_PLANAR, &h), KE_SUCCESS);
        uint32_t finish = 0;
        EXPECT_EQ(KE_MPI_OPX_Query(h, &finish, 1), KE_SUCCESS);
        uint32_t offByOne = 0;
        for (uint32_t y = 0; y < g.h; ++y) {
            for (uint32_t x = 0; x < g.w; ++x) {
                const double Y = im.luma(x, y), u = im.chroma(x, y, 0) - 128.0,
                             v = im.chroma(x, y, 1) - 128.0;
                // The documented 16.16 coefficients, rounded half up, then clamped.
                const int32_t fixed[3] = {clamp255(std::floor(Y + 116130 * u / 65536 + 0.5)),
                                          clamp255(std::floor(Y + (-22554 * u - 46802 * v) / 65536 + 0.5)),
                                          clamp255(std::floor(Y + 91881 * v / 65536 + 0.5))};
                // The same conversion with real coefficients. For Y = 100 and u = 1, blue is
                // 101.772 here and rounds to 102, just as the fixed-point form does.
                const double exact[3] = {Y + 1.772 * u, Y - 0.344136 * u - 0.714136 * v, Y + 1.402 * v};
                for (uint32_t p = 0; p < 3; ++p) {
                    const int32_t got = im.out(p, x, y);
                    ASSERT_EQ(got, fixed[p])
                        << g.w << "x" << g.h << " plane " << p << " at " << x << "," << y;
                    // The integer result must equal the fixed-point formula exactly, but may
                    // differ by one from the rounded real matrix where a value lies close to a
                    // half.
                    const int32_t diff = std::abs(got - clamp255(std::lround(exact[p])));
                    ASSERT_LE(diff, 1) << "plane " << p << " at " << x << "," << y;
                    offByOne += static_cast<uint32_t>(diff);
                }
            }
            for (uint32_t p = 0; p < 3; ++p)
                for (uint32_t x = g.w; x < g.w + g.pad; ++x)
                    ASSERT_EQ(im.out(p, x, y), 0x5A) << "stride padding stays";
        }
        // The sum covers all three planes of one geometry and must stay below 1 % of its pixel
        // count: 2621 for 512 x 512, 8 for 37 x 23.
        EXPECT_LT(offByOne, g.w * g.h / 100) << "rounding agrees with the real matrix almost everywhere";
    }
}

TEST_F(Opx, CscRefusals)
{
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing. Each edit spoils
        // one property of a valid 32 x 16 pair without padding, whose plane strides and chroma
        // stride are all 32; hence 31 and 30 are too short.
        void (*edit)(CscImages &);
        uint32_t mode;
        uint32_t code;
    } cases[] = {
        {"mode 0", [](CscImages &) {}, 0, KE_ERR_OPX_NOT_SUPPORT},
        {"mode 10", [](CscImages &) {}, OPX_CSC_MODE_BGR2YUV, KE_ERR_OPX_NOT_SUPPORT},
        {"source not YUV420SP", [](CscImages &i) { i.src.enType = OPX_IMG_YUV422SP; }, 2,
         KE_ERR_OPX_NOT_SUPPORT},
        {"packed destination", [](CscImages &i) { i.dst.enType = OPX_IMG_RGB_PACKED; }, 2,
         KE_ERR_OPX_NOT_SUPPORT},
        {"destination of another size", [](CscImages &i) { i.dst.u32Height = 15; }, 2,
         KE_ERR_OPX_ILLEGAL_PARAM},
        {"plane stride below width", [](CscImages &i) { i.dst.au32Stride[1] = 31; }, 2,
         KE_ERR_OPX_ILLEGAL_PARAM},
        {"chroma stride below row", [](CscImages &i) { i.src.au32Stride[1] = 30; }, 2,
         KE_ERR_OPX_ILLEGAL_PARAM},
        {"no rows", [](CscImages &i) { i.src.u32Height = 0; }, 2, KE_ERR_OPX_ILLEGAL_PARAM},
        {"red plane at 0", [](CscImages &i) { i.dst.au64PhyAddr[2] = 0; }, 2, KE_ERR_OPX_ADDR_ZERO},
        {"red plane past its block", [](CscImages &i) { i.dst.au64PhyAddr[2] += 1; }, 2,
         KE_ERR_OPX_ADDR_RANGE},
        {"chroma in no block", [](CscImages &i) { i.src.au64PhyAddr[1] = 0x20; }, 2, KE_ERR_OPX_ADDR_UNKNOWN},
    };
    for (const Case &c : cases) {
        // New images for each case, since the edit changes them for good.
        CscImages im(32, 16, 0);
        im.srcBlock.fill(0x80);
        im.dstBlock.fill(0x11);
        c.edit(im);
        KE_OPX_HANDLE h = 0;
        EXPECT_EQ(static_cast<uint32_t>(im.run(c.mode, &h)), c.code) << c.what;
        EXPECT_EQ(h, 0) << c.what;
        for (uint32_t i = 0; i < im.dstBlock.size(); ++i)
            ASSERT_EQ(im.dstBlock.virt()[i], 0x11) << c.what << ": a refused conversion writes nothing";
    }
    CscImages im(32, 16, 0);
    KE_OPX_HANDLE h = 0;
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_CSC(&h, &im.src, &im.dst, nullptr, 1)), KE_ERR_OPX_NULL_PTR);
    // Makes the next conversion fail. The run after it must succeed with the same images, so the
    // fault hits a single call.
    PLAT_TEST_OpxFail(PLAT_OPX_CSC, 1, 0xA01D8066u);
    EXPECT_EQ(static_cast<uint32_t>(im.run()), 0xA01D8066u);
    EXPECT_EQ(im.run(), KE_SUCCESS);
}

} // namespace
