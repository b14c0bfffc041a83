/*
 * Checks how QV_KERA_CreateImage2 sizes one CMB block for an image type and spreads the plane
 * addresses over it. The platform test counters tell how many bytes are live and whether an
 * allocation took place. The fixture resets them around each test, because the checks compare
 * absolute counts.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "plat_test.h"
#include "qv_ivs_common.h"
#include "qv_ivs_memory.h"
#include "qv_kera_comm.h"

using qvtest::LogCapture;

namespace {

class CreateImage2 : public ::testing::Test {
protected:
    void SetUp() override { PLAT_TEST_Reset(); }
    void TearDown() override { PLAT_TEST_Reset(); }
};

void free_image(OPX_IMAGE_S &img)
{
    // All planes lie in one block, so freeing the address of plane 0 releases the whole image.
    ASSERT_EQ(qv_ivs_mem_free_cmb_heap(img.au64PhyAddr[0], reinterpret_cast<void *>(static_cast<uintptr_t>(img.au64VirAddr[0])), 0, 0,
                                       "test", 0),
              0u);
}

TEST_F(CreateImage2, BlocksAndPlanesByType)
{
    // Width 100 gives stride 112; height 50.
    const uint64_t s = 112, h = 50, p = s * h;
    struct Case {
        uint32_t type;
        uint64_t size;
        uint32_t planes;      // planes set
        uint64_t off[3];      // plane offsets from the block start
    } cases[] = {
        {0, p, 1, {0}},
        {1, p, 1, {0}},
        {2, p * 3 / 2, 2, {0, p}},
        {3, p * 2, 2, {0, p}},
        {4, p * 3 / 2, 2, {0, p}},
        {8, p * 2, 1, {0}},
        {9, p * 2, 1, {0}},
        {10, p * 3, 3, {0, 1, 2}},
        {11, p * 3, 3, {0, p, 2 * p}},
        {12, p * 4, 1, {0}},
        {13, p * 4, 1, {0}},
        {14, p * 8, 1, {0}},
        {15, p * 8, 1, {0}},
    };
    for (const Case &c : cases) {
        OPX_IMAGE_S img;
        // A pattern that no valid address matches, so that planes the call must leave alone can be
        // recognised.
        memset(&img, 0xEE, sizeof img);
        ASSERT_EQ(QV_KERA_CreateImage2(&img, c.type, 100, 50, 3), 0u) << c.type;
        EXPECT_EQ(img.enType, c.type);
        EXPECT_EQ(img.u32Width, 100u);
        EXPECT_EQ(img.u32Height, 50u);
        // Blocks are counted under the name of the function that allocated them. The figure fits a
        // single image because each round frees its own.
        EXPECT_EQ(PLAT_TEST_CmbLiveBytes("QV_KERA_CreateImage2"), c.size) << c.type;
        EXPECT_EQ(PLAT_TEST_CmbIsCached(img.au64PhyAddr[0]), 1);
        for (uint32_t i = 0; i < 3; ++i) {
            if (i < c.planes) {
                EXPECT_EQ(img.au64PhyAddr[i] - img.au64PhyAddr[0], c.off[i]) << c.type << " plane " << i;
                EXPECT_EQ(img.au64VirAddr[i] - img.au64VirAddr[0], c.off[i]) << c.type << " plane " << i;
                // The stride counts pixels: it stays 112 even for types with 3, 4 or 8 bytes per
                // pixel.
                EXPECT_EQ(img.au32Stride[i], s) << c.type << " plane " << i;
            } else {
                EXPECT_EQ(img.au64PhyAddr[i], 0xEEEEEEEEEEEEEEEEull) << "untouched " << c.type << " plane " << i;
            }
        }
        free_image(img);
    }
}

TEST_F(CreateImage2, TypesWithoutBlockAllocateNothing)
{
    for (uint32_t type : {5u, 6u, 7u, 16u, 40u}) {
        OPX_IMAGE_S img = {};
        // A marker that must survive: the call succeeds and sets the stride, but leaves the
        // address as it was.
        img.au64PhyAddr[0] = 0x1234;
        EXPECT_EQ(QV_KERA_CreateImage2(&img, type, 100, 50, 0), 0u);
        EXPECT_EQ(img.au32Stride[0], 112u);
        EXPECT_EQ(img.au64PhyAddr[0], 0x1234u);
    }
    EXPECT_EQ(PLAT_TEST_CmbAllocCount(), 0u);
}

TEST_F(CreateImage2, Refusals)
{
    LogCapture cap(4);
    // A null image gives all ones here, not one of the QV_ERR codes used for the other refusals.
    EXPECT_EQ(QV_KERA_CreateImage2(nullptr, 2, 100, 50, 0), 0xFFFFFFFFu);
    EXPECT_TRUE(LogCapture::has("pstImg is null"));

    OPX_IMAGE_S img = {};
    EXPECT_EQ(QV_KERA_CreateImage2(&img, 2, 0, 50, 0), QV_ERR_STRIDE_ZERO);
    EXPECT_TRUE(LogCapture::has("Division By Zero"));
    // The stride is a 16-bit value: 65521 rounds up to 65536, which is 0.
    EXPECT_EQ(QV_KERA_CreateImage2(&img, 2, 65521, 2, 0), QV_ERR_STRIDE_ZERO);
    EXPECT_EQ(PLAT_TEST_CmbAllocCount(), 0u);

    LogCapture::clear();
    PLAT_TEST_CmbFailNth(1, 0xA0028003u);
    EXPECT_EQ(QV_KERA_CreateImage2(&img, 2, 100, 50, 0), QV_ERR_MALLOC);
    // The size is 112 * 50 * 3 / 2 = 8400, computed from the stride and not from the width.
    EXPECT_TRUE(LogCapture::has("Cmb Alloc fail,Error(0x8000014),size:8400 s:112 h:50"));
    // Armed again, since the previous failure was used up by the call before.
    PLAT_TEST_CmbFailNth(1, 0xA0028003u);
    EXPECT_EQ(QV_KERA_CreateImage2(&img, 10, 100, 50, 0), QV_ERR_MALLOC);
    const std::string plain = "Cmb Alloc fail,Error(0x8000014)";
    const std::string last = LogCapture::all().back();
    // For type 10 the message has to stop after the code, without size, stride or height.
    EXPECT_EQ(last.substr(last.size() - plain.size()), plain) << last;

    // A block too large for one allocation is refused, not cut short.
    EXPECT_EQ(QV_KERA_CreateImage2(&img, 14, 65520, 65535, 0), QV_ERR_MALLOC);
    EXPECT_EQ(PLAT_TEST_CmbAllocCount(), 0u);
}

} // namespace
