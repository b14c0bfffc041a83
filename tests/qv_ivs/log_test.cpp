/*
 * Checks the log lines and the helpers behind them. Each test opens a LogCapture with a level,
 * logs through the QV_LOG macros and reads the collected lines back. A line is a sequence number,
 * a tab, then level, file, line number and function in fixed-width columns, followed by the
 * message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log_capture.h"

using qvtest::LogCapture;

namespace {

// Splits a line into its sequence number and the rest after the tab.
long long seq_of(const std::string &line)
{
    // Parsing stops at the tab, the first character that is not a digit.
    return std::strtoll(line.c_str(), nullptr, 10);
}

// Gives the function column a known name, since inside a test the function is called TestBody.
void log_one_err() { QV_LOGE("first %d\n", 1); }

TEST(Log, PrefixLayout)
{
    LogCapture cap(4);
    // Must stay directly above the logging call, or the expected line number is wrong.
    int line = __LINE__ + 1;
    QV_LOGW("hello %s\n", "world");
    auto lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 1u);
    const std::string &l = lines[0];
    size_t tab = l.find('\t');
    ASSERT_NE(tab, std::string::npos);
    char expect[256];
    snprintf(expect, sizeof expect, "WARN %-22.22s %-4d %-31.31s hello world\n", "log_test.cpp", line,
             "TestBody");
    // The part before the tab is left out because the sequence number depends on what was logged
    // earlier.
    EXPECT_EQ(l.substr(tab + 1), expect);
}

TEST(Log, NamesAreCutOrPadded)
{
    LogCapture cap(4);
    log_one_err();
    auto lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 1u);
    std::string rest = lines[0].substr(lines[0].find('\t') + 1);
    // level(4) sp file(22) sp line(4) sp func(31) sp message
    EXPECT_EQ(rest.substr(0, 5), "ERR  ");
    EXPECT_EQ(rest.substr(5, 22), "log_test.cpp          ");
    // Columns start at 0, 5, 28, 33 and 65: each start is the previous one plus the column width
    // and one space, for example 5 + 22 + 1 = 28.
    EXPECT_EQ(rest.substr(33, 31), "log_one_err                    ");
    EXPECT_EQ(rest.substr(65), "first 1\n");
}

TEST(Log, SequenceAdvancesAlsoWhenFiltered)
{
    LogCapture cap(1);
    QV_LOGE("a\n");
    QV_LOGI("filtered\n");
    QV_LOGD("filtered\n");
    QV_LOGE("b\n");
    auto lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 2u);
    // Four calls were made and two were filtered, yet the numbers lie 3 apart, so a gap in a log
    // reveals suppressed lines.
    EXPECT_EQ(seq_of(lines[1]) - seq_of(lines[0]), 3);
}

TEST(Log, LevelFilter)
{
    // A level of n lets the n most severe kinds through; 0 silences even errors.
    struct Case {
        uint32_t cfg;
        size_t expect; // of the four lines ERR, WARN, INFO, DBG
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    for (const Case &c : cases) {
        LogCapture cap(c.cfg);
        QV_LOGE("x\n");
        QV_LOGW("x\n");
        QV_LOGI("x\n");
        QV_LOGD("x\n");
        EXPECT_EQ(LogCapture::all().size(), c.expect) << "level " << c.cfg;
    }
}

TEST(Log, DefaultIsSilentAndDebugSwitch)
{
    qv_ivs_log_set(QV_IVS_FuncNotUse, 1);
    EXPECT_EQ(QV_IVS_IsDebugShow(), 0u);
    {
        // Scoped so that this capture ends before the next one starts. Just level 4 turns the
        // debug switch on; 3 does not.
        LogCapture cap(4);
        EXPECT_EQ(QV_IVS_IsDebugShow(), 1u);
    }
    {
        LogCapture cap(3);
        EXPECT_EQ(QV_IVS_IsDebugShow(), 0u);
    }
    EXPECT_EQ(IVS_LogMsg(nullptr, 4, 1, "x"), 0);
}

TEST(Log, LevelNames)
{
    // Level 0 shares the name of level 1, and values above 4 fall back to DBG, up to the largest
    // 32-bit number.
    const char *expect[] = {"ERR", "ERR", "WARN", "INFO", "DBG", "DBG", "DBG", "DBG"};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_STREQ(QV_IVS_GetLogLevelName(i), expect[i]) << i;
    EXPECT_STREQ(QV_IVS_GetLogLevelName(0xFFFFFFFFu), "DBG");
}

TEST(Log, FileShortName)
{
    struct Case {
        const char *path;
        const char *name;
    } cases[] = {
        {"a/b\\c", "c"}, {"file.cpp", "file.cpp"}, {"", ""}, {"/x/y/z.c", "z.c"}, {"dir/", ""}, {"a\\b", "b"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(QV_IVS_GetFileShortName(c.path), c.name) << c.path;
}

} // namespace
