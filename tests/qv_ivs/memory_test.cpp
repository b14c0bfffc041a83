/*
 * Checks the allocation wrappers for heap memory and for platform CMB blocks, along with the
 * record of memory budgets. Callers pass their function name and line, which turn up in messages
 * and, for CMB, as the name under which the platform test counters find the block. Bad arguments
 * and platform failures are provoked on purpose and judged by return code and log text.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "plat_test.h"
#include "qv_ivs_common.h"
#include "qv_ivs_memory.h"

using qvtest::LogCapture;

namespace {

TEST(Memory, HeapMessages)
{
    LogCapture cap(4);
    EXPECT_EQ(qv_ivs_mem_alloc_heap(0, "caller_fn", 12), nullptr);
    ASSERT_EQ(LogCapture::all().size(), 1u);
    std::string l = LogCapture::all()[0];
    // The text is 18 characters long and must end the line: this message, unlike the others here,
    // carries no caller name or line.
    EXPECT_EQ(l.substr(l.size() - 18), "please set arm mem");

    LogCapture::clear();
    qv_ivs_mem_free_heap(nullptr, "caller_fn", 34);
    EXPECT_TRUE(LogCapture::has("please set arm mem [caller_fn][34]"));

    // Emptied between steps, so that a match cannot come from an earlier call.
    LogCapture::clear();
    EXPECT_EQ(qv_ivs_mem_alloc_default(0, "dflt", 5), nullptr);
    qv_ivs_mem_free_default(nullptr, "dflt", 6);
    EXPECT_TRUE(LogCapture::has("please set arm mem [dflt][5]"));
    EXPECT_TRUE(LogCapture::has("please set arm mem [dflt][6]"));

    void *p = qv_ivs_mem_alloc_heap(16, "caller_fn", 1);
    ASSERT_NE(p, nullptr);
    qv_ivs_mem_free_heap(p, "caller_fn", 2);
}

TEST(Memory, CmbBlockIsNamedAfterTheCaller)
{
    PLAT_TEST_Reset();
    uint64_t phys = 0;
    void *virt = nullptr;
    // One call fills in both addresses of the block, and the free below needs the two of them
    // again.
    ASSERT_EQ(qv_ivs_mem_alloc_cmb_heap(&phys, &virt, 4096, 0, "QV_TEST_Owner", 7), 0u);
    EXPECT_NE(phys, 0u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_TEST_Owner"), 1u);
    EXPECT_EQ(PLAT_TEST_CmbIsCached(phys), 1);
    EXPECT_EQ(qv_ivs_mem_free_cmb_heap(phys, virt, 4096, 0, "QV_TEST_Owner", 8), 0u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_TEST_Owner"), 0u);
}

TEST(Memory, CmbFailures)
{
    LogCapture cap(4);
    PLAT_TEST_Reset();
    uint64_t phys = 0;
    void *virt = nullptr;
    EXPECT_EQ(qv_ivs_mem_alloc_cmb_heap(nullptr, &virt, 16, 0, "who", 3), QV_ERR_NULL_PTR);
    EXPECT_TRUE(LogCapture::has("please set cmb mem [who][3]"));

    // Makes the next allocation fail with a platform code. That code appears in the log, but the
    // caller receives QV_ERR_MALLOC and both outputs keep their initial values.
    PLAT_TEST_CmbFailNth(1, 0xA0028003u);
    EXPECT_EQ(qv_ivs_mem_alloc_cmb_heap(&phys, &virt, 16, 0, "who", 4), QV_ERR_MALLOC);
    EXPECT_TRUE(LogCapture::has("KE_MPI_SYS_CmbAlloc_Cached error:0xa0028003"));
    EXPECT_TRUE(LogCapture::has("cmb alloc error 0xa0028003 [who][4]"));
    EXPECT_EQ(phys, 0u);
    EXPECT_EQ(virt, nullptr);

    LogCapture::clear();
    // A physical address of 0 is logged and still answered with success; &phys merely serves as a
    // non-null pointer.
    EXPECT_EQ(qv_ivs_mem_free_cmb_heap(0, &phys, 16, 0, "who", 5), 0u);
    EXPECT_TRUE(LogCapture::has("please set cmb mem [who][5]"));
    // A platform refusal of the free is passed up.
    int dummy;
    // Both addresses pass the check for null, so the request reaches the platform, which has no
    // block at 0x1000.
    EXPECT_NE(qv_ivs_mem_free_cmb_heap(0x1000, &dummy, 16, 0, "who", 6), 0u);
    PLAT_TEST_Reset();
}

TEST(Memory, BudgetRecords)
{
    ST_IVS_MEM_HANDLE arm = {{29u << 20, 0, 0, 0, 0, 0}};
    ST_IVS_MEM_HANDLE cmb = {{105u << 20, 0, 0, 0, 0, 0}};
    EXPECT_EQ(qv_ivs_mem_init(&arm, &cmb, 0), 0u);
    EXPECT_EQ(qv_ivs_mem_set_heap(&arm, &cmb), 0u);
    // The handle keeps the pointers and not copies, so the records must outlive their
    // registration. Both are local to this test, hence the call with null pointers before it ends.
    EXPECT_EQ(g_qv_ivs_mem_handle.pstArm, &arm);
    EXPECT_EQ(qv_ivs_mem_set_heap(nullptr, nullptr), 0u);
    EXPECT_EQ(g_qv_ivs_mem_handle.pstCmb, nullptr);
    EXPECT_EQ(qv_ivs_mem_del(&arm, &cmb, 0), 0u);
}

} // namespace
