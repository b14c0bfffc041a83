/*
 * Covers the library's entry points that work without a global handle: setting the log sink and
 * level, the version record, and the argument checks of the debug call. Log output is caught by a
 * callback that appends to one global list, so the log fixture empties the list before each test
 * and takes the callback out again after it.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "iqv_ipc.h"
#include "log_capture.h"
#include "qv_ipc_global.h"

using qvtest::LogCapture;

namespace
{

struct Line {
    uint32_t level;
    std::string text;
};

// Global because the callback's signature has no room for a user pointer.
std::vector<Line> g_lines;

int32_t record_line(uint32_t level, const char *format, va_list args)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, args);
    g_lines.push_back({level, buf});
    return 0;
}

// A second valid sink, so that a refused call which installed it anyway would show up in the
// comparison with record_line.
int32_t other_fxn(uint32_t, const char *, va_list)
{
    return 0;
}

class LogInitTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_lines.clear();
    }
    void TearDown() override
    {
        qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    }
};

TEST_F(LogInitTest, RefusalsChangeNothing)
{
    qv_ivs_log_set(record_line, 2);
    EXPECT_EQ(IQV_IPC_LogInit(5, other_fxn), 0x08000010u);
    EXPECT_EQ(IQV_IPC_LogInit(4, nullptr), 0x0800002Eu);
    // Both arguments are bad here and the null code comes back, so the function pointer takes
    // precedence over the level.
    EXPECT_EQ(IQV_IPC_LogInit(5, nullptr), 0x0800002Eu);
    EXPECT_EQ(g_IVS_LogFxn.load(), record_line);
    EXPECT_EQ(g_IVS_eLogLevel.load(), 2u);
    EXPECT_TRUE(g_lines.empty());
}

// Three INFO lines with the log path's prefix and no line end.
TEST_F(LogInitTest, WritesTheVersionTextsAtInfo)
{
    ASSERT_EQ(IQV_IPC_LogInit(3, record_line), 0u);
    EXPECT_EQ(g_IVS_eLogLevel.load(), 3u);
    ASSERT_EQ(g_lines.size(), 3u);
    const char *texts[3] = {"VKA_v100_001", "  ", "VKA ROADWAY MIEN V806"};
    // Starts below zero so that a first sequence number of 0 passes; after that each line must
    // have a higher one.
    long long prev = -1;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Line &l = g_lines[i];
        EXPECT_EQ(l.level, 3u);
        size_t tab = l.text.find('\t');
        ASSERT_NE(tab, std::string::npos);
        long long seq = std::stoll(l.text.substr(0, tab));
        EXPECT_GT(seq, prev);
        prev = seq;
        std::string rest = l.text.substr(tab + 1);
        // The fixed prefix is 5 characters of level, 23 of file name, 4 of line number, a space
        // and 32 of function name, 65 in all. Checking the length first keeps the substr calls in
        // range.
        ASSERT_GE(rest.size(), 65u);
        EXPECT_EQ(rest.substr(0, 5), "INFO ");
        EXPECT_EQ(rest.substr(5, 23), "qv_ipc_lib.cpp         ");
        EXPECT_NE(std::stoi(rest.substr(28, 4)), 0);
        EXPECT_EQ(rest.substr(32, 1), " ");
        char func[40];
        snprintf(func, sizeof func, "%-31.31s ", "IQV_IPC_LogInit");
        EXPECT_EQ(rest.substr(33, 32), func);
        EXPECT_EQ(rest.substr(65), texts[i]);
    }
}

TEST_F(LogInitTest, LowerLevelFiltersTheVersionLines)
{
    ASSERT_EQ(IQV_IPC_LogInit(2, record_line), 0u);
    EXPECT_TRUE(g_lines.empty());
    // Nothing was recorded at level 2, so the three lines counted here come from this call alone.
    ASSERT_EQ(IQV_IPC_LogInit(4, record_line), 0u);
    EXPECT_EQ(g_lines.size(), 3u);
}

TEST(Version, FillsAll128BytesWithPadding)
{
    ST_IPC_VERSION ver;
    // The 0xAA fill exposes bytes that the call leaves unwritten; those around the three texts
    // must be 0.
    memset(&ver, 0xAA, sizeof ver);
    ASSERT_EQ(IQV_IPC_GetVersion(&ver), 0u);

    unsigned char expect[128] = {};
    memcpy(expect, "VKA ROADWAY MIEN V806", 21);
    memcpy(expect + 48, "  ", 2);
    memcpy(expect + 80, "VKA_v100_001", 12);
    static_assert(sizeof(ST_IPC_VERSION) == sizeof expect, "version record size");
    EXPECT_EQ(memcmp(&ver, expect, sizeof expect), 0);
}

TEST(Version, NullRecord)
{
    EXPECT_EQ(IQV_IPC_GetVersion(nullptr), 0x0800002Eu);
}

TEST(DebugInfo, NullArguments)
{
    LogCapture cap(1);
    uint32_t flag = 1;
    int channel = 0;
    EXPECT_EQ(IQV_IPC_GetDebugInfo(nullptr, &flag), 0x08000011u);
    EXPECT_EQ(IQV_IPC_GetDebugInfo(&channel, nullptr), 0x08000011u);
    EXPECT_EQ(IQV_IPC_GetDebugInfo(nullptr, nullptr), 0x08000011u);
    EXPECT_EQ(LogCapture::count("IQV_IPC_GetDebugInfo err("), 3u);
    EXPECT_EQ(flag, 1u);
}

TEST(ItsLpdProcess, ReturnsZeroForAnything)
{
    int x = 0;
    EXPECT_EQ(IQV_IPC_ITSLPDProcess(nullptr), 0u);
    EXPECT_EQ(IQV_IPC_ITSLPDProcess(&x, 1, "two", 3.0), 0u);
}

TEST(GlobalHandle, NoneBeforeInit)
{
    // Holds only while no handle is alive in the process, so a test that creates one must destroy
    // it.
    EXPECT_EQ(QV_IPC_GetGlobalHandle(), nullptr);
    EXPECT_EQ(QV_Get_MdlHandle(), nullptr);
    EXPECT_EQ(QV_IPC_IsTraditionalMode(), 0u);
}

} // namespace
