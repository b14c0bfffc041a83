/*
 * Checks the bounded copy, fill, string, print and scan functions of guardc.h by their return
 * value and by what the destination holds afterwards. Buffers are mostly filled with 'x' and
 * passed with a capacity smaller than the real array, so a changed byte behind that capacity
 * reveals an overrun. Copies and fills answer with GUARDC_ codes, while the print and scan
 * functions answer with a count or -1. What a failure leaves behind differs by function: often an
 * emptied destination, but an overlap leaves it as it was and an over-long fill still fills the
 * capacity.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guardc.h"

namespace {

TEST(MemcpyS, Cases)
{
    // cap is what the call is told, not the size of dst. It must stay below 8, because the loop
    // reads dst[cap] as the guard byte.
    struct Case {
        const char *what;
        size_t cap;
        size_t count;
        bool null_src;
        int code;
        // Compared with memcmp over cap bytes, so zeros are spelled out. "abxx" shows that bytes
        // between count and cap keep their old content.
        const char *expect; // destination afterwards (cap bytes)
    } cases[] = {
        {"fits exactly", 4, 4, false, GUARDC_EOK, "abcd"},
        {"shorter", 4, 2, false, GUARDC_EOK, "abxx"},
        {"zero count", 4, 0, false, GUARDC_EOK, "xxxx"},
        {"one too long clears", 4, 5, false, GUARDC_ERANGE, "\0\0\0\0"},
        {"null source clears", 4, 2, true, GUARDC_EINVAL, "\0\0\0\0"},
    };
    for (const Case &c : cases) {
        char dst[8];
        memset(dst, 'x', sizeof dst);
        const char src[] = "abcdefgh";
        EXPECT_EQ(memcpy_s(dst, c.cap, c.null_src ? nullptr : src, c.count), c.code) << c.what;
        EXPECT_EQ(memcmp(dst, c.expect, c.cap), 0) << c.what;
        EXPECT_EQ(dst[c.cap], 'x') << c.what << ": wrote past the capacity";
    }
}

TEST(MemcpyS, BadDestinationAndOverlap)
{
    char buf[16] = "0123456789";
    EXPECT_EQ(memcpy_s(nullptr, 4, "ab", 2), GUARDC_EINVAL);
    EXPECT_EQ(memcpy_s(buf, 0, "ab", 2), GUARDC_EINVAL);
    EXPECT_EQ(memcpy_s(buf, GUARDC_MAX_SIZE + 1, "ab", 2), GUARDC_EINVAL);
    // The destination starts at byte 2 and the source covers bytes 0 to 3, so bytes 2 and 3 are
    // shared. The text check that follows shows that neither this call nor the two refused
    // capacities wrote to buf.
    EXPECT_EQ(memcpy_s(buf + 2, 8, buf, 4), GUARDC_EOVERLAP);
    EXPECT_STREQ(buf, "0123456789");
    EXPECT_EQ(memcpy_s(buf + 4, 4, buf, 4), GUARDC_EOK); // adjacent, not overlapping
    EXPECT_STREQ(buf, "0123012389");
}

TEST(MemsetS, Cases)
{
    char dst[8];
    memset(dst, 'x', sizeof dst);
    EXPECT_EQ(memset_s(dst, 4, 'a', 4), GUARDC_EOK);
    EXPECT_EQ(std::string(dst, 5), "aaaax");
    // A count above the capacity is reported, yet the four bytes that fit are still filled; the
    // fifth stays 'x'.
    EXPECT_EQ(memset_s(dst, 4, 'b', 5), GUARDC_ERANGE);
    EXPECT_EQ(std::string(dst, 5), "bbbbx");
    EXPECT_EQ(memset_s(nullptr, 4, 0, 1), GUARDC_EINVAL);
    // Capacity 0 is an error even when nothing is to be written.
    EXPECT_EQ(memset_s(dst, 0, 0, 0), GUARDC_EINVAL);
}

// String copies and concatenations: result, code, guard byte intact.
TEST(StringCopies, Table)
{
    enum Fn { CPY, NCPY, CAT, NCAT };
    struct Case {
        const char *what;
        Fn fn;
        const char *initial;
        size_t cap;
        const char *src;
        // Passed on for NCPY and NCAT, unused for CPY and CAT. It is an upper limit, not a length:
        // "ab" with count 10 fits in 4 bytes because the source ends first.
        size_t count;
        int code;
        const char *expect;
    } cases[] = {
        {"strcpy fits exactly", CPY, "", 4, "abc", 0, GUARDC_EOK, "abc"},
        {"strcpy one too long", CPY, "zz", 4, "abcd", 0, GUARDC_ERANGE, ""},
        {"strcpy null source", CPY, "zz", 4, nullptr, 0, GUARDC_EINVAL, ""},
        {"strncpy counted fits", NCPY, "", 4, "abcdef", 3, GUARDC_EOK, "abc"},
        {"strncpy counted one too long", NCPY, "zz", 4, "abcdef", 4, GUARDC_ERANGE, ""},
        {"strncpy short source", NCPY, "", 4, "ab", 10, GUARDC_EOK, "ab"},
        {"strcat fits exactly", CAT, "ab", 5, "cd", 0, GUARDC_EOK, "abcd"},
        {"strcat one too long", CAT, "ab", 5, "cde", 0, GUARDC_ERANGE, ""},
        {"strcat null source", CAT, "ab", 5, nullptr, 0, GUARDC_EINVAL, ""},
        {"strncat counted fits", NCAT, "ab", 5, "cdefg", 2, GUARDC_EOK, "abcd"},
        {"strncat counted one too long", NCAT, "ab", 5, "cdefg", 3, GUARDC_ERANGE, ""},
        {"strncat short source", NCAT, "ab", 5, "c", 3, GUARDC_EOK, "abc"},
    };
    for (const Case &c : cases) {
        char dst[16];
        memset(dst, 'x', sizeof dst);
        // Writes the initial text and its terminator over the fill. For "ab" that is bytes 0 to 2,
        // so with capacity 5 the guard at dst[5] is still 'x', and appending "cd" needs exactly 2
        // + 2 + 1 = 5 bytes.
        strcpy(dst, c.initial);
        int r = 0;
        switch (c.fn) {
        case CPY: r = strcpy_s(dst, c.cap, c.src); break;
        case NCPY: r = strncpy_s(dst, c.cap, c.src, c.count); break;
        case CAT: r = strcat_s(dst, c.cap, c.src); break;
        case NCAT: r = strncat_s(dst, c.cap, c.src, c.count); break;
        }
        EXPECT_EQ(r, c.code) << c.what;
        EXPECT_STREQ(dst, c.expect) << c.what;
        EXPECT_EQ(dst[c.cap], 'x') << c.what << ": wrote past the capacity";
    }
}

TEST(StringCopies, BadDestinations)
{
    char dst[4] = {'a', 'b', 'c', 'd'}; // not terminated
    // No terminator lies within the four bytes, so there is no end to append to. The call fails
    // and empties the destination.
    EXPECT_EQ(strcat_s(dst, sizeof dst, "x"), GUARDC_EINVAL);
    EXPECT_EQ(dst[0], '\0');
    EXPECT_EQ(strcpy_s(nullptr, 4, "a"), GUARDC_EINVAL);
    EXPECT_EQ(strncpy_s(dst, 0, "a", 1), GUARDC_EINVAL);
    char buf[16] = "abcdef";
    EXPECT_EQ(strcpy_s(buf + 2, 8, buf), GUARDC_EOVERLAP);
}

TEST(SprintfS, FitsOrFails)
{
    char dst[8];
    memset(dst, 'x', sizeof dst);
    EXPECT_EQ(sprintf_s(dst, 6, "%s%d", "ab", 123), 5);
    EXPECT_STREQ(dst, "ab123");
    // Six characters and the terminator need 7 bytes, one more than the capacity; "ab123" above
    // needed exactly 6.
    EXPECT_EQ(sprintf_s(dst, 6, "%s%d", "ab", 1234), -1);
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(dst[6], 'x');
    EXPECT_EQ(sprintf_s(nullptr, 6, "a"), -1);
}

TEST(SnprintfS, TruncatesToCount)
{
    char dst[8];
    memset(dst, 'x', sizeof dst);
    EXPECT_EQ(snprintf_s(dst, 6, 5, "%d", 42), 2);
    EXPECT_STREQ(dst, "42");
    // Truncation at count returns -1 but keeps the text, because three characters and a terminator
    // fit. In the next call count does not limit the output to the capacity, so the destination is
    // emptied instead.
    EXPECT_EQ(snprintf_s(dst, 6, 3, "%s", "abcdef"), -1);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(snprintf_s(dst, 6, 10, "%s", "abcdef"), -1); // larger than the destination
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(dst[6], 'x');
}

TEST(SscanfS, NumbersAndStrings)
{
    float a = 0, b = 0;
    EXPECT_EQ(sscanf_s("1.5,-2.25", "%f,%f", &a, &b), 2);
    EXPECT_FLOAT_EQ(a, 1.5f);
    EXPECT_FLOAT_EQ(b, -2.25f);
    // The first number is stored, then ';' fails to match the ',' of the format and scanning stops
    // with 1.
    EXPECT_EQ(sscanf_s("1.5;2", "%f,%f", &a, &b), 1);

    int i = 0;
    char s[8];
    char c[2];
    int n = 0;
    // %s, %c and %[ each take a buffer followed by its size. %n stores the characters consumed, 2
    // + 2 + 1 + 4 + 1 + 2 = 12, and does not add to the result of 3.
    EXPECT_EQ(sscanf_s("  12 word xy", "%d %s %2c%n", &i, s, sizeof s, c, sizeof c, &n), 3);
    EXPECT_EQ(i, 12);
    EXPECT_STREQ(s, "word");
    // %2c stores no terminator, so the length has to be given.
    EXPECT_EQ(std::string(c, 2), "xy");
    EXPECT_EQ(n, 12);

    char set[8];
    EXPECT_EQ(sscanf_s("abc123", "%[a-c]%d", set, sizeof set, &i), 2);
    EXPECT_STREQ(set, "abc");
    EXPECT_EQ(i, 123);
    EXPECT_EQ(sscanf_s("x:y", "%[^:]:%s", set, sizeof set, s, sizeof s), 2);
    EXPECT_STREQ(set, "x");
    EXPECT_STREQ(s, "y");
}

TEST(SscanfS, BoundsAndFailures)
{
    char s[4];
    memset(s, 'x', sizeof s);
    EXPECT_EQ(sscanf_s("abcd", "%s", s, sizeof s), 0); // one too long
    EXPECT_EQ(s[0], '\0');
    EXPECT_EQ(sscanf_s("abc", "%s", s, sizeof s), 1); // fits exactly
    EXPECT_STREQ(s, "abc");
    char c[1];
    // Two characters need two bytes even without a terminator.
    EXPECT_EQ(sscanf_s("ab", "%2c", c, sizeof c), 0);
    int i = 7, j = 7;
    // Input that ends before the first conversion gives -1, whereas input that does not match
    // gives 0.
    EXPECT_EQ(sscanf_s("", "%d", &i), -1);
    EXPECT_EQ(sscanf_s("x", "%d", &i), 0);
    // %*s consumes the x without storing or counting it. The input then ends, so j keeps its 7.
    EXPECT_EQ(sscanf_s("5 x", "%d %*s %d", &i, &j), 1);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(j, 7);
    EXPECT_EQ(sscanf_s(nullptr, "%d", &i), -1);
}

} // namespace
