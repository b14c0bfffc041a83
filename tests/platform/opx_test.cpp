#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ke_mpi_opx.h"
#include "media_block.h"
#include "plat_test.h"

using qvtest::MediaBlock;

namespace {

class Opx : public ::testing::Test {
protected:
    void SetUp() override { PLAT_TEST_Reset(); }
    void TearDown() override { PLAT_TEST_Reset(); }
};

OPX_DATA_S data(const MediaBlock &b, uint32_t off, uint32_t stride, uint32_t width, uint32_t height)
{
    OPX_DATA_S d = {};
    d.u64PhyAddr = b.phys() + off;
    d.u32Stride = stride;
    d.u32Width = width;
    d.u32Height = height;
    return d;
}

int32_t dma(const OPX_DATA_S &s, const OPX_DATA_S &d, KE_OPX_HANDLE *h = nullptr)
{
    KE_OPX_HANDLE local = 0;
    OPX_DMA_CTRL_S ctrl = {};
    return KE_MPI_OPX_DMA(h ? h : &local, &s, &d, &ctrl, 1);
}

TEST_F(Opx, DmaCopiesRowsWithBothStridesOnRandomRectangles)
{
    std::mt19937 rng(99);
    auto pick = [&](uint32_t lo, uint32_t hi) { return static_cast<uint32_t>(lo + rng() % (hi - lo + 1)); };
    for (int iter = 0; iter < 100; ++iter) {
        uint32_t w = pick(1, 300), h = pick(1, 60);
        uint32_t ss = w + pick(0, 40), ds = w + pick(0, 40);
        uint32_t soff = pick(0, 17), doff = pick(0, 17);
        MediaBlock src(soff + ss * h), dst(doff + ds * h + pick(0, 9));
        src.fill_random(rng);
        dst.fill_random(rng);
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
    dst.fill(0x11);
    for (const Case &c : cases)
        EXPECT_EQ(static_cast<uint32_t>(dma(c.s, c.d)), c.code) << c.what;
    for (uint32_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst.virt()[i], 0x11) << "a refused copy writes nothing";

    KE_OPX_HANDLE h = 0;
    OPX_DMA_CTRL_S ctrl = {1, 0};
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_DMA(&h, &s, &d, &ctrl, 1)), KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_DMA(&h, &s, &d, nullptr, 1)), KE_ERR_OPX_NULL_PTR);
    EXPECT_EQ(h, 0) << "no task handle for a refused submission";
}

TEST_F(Opx, QueryAnswersIssuedTasksAndTheBusyKnob)
{
    MediaBlock b(256);
    KE_OPX_HANDLE h = 0;
    ASSERT_EQ(dma(data(b, 0, 16, 16, 4), data(b, 128, 16, 16, 4), &h), KE_SUCCESS);
    uint32_t finish = 7;
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(0, &finish, 1)), KE_ERR_OPX_INVALID_HANDLE);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(h + 1, &finish, 1)), KE_ERR_OPX_INVALID_HANDLE);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(h, nullptr, 1)), KE_ERR_OPX_NULL_PTR);

    PLAT_TEST_OpxBusy(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(h, &finish, 1)), KE_ERR_OPX_BUSY);
        EXPECT_EQ(finish, 0u);
    }
    EXPECT_EQ(KE_MPI_OPX_Query(h, &finish, 0), KE_SUCCESS);
    EXPECT_EQ(finish, 1u);

    PLAT_TEST_OpxFail(PLAT_OPX_QUERY, 1, 0xA01D8077u);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Query(h, &finish, 1)), 0xA01D8077u);
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_QUERY), 8u);
}

TEST_F(Opx, InjectedOperatorFault)
{
    MediaBlock b(256);
    PLAT_TEST_OpxFail(PLAT_OPX_DMA, 2, 0xA01D8066u);
    EXPECT_EQ(dma(data(b, 0, 16, 16, 4), data(b, 128, 16, 16, 4)), KE_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(dma(data(b, 0, 16, 16, 4), data(b, 128, 16, 16, 4))), 0xA01D8066u);
    EXPECT_EQ(dma(data(b, 0, 16, 16, 4), data(b, 128, 16, 16, 4)), KE_SUCCESS);
}

TEST_F(Opx, OperatorsNotRunYetAnswerNotSupported)
{
    OPX_IMAGE_S img = {};
    OPX_MEM_INFO_S mem = {};
    OPX_MORPH_CTRL_S morph = {};
    OPX_CSC_CTRL_S csc = {};
    OPX_CCL_CTRL_S ccl = {};
    OPX_GMM2_CTRL_S gmm = {};
    KE_OPX_HANDLE h = 0;
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Erode(&h, &img, &img, &morph, 1)), KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_Dilate(&h, &img, &img, &morph, 1)), KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_CSC(&h, &img, &img, &csc, 1)), KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_CCL(&h, &img, &mem, &ccl, 1)), KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_GMM2(&h, &img, &img, &img, &img, &img, &mem, &gmm, 1)),
              KE_ERR_OPX_NOT_SUPPORT);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_OPX_GMM2(&h, &img, &img, nullptr, &img, &img, &mem, &gmm, 1)),
              KE_ERR_OPX_NULL_PTR);
    for (PLAT_OPX_OP_E op : {PLAT_OPX_ERODE, PLAT_OPX_DILATE, PLAT_OPX_CSC, PLAT_OPX_CCL})
        EXPECT_EQ(PLAT_TEST_OpxCalls(op), 1u) << op;
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_GMM2), 2u);
}

} // namespace
