#include <gtest/gtest.h>

#include <cstddef>

#include "qv_ipc_result.h"

namespace {

// Fields behind the snapshot image move with the size of a pointer; their
// order and spacing are fixed.
TEST(ResultRecord, TailSpacing)
{
    const size_t snap = offsetof(ST_IPC_RESULT_OBJ, stSnapShot);
    const size_t pad = sizeof(ST_DL_IMAGE) - 56;
    EXPECT_EQ(offsetof(ST_IPC_RESULT_OBJ, lprready), 2292 + pad);
    EXPECT_EQ(offsetof(ST_IPC_RESULT_OBJ, fHbaScore), 2320 + pad);
    EXPECT_EQ(sizeof(ST_IPC_RESULT_OBJ), 2328 + pad);
    EXPECT_EQ(snap, 2192u);
    EXPECT_EQ(offsetof(ST_IPC_RESULT, astBuffFrame) - offsetof(ST_IPC_RESULT, uiBuffFrameNum), 8u);
    EXPECT_EQ(sizeof(ST_IPC_RESULT) - offsetof(ST_IPC_RESULT, astBuffFrame), 200 * sizeof(ST_DL_IMAGE));
}

} // namespace
