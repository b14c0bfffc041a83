/*
 * Pins the model path builder and the small integer helpers to exact results. Path checks pair the
 * return code with captured log text, because one code can stand for several failing steps. Helper
 * checks sit on rounding and overflow edges.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "guardc.h"
#include "log_capture.h"
#include "qv_com_proc.h"

using qvtest::LogCapture;

namespace {

TEST(ModelPath, JoinsWithoutSeparator)
{
    char path[128];
    EXPECT_EQ(QV_IPC_SetModelPath(path, sizeof path, "/models/", "face.wk"), 0u);
    EXPECT_STREQ(path, "/models/face.wk");
    // The directory has to bring its own trailing slash.
    EXPECT_EQ(QV_IPC_SetModelPath(path, sizeof path, "/models", "face.wk"), 0u);
    EXPECT_STREQ(path, "/modelsface.wk");
}

TEST(ModelPath, Failures)
{
    LogCapture cap(4);
    char path[16];
    struct Case {
        char *dst;
        const char *dir;
        const char *name;
        uint32_t code;
        const char *msg;
    } cases[] = {
        {nullptr, "/m/", "a.wk", 0x8000011u, "dstPath is NULL"},
        {path, nullptr, "a.wk", 0x8000011u, "modelDir is NULL"},
        {path, "/m/", nullptr, 0x8000011u, "modelName is NULL"},
        {path, "/a_directory_too_long/", "a.wk", GUARDC_ERANGE, "strcpy_s fail 34"},
        {path, "/models/", "abcdefgh", GUARDC_ERANGE, "strcat_s fail 34"},
    };
    // The 22-character directory alone overflows 16 bytes, so the copy fails; 8 + 8 characters
    // leave no room for the terminator, so the append fails.
    for (const Case &c : cases) {
        // A message left by an earlier case could otherwise satisfy the log check.
        LogCapture::clear();
        EXPECT_EQ(QV_IPC_SetModelPath(c.dst, sizeof path, c.dir, c.name), c.code) << c.msg;
        EXPECT_TRUE(LogCapture::has(c.msg)) << c.msg;
    }
    // capacity minus one fits
    EXPECT_EQ(QV_IPC_SetModelPath(path, sizeof path, "/models/", "abcdefg"), 0u);
    EXPECT_EQ(strlen(path), 15u);
    LogCapture::clear();
    EXPECT_EQ(QV_IPC_SetModelPath(path, 0, "/m/", "a"), static_cast<uint32_t>(GUARDC_EINVAL));
    EXPECT_TRUE(LogCapture::has("memset_s path error 22"));
}

TEST(IntegerHelpers, WrapAndTruncateAsTheTarget)
{
    EXPECT_EQ(QV_CalcImgSize(1920, 1080), 3110400);
    EXPECT_EQ(QV_CalcImgSize(100, 51), 7650);
    EXPECT_EQ(QV_CalcImgSize(65536, 16384), -536870912); // 32-bit product, signed division
    // Halves truncate toward zero: -10 + 5 / 2 = -8.
    EXPECT_EQ(QVGetRectCentx(-10, 5), -8);
    EXPECT_EQ(QVGetRectCentx(10, -5), 8);
    EXPECT_EQ(QVGetRectCentx(100, 51), 125);
    EXPECT_EQ(QVGetTwoValueMean(-3, 0), -1);
    EXPECT_EQ(QVGetTwoValueMean(7, 8), 7);
    // The sum wraps to -2147483648 before it is halved.
    EXPECT_EQ(QVGetTwoValueMean(INT_MAX, 1), -1073741824);
}

} // namespace
