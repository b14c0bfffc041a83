/*
 * Checks the life of the library's global handle: a handle is made from a configuration text,
 * becomes the current one, and is given up by a destroy call that also clears the caller's
 * pointer. The tests share process-wide state, the current handle and the model handle behind it,
 * so each one that creates a handle destroys it again before it ends. Refused calls are checked by
 * return code and, in several cases, by the logged line.
 */
#include <gtest/gtest.h>

#include <string>

#include "init_text.h"
#include "iqv_ipc.h"
#include "log_capture.h"
#include "plat_test.h"
#include "qv_ipc_global.h"

using qvtest::LogCapture;

namespace {

TEST(Init, ChecksTheTextFirst)
{
    LogCapture cap(4);
    void *h = nullptr;
    EXPECT_EQ(IQV_IPC_Init(nullptr, nullptr), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("IQV_IPC_Init pcXmlContent is NULL."));
    std::string text = qvtest::init_xml();
    // The text is valid here, so this call gets as far as the handle check. The call above passes
    // null for both and reports the text, which fixes the order.
    EXPECT_EQ(IQV_IPC_Init(nullptr, &text[0]), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("IQV_IPC_Init ppGlobalHandle is NULL."));
    EXPECT_EQ(h, nullptr);
}

TEST(Init, FailedInitLeavesNothing)
{
    LogCapture cap(4);
    // The count is taken before the call and compared afterwards, so blocks held by something else
    // don't disturb the leak check.
    uint32_t liveBlocks = PLAT_TEST_CmbLiveBlocks(nullptr);
    void *h = nullptr;
    std::string bad = "<init_config><run_mode>9</run_mode></init_config>";
    uint32_t ret = IQV_IPC_Init(&h, &bad[0]);
    EXPECT_NE(ret, 0u);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(QV_IPC_GetGlobalHandle(), nullptr);
    EXPECT_EQ(QV_Get_MdlHandle(), nullptr);
    EXPECT_TRUE(LogCapture::has("failed. ret="));
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks(nullptr), liveBlocks);
}

TEST(Init, CurrentHandleAndRunMode)
{
    for (int mode : {0, 1}) {
        std::string text = qvtest::init_xml(mode);
        void *h = nullptr;
        ASSERT_EQ(IQV_IPC_Init(&h, &text[0]), 0u) << mode;
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(QV_IPC_GetGlobalHandle(), h);
        EXPECT_NE(QV_Get_MdlHandle(), nullptr);
        EXPECT_EQ(QV_IPC_IsTraditionalMode(), mode == 1 ? 1u : 0u);
        EXPECT_EQ(text.find("first channel"), std::string::npos) << "comments are blanked in place";
        ASSERT_EQ(IQV_IPC_Destroy(&h), 0u);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(QV_Get_MdlHandle(), nullptr);
        EXPECT_EQ(QV_IPC_IsTraditionalMode(), 0u);
    }
}

TEST(Destroy, RefusedWhileASlotIsInUse)
{
    LogCapture cap(4);
    std::string text = qvtest::init_xml();
    void *h = nullptr;
    ASSERT_EQ(IQV_IPC_Init(&h, &text[0]), 0u);
    QV_IPC_GLOBAL_HANDLE *g = static_cast<QV_IPC_GLOBAL_HANDLE *>(h);
    // Two kinds of nonzero slot word are tried, the reserved marker and an arbitrary value; slot 5
    // must be back at 0 before the destroy below succeeds.
    for (uintptr_t word : {QV_IPC_SLOT_RESERVED, static_cast<uintptr_t>(0x1234)}) {
        g->auiSlot[5] = word;
        LogCapture::clear();
        EXPECT_EQ(IQV_IPC_Destroy(&h), IQV_IPC_ERR_BUSY);
        EXPECT_EQ(h, g);
        EXPECT_TRUE(LogCapture::all().empty());
        EXPECT_NE(QV_Get_MdlHandle(), nullptr) << "the handle stays usable";
    }
    g->auiSlot[5] = 0;
    EXPECT_EQ(IQV_IPC_Destroy(&h), 0u);
    EXPECT_EQ(h, nullptr);

    void *none = nullptr;
    EXPECT_EQ(IQV_IPC_Destroy(nullptr), IQV_IPC_ERR_NULL);
    EXPECT_EQ(IQV_IPC_Destroy(&none), IQV_IPC_ERR_NULL);
    EXPECT_TRUE(LogCapture::has("IQV_IPC_Destroy *ppGlobalHandle is NULL."));
}

// Destroying an older handle keeps the newer one current.
TEST(Destroy, OnlyTheDestroyedHandleStopsBeingCurrent)
{
    std::string t1 = qvtest::init_xml(), t2 = qvtest::init_xml(0);
    void *h1 = nullptr, *h2 = nullptr;
    ASSERT_EQ(IQV_IPC_Init(&h1, &t1[0]), 0u);
    ASSERT_EQ(IQV_IPC_Init(&h2, &t2[0]), 0u);
    EXPECT_EQ(QV_IPC_GetGlobalHandle(), h2);
    // Kept to show that destroying h1 leaves the model handle of h2 in place, not merely some
    // non-null handle.
    QV_MDL_HANDLE m2 = QV_Get_MdlHandle();
    ASSERT_EQ(IQV_IPC_Destroy(&h1), 0u);
    EXPECT_EQ(QV_IPC_GetGlobalHandle(), h2);
    EXPECT_EQ(QV_Get_MdlHandle(), m2);
    ASSERT_EQ(IQV_IPC_Destroy(&h2), 0u);
    EXPECT_EQ(QV_IPC_GetGlobalHandle(), nullptr);
}

} // namespace
