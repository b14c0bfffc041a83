/*
 * Checks the wrappers around the OPX engine against a platform test double that counts calls,
 * plays busy and injects failures. A copy goes through argument checks, then submission, then a
 * wait that polls for completion, and the tests stop it at each of these stages. Where a copy
 * succeeds, the bytes are compared row by row. The remaining operators are checked for handing the
 * engine's answer to the caller, and the morphology masks cell by cell.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "log_capture.h"
#include "media_block.h"
#include "plat_test.h"
#include "qv_ivs_common.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"
#include "qv_opx_alg.h"

using qvtest::LogCapture;
using qvtest::MediaBlock;

namespace {

class OpxAlg : public ::testing::Test {
protected:
    void SetUp() override { PLAT_TEST_Reset(); }
    void TearDown() override { PLAT_TEST_Reset(); }
};

// An OPX image made by QV_KERA_CreateImage2 and freed with the scope.
struct Image {
    OPX_IMAGE_S img = {};
    uint32_t bytes = 0;
    // Measures the block as the growth in live bytes, because several images may exist at once.
    // EXPECT is used since a fatal ASSERT returns from the function, which a constructor does not
    // allow.
    Image(uint32_t type, uint32_t w, uint32_t h)
    {
        uint64_t before = PLAT_TEST_CmbLiveBytes("QV_KERA_CreateImage2");
        EXPECT_EQ(QV_KERA_CreateImage2(&img, type, w, h, 0), 0u);
        bytes = static_cast<uint32_t>(PLAT_TEST_CmbLiveBytes("QV_KERA_CreateImage2") - before);
    }
    // The object owns its block through plane 0. It must not be copied, as each copy would free
    // the same block again.
    ~Image() { qv_ivs_mem_free_cmb_heap(img.au64PhyAddr[0], data(), 0, 0, "test", 0); }
    uint8_t *data() const { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(img.au64VirAddr[0])); }
};

OPX_IMAGE_S plain(uint32_t w, uint32_t h, uint32_t stride)
{
    OPX_IMAGE_S img = {};
    img.u32Width = w;
    img.u32Height = h;
    img.au32Stride[0] = stride;
    // Non-zero but backed by no memory, so such an image suits only tests that are refused before
    // the engine is reached.
    img.au64PhyAddr[0] = 0x1000;
    return img;
}

TEST_F(OpxAlg, DmaSizeChecksComeBeforeTheEngine)
{
    LogCapture cap(4);
    const OPX_IMAGE_S ok = plain(64, 32, 64);
    // Each row breaks a limit on one side while the other side is valid, and the message must name
    // the side, the field and the value. Width 31 and height 0 are too small; 1921 and 1081 are
    // too large.
    struct Case {
        OPX_IMAGE_S src, dst;
        const char *msg;
    } cases[] = {
        {plain(1921, 32, 1921), ok, "src iWidth 1921"},
        {plain(31, 32, 32), ok, "src iWidth 31"},
        {plain(64, 0, 64), ok, "src iHeight 0"},
        {plain(64, 1081, 64), ok, "src iHeight 1081"},
        {plain(64, 32, 1936), ok, "src iWidthStep 1936"},
        {plain(64, 32, 16), ok, "src iWidthStep 16"},
        {ok, plain(2000, 32, 2000), "dst iWidth 2000"},
        {ok, plain(64, 1200, 64), "dst iHeight 1200"},
        {ok, plain(64, 32, 0), "dst iWidthStep 0"},
    };
    for (const Case &c : cases) {
        LogCapture::clear();
        EXPECT_EQ(QV_OPX_Dma(&c.src, &c.dst), QV_ERR_OUT_OF_RANGE) << c.msg;
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
    }
    EXPECT_EQ(QV_OPX_Dma(nullptr, &ok), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("pstSrcImg is null"));
    EXPECT_EQ(QV_OPX_Dma(&ok, nullptr), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("pstDstImg is null"));
    // Neither the range errors nor the null pointers above may have caused a submission.
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_DMA), 0u);
}

TEST_F(OpxAlg, DmaCopiesTheFirstPlaneAsTheTypeLaysItOut)
{
    // Bytes per pixel and rows of the copy, per source type.
    struct Case {
        uint32_t type, scale, rowsNum, rowsDen;
    } cases[] = {
        {0, 1, 1, 1}, {2, 1, 3, 2}, {3, 1, 2, 1}, {4, 1, 1, 1}, {8, 2, 1, 1},
        {9, 2, 1, 1}, {10, 3, 1, 1}, {11, 1, 3, 1}, {12, 4, 1, 1}, {15, 8, 1, 1},
    };
    // The fixed seed repeats the same bytes in each run, so a failure can be reproduced.
    std::mt19937 rng(21);
    const uint32_t w = 40, h = 10;
    for (const Case &c : cases) {
        Image src(c.type, w, h); // stride 48
        Image dst(c.type, 2 * w, h); // stride 80: a wider destination keeps its own stride
        for (uint32_t i = 0; i < src.bytes; ++i)
            src.data()[i] = static_cast<uint8_t>(rng());
        memset(dst.data(), 0, dst.bytes);
        src.img.u32Width = w;
        ASSERT_EQ(QV_OPX_Dma(&src.img, &dst.img), 0u) << c.type;
        const uint32_t rows = h * c.rowsNum / c.rowsDen;
        // The stored strides count pixels. For type 10 the steps in bytes are 48 * 3 = 144 and 80
        // * 3 = 240, of which 40 * 3 = 120 are copied per row.
        const uint32_t ss = src.img.au32Stride[0] * c.scale, ds = dst.img.au32Stride[0] * c.scale;
        for (uint32_t y = 0; y < rows; ++y) {
            ASSERT_EQ(memcmp(dst.data() + y * ds, src.data() + y * ss, w * c.scale), 0) << c.type << " row " << y;
            // The destination was zeroed, so any other value means that the copy ran past the
            // source width. The second condition keeps the scan inside the block.
            for (uint32_t x = w * c.scale; x < ds && y * ds + x < dst.bytes; ++x)
                ASSERT_EQ(dst.data()[y * ds + x], 0) << c.type << " past the width, row " << y;
        }
        // Covers what lies below the copied rows, such as the second plane of type 4: 1200 - 800 =
        // 400 bytes that must stay zero.
        for (uint32_t i = rows * ds; i < dst.bytes; ++i)
            ASSERT_EQ(dst.data()[i], 0) << c.type << " past the rows";
    }
}

TEST_F(OpxAlg, WaitAllowsTwelveQueries)
{
    LogCapture cap(4);
    Image a(0, 64, 8), b(0, 64, 8);
    // Eleven busy answers leave the twelfth query to report completion, the last one the wait
    // allows.
    PLAT_TEST_OpxBusy(11);
    EXPECT_EQ(QV_OPX_Dma(&a.img, &b.img), 0u);
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_QUERY), 12u);

    // Sets the call counters back, so that the next 12 belongs to the second copy alone.
    PLAT_TEST_Reset();
    PLAT_TEST_OpxBusy(100);
    // With more busy answers than allowed tries, the wait gives up after the twelfth and the busy
    // code becomes the result.
    EXPECT_EQ(QV_OPX_Dma(&a.img, &b.img), QV_OPX_BUSY);
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_QUERY), 12u);
    EXPECT_TRUE(LogCapture::has("QV_OPX_Query_Block 0xa01d8041 error"));

    PLAT_TEST_Reset();
    LogCapture::clear();
    PLAT_TEST_OpxFail(PLAT_OPX_QUERY, 1, 0xA01D8003u);
    EXPECT_EQ(QV_OPX_Dma(&a.img, &b.img), 0xA01D8003u);
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_QUERY), 1u) << "only busy answers are retried";
    EXPECT_TRUE(LogCapture::has("QV_OPX_Query_Block 0xa01d8003 error"));

    uint32_t finish = 0;
    // A handle no submission here has returned, so the engine itself must reject it.
    KE_OPX_HANDLE never = 0x7FFFFFF0;
    EXPECT_EQ(QV_OPX_Query(never, &finish, 1), KE_ERR_OPX_INVALID_HANDLE);
    EXPECT_EQ(QV_OPX_Query(never, nullptr, 1), QV_ERR_NULL_PTR);
}

TEST_F(OpxAlg, EngineFailuresArePassedUp)
{
    LogCapture cap(4);
    Image a(0, 64, 8);
    // A plain copy of the record that owns nothing: clearing its address does not disturb the
    // image a, which still frees the block with its own.
    OPX_IMAGE_S heap = a.img;
    heap.au64PhyAddr[0] = 0; // a heap image: the engine cannot address it
    EXPECT_EQ(QV_OPX_Dma(&heap, &a.img), KE_ERR_OPX_ADDR_ZERO);
    EXPECT_TRUE(LogCapture::has("KE_MPI_OPX_DMA 0xa01d8010 error"));
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_QUERY), 0u) << "no wait after a failed submission";
}

TEST_F(OpxAlg, DmaYuvCopiesTheWholeFrameAsOnePlane)
{
    std::mt19937 rng(4);
    const uint32_t w = 1920, h = 1080;
    // Height and a half covers both planes: 1920 * 1620 bytes in the source and 2048 * 1620 in the
    // destination, whose rows are 128 bytes longer.
    MediaBlock src(w * h * 3 / 2), dst(2048 * h * 3 / 2);
    src.fill_random(rng);
    dst.fill(0);
    ST_DL_IMAGE s = {};
    s.iWidth = w;
    s.iHeight = h;
    s.iWidthStep = w;
    s.eType = QV_IMAGE_TYPE_YUV420SP;
    s.u64PhyAddr = src.phys();
    s.pucImageData = src.virt();
    ST_DL_IMAGE d = s;
    // The step of 2048 must be accepted here, although QV_OPX_Dma turns down a source step of
    // 1936.
    d.iWidthStep = 2048;
    d.u64PhyAddr = dst.phys();
    d.pucImageData = dst.virt();
    ASSERT_EQ(QV_OPX_DmaYuv(&s, &d), 0u);
    // All 1620 rows are compared in one run, which works because the second plane follows the
    // first directly in both buffers.
    for (uint32_t y = 0; y < h * 3 / 2; ++y)
        ASSERT_EQ(memcmp(dst.virt() + y * 2048, src.virt() + y * w, w), 0) << "row " << y;

    LogCapture cap(4);
    // Without a physical address the engine refuses the source, and its own code must come back
    // unchanged.
    s.u64PhyAddr = 0;
    EXPECT_EQ(QV_OPX_DmaYuv(&s, &d), KE_ERR_OPX_ADDR_ZERO);
    EXPECT_EQ(QV_OPX_DmaYuv(nullptr, &d), QV_ERR_NULL_PTR);
}

int members(const OPX_MORPH_CTRL_S &c)
{
    int n = 0;
    for (uint8_t v : c.au8Mask) {
        // A mask cell is either off or fully on; other values would escape the count below.
        EXPECT_TRUE(v == 0 || v == 255);
        n += v == 255 ? 1 : 0;
    }
    return n;
}

TEST_F(OpxAlg, MorphologyMasks)
{
    // The rows hold 1, 3, 5, 3 and 1 set cells, 13 in total. The disc is the full 5 by 5 square
    // without its corners, 25 - 4 = 21, and the cross fills just the middle of the inner 3 by 3
    // cells.
    const uint8_t diamond[25] = {0,   0,   255, 0,   0,   0,   255, 255, 255, 0,   255, 255, 255,
                                 255, 255, 0,   255, 255, 255, 0,   0,   0,   255, 0,   0};
    const uint8_t disc[25] = {0,   255, 255, 255, 0,   255, 255, 255, 255, 255, 255, 255, 255,
                              255, 255, 255, 255, 255, 255, 255, 0,   255, 255, 255, 0};
    const uint8_t cross[25] = {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        uint32_t kind;
        const uint8_t *mask;
        int cells;
    } cases[] = {{1, diamond, 13}, {2, disc, 21}, {0, cross, 5}, {3, cross, 5}, {0xFFFFFFFF, cross, 5}};
    for (const Case &c : cases) {
        OPX_MORPH_CTRL_S ctrl;
        // Neither 0 nor 255, so a cell that the call failed to write shows up in the comparison.
        memset(&ctrl, 0x77, sizeof ctrl);
        ASSERT_EQ(QV_OPX_GetMorp(c.kind, &ctrl), 0u);
        EXPECT_EQ(memcmp(ctrl.au8Mask, c.mask, 25), 0) << c.kind;
        EXPECT_EQ(members(ctrl), c.cells) << c.kind;
    }
    EXPECT_EQ(QV_OPX_GetMorp(1, nullptr), QV_ERR_NULL_PTR);
}

TEST_F(OpxAlg, OperatorsPassTheEngineAnswerUp)
{
    LogCapture cap(4);
    Image a(0, 64, 8), b(0, 64, 8);
    OPX_MEM_INFO_S blob = {};
    OPX_CCL_CTRL_S ccl = {};
    OPX_GMM2_CTRL_S gmm = {};
    KE_OPX_HANDLE h = 0;
    // The operators run while this table is being built, in the order of its rows. Their messages
    // are therefore already logged when the loop starts, and clearing the log inside it would lose
    // them.
    struct Case {
        const char *msg;
        uint32_t ret;
    } cases[] = {
        {"KE_MPI_OPX_Erode error", QV_OPX_Erode(&a.img, &b.img, 2)},
        {"KE_MPI_OPX_Dilate error", QV_OPX_Dilate(&a.img, &b.img, 0)},
        {"KE_MPI_OPX_CSC 0xa01d8008 error", QV_OPX_Csc(&a.img, &b.img, 1)},
        {"KE_MPI_OPX_CCL error. 0xa01d8008", QV_OPX_CCL(&a.img, &blob, &ccl)},
        {"KE_MPI_OPX_GMM2 0xa01d8008 error", QV_OPX_GMM2(&h, &a.img, &a.img, &b.img, &b.img, &b.img, &blob, &gmm)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.ret, KE_ERR_OPX_NOT_SUPPORT) << c.msg;
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
    }
    // One call each shows that the answer came from the engine and that a refused operation is not
    // tried again. The count is taken before the null checks below.
    for (PLAT_OPX_OP_E op : {PLAT_OPX_ERODE, PLAT_OPX_DILATE, PLAT_OPX_CSC, PLAT_OPX_CCL, PLAT_OPX_GMM2})
        EXPECT_EQ(PLAT_TEST_OpxCalls(op), 1u) << op;
    EXPECT_EQ(QV_OPX_Erode(nullptr, &b.img, 0), QV_ERR_NULL_PTR);
    EXPECT_EQ(QV_OPX_Csc(&a.img, nullptr, 0), QV_ERR_NULL_PTR);
}

} // namespace
