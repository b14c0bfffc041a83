/*
 * Checks the shared helpers that fill an image header, approximate a square root and open files.
 * Expected results come from tables written out by hand or, for the root, from std::sqrt. Refusals
 * are judged by the returned code or null pointer and, for the image header, also by the lines
 * LogCapture has collected.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>

#include "log_capture.h"
#include "qv_ivs_common.h"

using qvtest::LogCapture;

namespace {

TEST(CreateImage, StridesChannelsAndBits)
{
    // The step is the bytes of one row rounded up to a multiple of 16: type 10 needs 100 * 3 = 300
    // bytes, hence 304, and type 8 needs 100 * 2 = 200, hence 208. Type 11 also has three
    // channels, but its step covers just one of them, so 100 becomes 112.
    struct Case {
        uint32_t type;
        int32_t w;
        int32_t stride, channels, bits;
    } cases[] = {
        {2, 100, 112, 1, 8},   {10, 100, 304, 3, 8}, {11, 100, 112, 3, 8}, {0, 16, 16, 1, 8},
        {6, 100, 208, 2, 8},   {8, 100, 208, 1, 16}, {12, 10, 48, 1, 32},  {14, 3, 32, 1, 64},
        {16, 2, 32, 2, 64},    {17, 8, 32, 2, 16},   {18, 33, 48, 1, 8},   {2, 1, 16, 1, 8},
    };
    uint8_t mem[16];
    for (const Case &c : cases) {
        ST_DL_IMAGE img = {};
        img.u64PhyAddr = 0x1234;
        ASSERT_EQ(QV_IVS_CreateImage(&img, c.w, 7, c.type, mem), 0u);
        EXPECT_EQ(img.iWidthStep, c.stride) << "type " << c.type;
        EXPECT_EQ(img.iChannels, c.channels) << "type " << c.type;
        EXPECT_EQ(img.iBits, c.bits) << "type " << c.type;
        EXPECT_EQ(img.iWidth, c.w);
        EXPECT_EQ(img.iHeight, 7);
        EXPECT_EQ(img.eType, static_cast<int32_t>(c.type));
        EXPECT_EQ(img.pucImageData, mem);
        EXPECT_EQ(img.u64PhyAddr, 0x1234u) << "other fields stay";
    }
}

TEST(CreateImage, Refusals)
{
    LogCapture cap(4);
    uint8_t mem[4];
    ST_DL_IMAGE img = {};
    EXPECT_EQ(QV_IVS_CreateImage(&img, 0, 10, 2, mem), 0x8000029u);
    EXPECT_EQ(QV_IVS_CreateImage(&img, 10, -1, 2, mem), 0x8000029u);
    EXPECT_TRUE(LogCapture::all().empty()) << "size refusals log nothing";
    EXPECT_EQ(QV_IVS_CreateImage(nullptr, 10, 10, 2, mem), 0x8000011u);
    EXPECT_EQ(QV_IVS_CreateImage(&img, 10, 10, 2, nullptr), 0x8000011u);
    // Two lines per null refusal, with the argument named in the second one, at index 1 and 3.
    // 134217745 is 0x8000011 in decimal.
    auto lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("134217745, Return on error"), std::string::npos);
    EXPECT_NE(lines[1].find("pstArr"), std::string::npos);
    EXPECT_NE(lines[3].find("ucMemory"), std::string::npos);
}

TEST(FastSqrt, IsTheApproximation)
{
    float r = QV_IVS_Fast_Sqrt(4.0f);
    // An exact 2.0 would mean that a true square root had replaced the approximation, which may be
    // off by 0.2 percent.
    EXPECT_NE(r, 2.0f);
    EXPECT_NEAR(r, 2.0f, 2.0f * 0.002f);
    for (float x : {0.01f, 1.0f, 2.0f, 100.0f, 12345.0f, 1e6f}) {
        float e = std::sqrt(x);
        EXPECT_NEAR(QV_IVS_Fast_Sqrt(x), e, e * 0.002f) << x;
    }
}

TEST(FOpen, ResolvesAndLimits)
{
    std::string longPath(4097, 'a');
    EXPECT_EQ(QV_IVS_FOpen(longPath.c_str(), "r"), nullptr);
    EXPECT_EQ(QV_IVS_FOpen("/nonexistent/dir/file", "r"), nullptr);
    char tmpl[] = "/tmp/qv_fopen_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "xyz", 3), 3);
    close(fd);
    // mkstemp has written the real name into tmpl. Skipping the 5 characters of "/tmp/" leaves the
    // bare file name, and the detour through ".." gives a path that needs resolving.
    std::string rel = std::string("/tmp/../tmp/") + (tmpl + 5);
    FILE *f = QV_IVS_FOpen(rel.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than is read, zeroed, so that the three bytes form a terminated string.
    char buf[4] = {};
    EXPECT_EQ(fread(buf, 1, 3, f), 3u);
    EXPECT_STREQ(buf, "xyz");
    fclose(f);
    unlink(tmpl);
}

} // namespace
