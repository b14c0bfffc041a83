/*
 * Pins the arithmetic of the box helpers: the overlap of two boxes, the order of results by score,
 * and the scaling of a rectangle between picture sizes. Expected values are worked by hand, and
 * exact comparison is used where the last bit matters. Overlaps take a centre and a size, while
 * the comparator and the transform work on records that begin with four edges, so the tests' own
 * record must keep the word layout the library reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "log_capture.h"
#include "qv_det_com.h"

using qvtest::LogCapture;

namespace {

// Centre and size, not corners: {1, 1, 2, 2} spans 0 to 2 both ways.
struct Box {
    float cx, cy, w, h;
};

float iou(const Box &a, const Box &b)
{
    return QV_BboxIOU(a.cx, a.cy, a.w, a.h, b.cx, b.cy, b.w, b.h);
}

float iou_ext(const Box &a, const Box &b, int32_t mode)
{
    return QV_BboxIOUExt(a.cx, a.cy, a.w, a.h, b.cx, b.cy, b.w, b.h, mode);
}

TEST(BboxIOU, Table)
{
    // Half shifted: the overlap is 1 x 2 = 2 and the union 4 + 4 - 2 = 6.
    struct Case {
        const char *what;
        Box a, b;
        float expect;
    } cases[] = {
        {"identical 2 x 2", {1, 1, 2, 2}, {1, 1, 2, 2}, 1.0f},
        {"touching", {1, 1, 2, 2}, {3, 1, 2, 2}, 0.0f},
        {"half shifted", {1, 1, 2, 2}, {2, 1, 2, 2}, 2.0f / 6.0f},
        {"0 x 0 inside", {2, 2, 0, 0}, {2, 2, 4, 4}, 0.0f},
        {"apart", {0, 0, 1, 1}, {10, 10, 1, 1}, 0.0f},
        {"fractions of the image", {0.5f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.25f, 0.25f}, 0.25f},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(iou(c.a, c.b), c.expect) << c.what;
}

// The union is w1 * h1 + w2 * h2 - inter with the first product and the sum
// fused; these sizes round differently when they are not.
TEST(BboxIOU, UnionIsOneFusedMultiplyAdd)
{
    const Box a = {0.0f, 0.0f, 1.00189996f, 1.00247002f};
    const Box b = {0.0f, 0.0f, 0.700190008f, 0.899999976f};
    const float inter = b.w * b.h;  // b lies inside a
    // fmaf rounds once, after adding the second area to the exact product of the first. Rounding
    // the product separately, as below, gives another last bit.
    const float fused = inter / (fmaf(a.w, a.h, b.w * b.h) - inter);
    const float product = a.w * a.h;
    const float unfused = inter / (product + b.w * b.h - inter);
    ASSERT_NE(fused, unfused) << "the case must tell the two apart";
    EXPECT_EQ(iou(a, b), fused);
}

TEST(BboxIOUExt, Denominators)
{
    const Box small = {2, 2, 1, 1};
    const Box big = {2, 2, 4, 4};
    struct Case {
        // The overlap is 1 and the areas are 1 and 16. Mode 1 divides by the first box's area, so
        // swapping the boxes changes it, and mode 3 by the smaller area. Unknown modes give the
        // plain ratio, whose union is 16 + 1 - 1.
        int32_t mode;
        float expect;
    } cases[] = {{1, 1.0f}, {2, 1.0f / 16.0f}, {3, 1.0f}, {0, 1.0f / 16.0f}, {7, 1.0f / 16.0f}};
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(iou_ext(small, big, c.mode), c.expect) << "mode " << c.mode;
    EXPECT_FLOAT_EQ(iou_ext(big, small, 1), 1.0f / 16.0f);
    EXPECT_FLOAT_EQ(iou_ext(big, small, 3), 1.0f);
    for (int32_t mode = 0; mode <= 3; ++mode) {
        EXPECT_EQ(iou_ext({0, 0, 2, 2}, {2, 0, 2, 2}, mode), 0.0f) << "touching, mode " << mode;
        EXPECT_EQ(iou_ext({0, 0, 0, 2}, {0, 0, 2, 2}, mode), 0.0f) << "no width, mode " << mode;
    }
}

// Nine 32-bit words with the score in the fifth, as the detector boxes.
struct Obj {
    int32_t left, top, right, bottom;
    float score;
    uint32_t cls, merge;
    float behScore;
    uint32_t behType;
};

TEST(ResultComparator, HighestScoreFirst)
{
    Obj a = {}, b = {};
    a.score = 0.5f;
    b.score = 0.5f;
    EXPECT_EQ(QV_ResultComparator(&a, &b), 0);
    a.score = 0.4f;
    b.score = 0.6f;
    EXPECT_EQ(QV_ResultComparator(&a, &b), 1);
    EXPECT_EQ(QV_ResultComparator(&b, &a), -1);
    // NaN is neither above nor below 0.6, so the comparator reports a tie.
    a.score = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(QV_ResultComparator(&a, &b), 0);

    Obj list[5] = {};
    const float scores[5] = {0.3f, 0.9f, 0.1f, 0.7f, 0.5f};
    for (int i = 0; i < 5; ++i) {
        // cls remembers the starting place, which shows that whole records moved and not just
        // scores.
        list[i].score = scores[i];
        list[i].cls = static_cast<uint32_t>(i);
    }
    qsort(list, 5, sizeof(Obj), QV_ResultComparator);
    const uint32_t order[5] = {1, 3, 4, 0, 2};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list[i].cls, order[i]) << i;
}

TEST(RectTransform, ScalesAndTruncatesTowardZero)
{
    // Truncation turns -3 / 2 into -1 and -5 / 2 into -2. In single precision 7 / 3 is slightly
    // low, so 27 x 7 / 3 lands just under 63 and becomes 62, while 15 x 7 / 3 still rounds to 35.
    // Computing in double or multiplying first would change these results.
    struct Case {
        const char *what;
        int32_t in[4];
        int32_t sw, sh, dw, dh;
        int32_t out[4];
    } cases[] = {
        {"down and up", {10, 20, 30, 40}, 100, 100, 50, 200, {5, 40, 15, 80}},
        {"negative values truncate toward zero", {-3, -5, 3, 5}, 2, 2, 1, 1, {-1, -2, 1, 2}},
        {"single-precision ratio", {27, 27, 15, 15}, 3, 3, 7, 25, {62, 224, 35, 124}},
        {"negative source size", {10, 10, 20, 20}, -10, 10, 5, 5, {-5, 5, -10, 10}},
        {"same size", {1, 2, 3, 4}, 640, 512, 640, 512, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        Obj o = {c.in[0], c.in[1], c.in[2], c.in[3], 0.75f, 11, 1, 0.0f, 0};
        QV_RectTransform(&o, c.sw, c.sh, c.dw, c.dh);
        const int32_t got[4] = {o.left, o.top, o.right, o.bottom};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(got[k], c.out[k]) << c.what << " word " << k;
        EXPECT_EQ(o.score, 0.75f) << "the rest of the record stays";
        EXPECT_EQ(o.cls, 11u);
    }
}

TEST(RectTransform, ZeroSourceSizeLeavesTheRectangle)
{
    LogCapture cap(1);
    int32_t r[4] = {10, 20, 30, 40};
    // A zero height, then a zero width: each is refused before the division, with its own message.
    QV_RectTransform(r, 100, 0, 50, 200);
    QV_RectTransform(r, 0, 100, 50, 200);
    EXPECT_EQ(r[0], 10);
    EXPECT_EQ(r[1], 20);
    EXPECT_EQ(r[2], 30);
    EXPECT_EQ(r[3], 40);
    auto lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("ERR"), std::string::npos);
    // Both messages are 17 characters long, so comparing the end ignores the line's prefix.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 17), "srcHeight is Zero");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 17), "src_width is Zero");
}

TEST(RectTransform, OutOfRangeSaturates)
{
    // Four times either extreme does not fit in 32 bits, and converting such a float is undefined
    // in C++, so the result must be clamped first.
    int32_t r[4] = {INT32_MAX, INT32_MIN, 100, -100};
    QV_RectTransform(r, 1, 1, 4, 4);
    EXPECT_EQ(r[0], INT32_MAX);
    EXPECT_EQ(r[1], INT32_MIN);
    EXPECT_EQ(r[2], 400);
    EXPECT_EQ(r[3], -400);
}

} // namespace
