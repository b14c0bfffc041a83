#include <gtest/gtest.h>

#include "iqv_ipc.h"
#include "qv_base.h"

extern "C" size_t qv_c_sizeof_ret(void);
extern "C" size_t qv_c_sizeof_ipc_ability(void);
extern "C" size_t qv_c_sizeof_ipc_create_param(void);

namespace {

// Records seen from C and from C++ have the same size.
TEST(PublicHeaders, SameLayoutFromC)
{
    EXPECT_EQ(qv_c_sizeof_ret(), sizeof(QV_RET));
    EXPECT_EQ(qv_c_sizeof_ipc_ability(), sizeof(ST_IPC_ABILITY));
    EXPECT_EQ(qv_c_sizeof_ipc_create_param(), sizeof(ST_IPC_CREATE_PARAM));
}

} // namespace
