/*
 * Pins down how the media memory calls behave on the test platform: which addresses an allocation
 * returns, which error each bad call gets, and what the counters show afterwards. The fixture
 * resets the platform before and after each test, so the exact counts start from zero and no
 * injected fault carries over. Most tests allocate a named block, misuse it or look it up, then
 * free it and check that its addresses are no longer accepted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ke_mpi_sys.h"
#include "plat_test.h"

namespace {

class Cmb : public ::testing::Test {
protected:
    void SetUp() override { PLAT_TEST_Reset(); }
    void TearDown() override { PLAT_TEST_Reset(); }
};

TEST_F(Cmb, AllocGivesDistinctAlignedAddressesThatAreNeverReused)
{
    std::set<uint64_t> seen;
    for (int i = 0; i < 20; ++i) {
        uint64_t phys = 0;
        void *virt = nullptr;
        // Sizes run from 100 to 119, none a multiple of 64 or 4096, so the alignment checked below
        // cannot come from the size.
        ASSERT_EQ(KE_MPI_SYS_CmbAlloc_Cached(&phys, &virt, "blk", nullptr, 100 + i), KE_SUCCESS);
        EXPECT_NE(phys, 0u);
        EXPECT_EQ(phys % 4096, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(virt) % 64, 0u);
        // The previous block is already freed at this point, so an allocator that recycled
        // addresses would fail here.
        EXPECT_TRUE(seen.insert(phys).second);
        memset(virt, 0xAB, 100 + i); // the whole block is usable
        ASSERT_EQ(KE_MPI_SYS_CmbFree(phys, virt), KE_SUCCESS);
    }
    EXPECT_EQ(PLAT_TEST_CmbAllocCount(), 20u);
    EXPECT_EQ(PLAT_TEST_CmbFreeCount(), 20u);
}

TEST_F(Cmb, AllocRefusals)
{
    uint64_t phys = 0;
    void *virt = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbAlloc(nullptr, &virt, "a", nullptr, 8)), KE_ERR_CMB_NULL_PTR);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbAlloc(&phys, nullptr, "a", nullptr, 8)), KE_ERR_CMB_NULL_PTR);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbAlloc(&phys, &virt, "a", nullptr, 0)), KE_ERR_CMB_ILLEGAL_LEN);
    // A refused allocation leaves both outputs as they were.
    EXPECT_EQ(phys, 0u);
    EXPECT_EQ(virt, nullptr);
}

TEST_F(Cmb, FreeChecksItsAddresses)
{
    uint64_t phys = 0;
    void *virt = nullptr;
    ASSERT_EQ(KE_MPI_SYS_CmbAlloc(&phys, &virt, "blk", nullptr, 256), KE_SUCCESS);
    EXPECT_EQ(PLAT_TEST_CmbIsCached(phys), 0);
    // An address inside a live block is as unknown as one outside it, because a free needs the
    // block's start. With the right start and a wrong virtual address the error is a mismatch
    // instead.
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbFree(phys + 16, virt)), KE_ERR_CMB_UNKNOWN);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbFree(0x1234, virt)), KE_ERR_CMB_UNKNOWN);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbFree(phys, static_cast<char *>(virt) + 1)), KE_ERR_CMB_MISMATCH);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("blk"), 1u) << "a refused free frees nothing";
    EXPECT_EQ(KE_MPI_SYS_CmbFree(phys, virt), KE_SUCCESS);
    // A block that was freed is remembered, so a second free gets its own code and not the one for
    // an unknown address.
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbFree(phys, virt)), KE_ERR_CMB_DOUBLE_FREE);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("blk"), 0u);
}

TEST_F(Cmb, FlushInsideOneBlockOnly)
{
    uint64_t phys = 0;
    void *virt = nullptr;
    ASSERT_EQ(KE_MPI_SYS_CmbAlloc_Cached(&phys, &virt, "blk", nullptr, 1000), KE_SUCCESS);
    char *v = static_cast<char *>(virt);
    // A flush must start inside the block and end no later than its last byte. Offset 500 with
    // size 501 ends at 1001 of 1000 and is a range error, while offset 1000 already starts outside
    // and is unknown. virt_delta moves the virtual address away from the physical one.
    struct Case {
        uint64_t off;
        uint32_t size;
        int virt_delta;
        uint32_t code;
    } cases[] = {
        {0, 1000, 0, KE_SUCCESS},
        {100, 900, 0, KE_SUCCESS},
        {999, 1, 0, KE_SUCCESS},
        {0, 1001, 0, KE_ERR_CMB_RANGE},
        {500, 501, 0, KE_ERR_CMB_RANGE},
        {1000, 1, 0, KE_ERR_CMB_UNKNOWN},
        {100, 10, 4, KE_ERR_CMB_MISMATCH},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbFlushCache(phys + c.off, v + c.off + c.virt_delta, c.size)), c.code)
            << "offset " << c.off << " size " << c.size;
    }
    // Only the three accepted flushes count.
    EXPECT_EQ(PLAT_TEST_CmbFlushCount(), 3u);
    ASSERT_EQ(KE_MPI_SYS_CmbFree(phys, virt), KE_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbFlushCache(phys, virt, 10)), KE_ERR_CMB_UNKNOWN);
}

TEST_F(Cmb, FaultInjectionAndLiveCounts)
{
    uint64_t p[3];
    void *v[3];
    // The count starts here: the first allocation passes, the second fails with the given code,
    // and the same request then succeeds because the fault is used up.
    PLAT_TEST_CmbFailNth(2, 0xA0028003u);
    EXPECT_EQ(KE_MPI_SYS_CmbAlloc_Cached(&p[0], &v[0], "model_a", nullptr, 10), KE_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbAlloc_Cached(&p[1], &v[1], "model_b", nullptr, 20)), 0xA0028003u);
    EXPECT_EQ(KE_MPI_SYS_CmbAlloc_Cached(&p[1], &v[1], "model_b", nullptr, 20), KE_SUCCESS);

    // The trailing star matches by prefix, so img_x is refused until the null name clears the
    // fault.
    PLAT_TEST_CmbFailName("img_*", 0x99u);
    EXPECT_EQ(static_cast<uint32_t>(KE_MPI_SYS_CmbAlloc_Cached(&p[2], &v[2], "img_x", nullptr, 30)), 0x99u);
    PLAT_TEST_CmbFailName(nullptr, 0);
    EXPECT_EQ(KE_MPI_SYS_CmbAlloc_Cached(&p[2], &v[2], "img_x", nullptr, 30), KE_SUCCESS);

    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("model_*"), 2u);
    // Live bytes add up the requested sizes, 10 + 20, not sizes rounded to pages. The refused
    // model_b request adds nothing.
    EXPECT_EQ(PLAT_TEST_CmbLiveBytes("model_*"), 30u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBytes("img_x"), 30u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KE_MPI_SYS_CmbFree(p[i], v[i]), KE_SUCCESS);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("model_*"), 0u);
}

TEST_F(Cmb, VideoBufferLookups)
{
    uint64_t phys = 0;
    void *virt = nullptr;
    ASSERT_EQ(KE_MPI_SYS_CmbAlloc(&phys, &virt, "frame", nullptr, 4096), KE_SUCCESS);
    // An address anywhere in the block gives the same handle as its start.
    uint32_t h = KE_MPI_VB_PhysAddr2Handle(phys + 100);
    EXPECT_NE(h, KE_VB_INVALID_HANDLE);
    EXPECT_EQ(h, KE_MPI_VB_PhysAddr2Handle(phys));
    EXPECT_EQ(KE_MPI_VB_Handle2PoolId(h), 0);
    // The end is exclusive: 4096 is one past the last byte.
    EXPECT_EQ(KE_MPI_VB_PhysAddr2Handle(phys + 4096), KE_VB_INVALID_HANDLE);
    ASSERT_EQ(KE_MPI_SYS_CmbFree(phys, virt), KE_SUCCESS);
    EXPECT_EQ(KE_MPI_VB_PhysAddr2Handle(phys), KE_VB_INVALID_HANDLE);
    // The handle taken earlier goes stale with the free and no longer names a pool.
    EXPECT_EQ(KE_MPI_VB_Handle2PoolId(h), -1);
}

} // namespace
