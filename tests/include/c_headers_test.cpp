#include <gtest/gtest.h>

#include "qv_base.h"

extern "C" size_t qv_c_sizeof_ret(void);

namespace {

// Records seen from C and from C++ have the same size.
TEST(PublicHeaders, SameLayoutFromC)
{
    EXPECT_EQ(qv_c_sizeof_ret(), sizeof(QV_RET));
}

} // namespace
