#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "log_capture.h"
#include "media_block.h"
#include "plat_test.h"
#include "qv_com_align.h"
#include "qv_ivs_common.h"

using qvtest::LogCapture;
using qvtest::MediaBlock;

namespace {

// A YUV420SP image in its own media block.
struct Yuv {
    MediaBlock blk;
    ST_DL_IMAGE img = {};
    // The stride is the width rounded up to 16, so a width of 100 would give 112. The factor 3 / 2
    // makes room for the half-height chroma plane after the luma rows.
    Yuv(int32_t w, int32_t h) : blk(static_cast<uint32_t>(((w + 15) & ~15) * h * 3 / 2))
    {
        img.iWidth = w;
        img.iHeight = h;
        img.iWidthStep = (w + 15) & ~15;
        img.eType = QV_IMAGE_TYPE_YUV420SP;
        img.u64PhyAddr = blk.phys();
        img.pucImageData = blk.virt();
    }
    uint8_t &y(int32_t x, int32_t r) { return blk.virt()[r * img.iWidthStep + x]; }
    // Chroma rows share the luma stride and start after the last luma row, two bytes to a pair. In
    // a 128 x 48 image uv(1, 1, 0) is byte 128 * 48 + 128 + 2 = 6274.
    uint8_t &uv(int32_t pair, int32_t r, int32_t c)
    {
        return blk.virt()[img.iWidthStep * img.iHeight + r * img.iWidthStep + 2 * pair + c];
    }
};

const float kRef[6] = {17, 7, 111, 7, 64, 41}; // reference points of the 128 x 48 reader input

// Only the pointers are stored, so both arrays must outlive the call that uses the result. A count
// other than 3 serves the refusal tests.
ST_COM_LPR_ALIGN_PARAM align_param(float *src, float *dst, uint32_t n = 3)
{
    ST_COM_LPR_ALIGN_PARAM p = {};
    p.uiPointNum = n;
    p.pfSrcPoints = src;
    p.pfDstPoints = dst;
    return p;
}

TEST(Align, LandmarkOrder)
{
    // Accepted points keep x0 < x2 < x1 and have y2 greater than y0 and y1. The second row breaks
    // all three x rules and expects X1_LE_X0, so that test must come first. The fifth row has y0
    // equal to y2, which shows that equality is refused too.
    struct Case {
        float pts[6];
        uint32_t code;
    } cases[] = {
        {{10, 5, 100, 6, 55, 30}, 0},
        {{100, 6, 10, 5, 55, 30}, QV_ALIGN_ERR_X1_LE_X0},
        {{10, 5, 50, 6, 55, 30}, QV_ALIGN_ERR_X1_LE_X2},
        {{60, 5, 100, 6, 55, 30}, QV_ALIGN_ERR_X0_GE_X2},
        {{10, 30, 100, 6, 55, 30}, QV_ALIGN_ERR_Y2_LE_Y0},
        {{10, 5, 100, 31, 55, 30}, QV_ALIGN_ERR_Y2_LE_Y1},
    };
    for (const Case &c : cases) {
        float p[6];
        // The check may change the points in place, as the next test shows, so it works on a copy.
        memcpy(p, c.pts, sizeof p);
        EXPECT_EQ(CheckDetectLandMark(p, 200, 100), c.code) << c.pts[0] << "," << c.pts[2];
    }
}

TEST(Align, LandmarkNudgesZeroCoordinates)
{
    // A zero in point 0 or 1 moves all three points by one on that axis, which keeps their
    // relative positions. In the second row x1 becomes 200.5 and is cut to 199, the last column.
    // In the last row the shift for y0 already lifts y1 to 1, so no second shift follows.
    struct Case {
        float in[6];
        int32_t w, h;
        float out[6];
    } cases[] = {
        {{0, 5, 100, 6, 55, 30}, 200, 100, {1, 5, 101, 6, 56, 30}},
        {{0, 5, 199.5f, 6, 55, 30}, 200, 100, {1, 5, 199, 6, 56, 30}}, // x1 kept inside the width
        {{10, 0, 100, 6, 55, 30}, 200, 100, {10, 1, 100, 7, 55, 31}},
        {{10, 5, 100, 0, 55, 30}, 200, 100, {10, 6, 100, 1, 55, 31}},
        {{10, 0, 100, 0, 55, 99}, 200, 100, {10, 1, 100, 1, 55, 99}}, // y1 is 1 by then; y2 kept inside
    };
    for (const Case &c : cases) {
        float p[6];
        memcpy(p, c.in, sizeof p);
        ASSERT_EQ(CheckDetectLandMark(p, c.w, c.h), 0u);
        for (int i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(p[i], c.out[i]) << "coordinate " << i << " of " << c.in[0] << "," << c.in[1];
    }
}

TEST(Align, SolveMapsTheKeypointsOntoTheReference)
{
    float src[6] = {10, 5, 100, 6, 55, 30};
    float dst[6];
    memcpy(dst, kRef, sizeof dst);
    ST_COM_LPR_ALIGN_PARAM p = align_param(src, dst);
    float t[6];
    ASSERT_EQ(QV_COM_CalLPRAffineTransform(t, &p, 200, 100), 0u);
    // The result is two rows of three, x' = t[0] x + t[1] y + t[2] and likewise for y'. Putting
    // each keypoint back in checks the solution without fixing the coefficients themselves.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(t[0] * src[2 * k] + t[1] * src[2 * k + 1] + t[2], dst[2 * k], 1e-3);
        EXPECT_NEAR(t[3] * src[2 * k] + t[4] * src[2 * k + 1] + t[5], dst[2 * k + 1], 1e-3);
    }
}

TEST(Align, SolveFailures)
{
    LogCapture cap(4);
    float dst[6];
    memcpy(dst, kRef, sizeof dst);
    float t[6];

    float swapped[6] = {100, 6, 10, 5, 55, 30};
    ST_COM_LPR_ALIGN_PARAM p = align_param(swapped, dst);
    EXPECT_EQ(QV_COM_CalLPRAffineTransform(t, &p, 200, 100), QV_ALIGN_ERR_X1_LE_X0);
    EXPECT_TRUE(LogCapture::has("Detect's LandMark CHECK FAILED, ret: 0x8100000\n"));

    float four[8] = {10, 5, 100, 6, 55, 30, 60, 40};
    p = align_param(four, dst, 4);
    EXPECT_EQ(QV_COM_CalLPRAffineTransform(t, &p, 200, 100), QV_ALIGN_ERR_POINT_NUM);
    EXPECT_TRUE(LogCapture::has("LPRAlign currently only support 3pts input\n"));

    // Points 0 and 1 on one line through the origin: the second pivot is 0.
    float flat[6] = {10, 5, 100, 50, 55, 60};
    // These points pass the order check (10 < 55 < 100, and 60 exceeds 5 and 50), so the refusal
    // comes from the solve. Eliminating with the multiplier 100 / 10 = 10 leaves 50 - 10 * 5 = 0
    // as second pivot.
    p = align_param(flat, dst);
    EXPECT_EQ(QV_COM_CalLPRAffineTransform(t, &p, 200, 100), QV_ALIGN_ERR_PIVOT);
    EXPECT_TRUE(LogCapture::has("Matrix A's cell must extend 0\n"));
    EXPECT_TRUE(LogCapture::has("LU-decompose matrix A FAILED\n"));
}

TEST(Align, LuTestsEveryPivotTheLastOneIncluded)
{
    LogCapture cap(4);
    // Upper triangular with a last pivot of 0: only the last test refuses it.
    float a[9] = {2, 1, 1, 0, 3, 1, 0, 0, 0};
    EXPECT_EQ(DecompLUfp32(a, 3), QV_ALIGN_ERR_PIVOT);
    // Factorised in place, with multipliers below the diagonal: 6 / 4 = 1.5, then 3 - 1.5 * 3 =
    // -1.5. The 5 stays, as its row and column are otherwise zero.
    float b[9] = {4, 3, 0, 6, 3, 0, 0, 0, 5};
    ASSERT_EQ(DecompLUfp32(b, 3), 0u);
    EXPECT_FLOAT_EQ(b[3], 1.5f); // multiplier
    EXPECT_FLOAT_EQ(b[4], -1.5f);
    EXPECT_FLOAT_EQ(b[8], 5.0f);
}

// A smooth plate pattern in reader coordinates.
float pattern(double u, double v, int plane)
{
    // Plane 0 is luma and stays within 58 to 198, chroma within 88 to 168, so conversion to a byte
    // cannot wrap. The phase 3 * plane makes the two chroma bytes differ, so swapping them would
    // be noticed.
    if (plane == 0)
        return static_cast<float>(128 + 70 * std::sin(u / 9.0) * std::cos(v / 6.0));
    return static_cast<float>(128 + 40 * std::cos((u + 3 * plane) / 11.0));
}

// The affine (source to reader) through the three keypoints, in double.
void affine(const float s[6], const float d[6], double m[6])
{
    // Cramer's rule on the rows (x, y, 1). D is their determinant and is zero for three points on
    // one line, so callers must pass a real triangle; the keypoints of the warp tests give 8340.
    const double D = s[0] * (s[3] - s[5]) - s[1] * (s[2] - s[4]) + (s[2] * s[5] - s[4] * s[3]);
    for (int r = 0; r < 2; ++r) {
        // The first round solves for the reader x, the second for y. Each coefficient is the
        // determinant with one column replaced by these three targets, divided by D.
        const double v0 = d[r], v1 = d[2 + r], v2 = d[4 + r];
        m[3 * r + 0] = (v0 * (s[3] - s[5]) - s[1] * (v1 - v2) + (v1 * s[5] - v2 * s[3])) / D;
        m[3 * r + 1] = (s[0] * (v1 - v2) - v0 * (s[2] - s[4]) + (s[2] * v2 - s[4] * v1)) / D;
        m[3 * r + 2] = (s[0] * (s[3] * v2 - s[5] * v1) - s[1] * (s[2] * v2 - s[4] * v1) +
                        v0 * (s[2] * s[5] - s[4] * s[3])) /
                       D;
    }
}

// A source picture showing the plate pattern through the affine of the keypoints.
void render_plate(Yuv &src, const float keys[6])
{
    // Each source pixel gets the pattern value of the reader position it maps to, so a correct
    // warp must bring back pattern(x, y) at reader pixel (x, y). Chroma pairs are sampled at the
    // luma position (2x, 2y), the same convention worst_from_pattern uses.
    double m[6];
    affine(keys, kRef, m);
    for (int32_t y = 0; y < src.img.iHeight; ++y)
        for (int32_t x = 0; x < src.img.iWidth; ++x)
            src.y(x, y) = static_cast<uint8_t>(std::lround(pattern(m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5], 0)));
    for (int32_t y = 0; y < src.img.iHeight / 2; ++y)
        for (int32_t x = 0; x < src.img.iWidth / 2; ++x)
            for (int c = 0; c < 2; ++c)
                src.uv(x, y, c) = static_cast<uint8_t>(std::lround(
                    pattern(m[0] * 2 * x + m[1] * 2 * y + m[2], m[3] * 2 * x + m[4] * 2 * y + m[5], 1 + c)));
}

// Largest difference from the pattern over the reader input, a border of two
// pixels left out.
int worst_from_pattern(Yuv &dst)
{
    // The bounds are fixed for a 128 x 48 image. The chroma loop leaves out one pair on each side,
    // which is the same two luma pixels.
    int worst = 0;
    for (int32_t y = 2; y < 46; ++y)
        for (int32_t x = 2; x < 126; ++x)
            worst = std::max(worst, std::abs(dst.y(x, y) - static_cast<int>(std::lround(pattern(x, y, 0)))));
    for (int32_t y = 1; y < 23; ++y)
        for (int32_t x = 1; x < 63; ++x)
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst, std::abs(dst.uv(x, y, c) -
                                                 static_cast<int>(std::lround(pattern(2 * x, 2 * y, 1 + c)))));
    return worst;
}

TEST(Align, SoftwareWarpRestoresASyntheticPlate)
{
    Yuv src(320, 180), dst(128, 48);
    const float keys[6] = {92, 61, 236, 83, 158, 129}; // rotated and enlarged
    render_plate(src, keys);
    float s[6], d[6];
    memcpy(s, keys, sizeof s);
    memcpy(d, kRef, sizeof d);
    ST_COM_LPR_ALIGN_PARAM p = align_param(s, d);
    ASSERT_EQ(QV_COM_LPRAlign(&p, &src.img, &dst.img), 0u);
    // Interpolation and rounding cost a little even in a correct warp, hence a tolerance of two
    // levels instead of equality.
    EXPECT_LE(worst_from_pattern(dst), 2);
}

TEST(Align, EngineAndSoftwareAgreeOnOnePlate)
{
    Yuv src(320, 180), sw(128, 48), hw(128, 48);
    const float keys[6] = {92, 61, 236, 83, 158, 129};
    render_plate(src, keys);
    float s[6], d[6];
    memcpy(s, keys, sizeof s);
    memcpy(d, kRef, sizeof d);
    ST_COM_LPR_ALIGN_PARAM p = align_param(s, d);
    ASSERT_EQ(QV_COM_LPRAlign(&p, &src.img, &sw.img), 0u);

    // The engine takes the keypoints relative to the plate region.
    ST_COM_PERSP_ALIGN_PARAM q = p;
    q.stRect.x = 40;
    q.stRect.y = 20;
    q.stRect.w = 260;
    q.stRect.h = 150;
    float rel[6];
    for (int k = 0; k < 3; ++k) {
        // Point 0 at (92, 61) becomes (52, 41) inside the region at (40, 20). The reference points
        // stay as they are, since they belong to the reader input.
        rel[2 * k] = keys[2 * k] - q.stRect.x;
        rel[2 * k + 1] = keys[2 * k + 1] - q.stRect.y;
    }
    q.pfSrcPoints = rel;
    // Clears the call counters, so the single PERSP call counted below belongs to this warp.
    PLAT_TEST_Reset();
    ASSERT_EQ(QV_COM_VanillAlignOPX(&q, &src.img, &hw.img), 0u);
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_PERSP), 1u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_COM_VanillAlignOPX"), 0u) << "the point block is freed";
    EXPECT_LE(worst_from_pattern(hw), 2);

    int worst = 0;
    double sum = 0;
    // Unlike the pattern check, this runs over the whole block, border and chroma included. The
    // mean is limited as well, because a constant offset of one level would pass the maximum
    // alone.
    for (uint32_t i = 0; i < hw.blk.size(); ++i) {
        int diff = std::abs(hw.blk.virt()[i] - sw.blk.virt()[i]);
        worst = std::max(worst, diff);
        sum += diff;
    }
    EXPECT_LE(worst, 2);
    EXPECT_LT(sum / hw.blk.size(), 0.8); // the software path truncates, the engine rounds
}

TEST(Align, OutsideTheSourceIsBlack)
{
    Yuv src(64, 32), dst(128, 48);
    src.blk.fill(90);
    // Keypoints that place the small source in the middle of the reader input.
    float s[6] = {1, 1, 40, 2, 20, 30};
    float d[6] = {40, 10, 79, 11, 59, 39};
    // Destination minus source is (39, 9) for all three pairs, a pure move. Pixel (60, 20)
    // therefore reads source (21, 11), while (2, 2) would read (-37, -7) and must come out black,
    // which is luma 0 with chroma 128.
    ST_COM_LPR_ALIGN_PARAM p = align_param(s, d);
    ASSERT_EQ(QV_COM_LPRAlign(&p, &src.img, &dst.img), 0u);
    EXPECT_EQ(dst.y(2, 2), 0);
    EXPECT_EQ(dst.uv(1, 1, 0), 128);
    EXPECT_EQ(dst.uv(1, 1, 1), 128);
    EXPECT_EQ(dst.y(60, 20), 90);
    EXPECT_EQ(dst.uv(30, 10, 1), 90);
    // Near the last column and row: the chroma pair must have a right and a
    // lower neighbour pair (2 icx < width - 3, icy < height / 2 - 1).
    Yuv one(32, 32), out(32, 32);
    one.blk.fill(50);
    float s2[6] = {1.5f, 1.5f, 20.5f, 2, 10.5f, 20.5f};
    float d2[6] = {1, 1, 20, 1.5f, 10, 20}; // the source is the destination moved by 0.5
    // The half-pixel move keeps sample positions away from whole numbers, so small errors in the
    // solve cannot push one over a limit. Column 29 reads 29.5, pair 14, and 28 < 29 holds; column
    // 30 reads 30.5, pair 15, and 30 < 29 fails. Rows behave alike, with 14 < 15 and 15 < 15.
    p = align_param(s2, d2);
    ASSERT_EQ(QV_COM_LPRAlign(&p, &one.img, &out.img), 0u);
    EXPECT_EQ(out.y(29, 10), 50);
    EXPECT_EQ(out.y(30, 10), 0);
    EXPECT_EQ(out.y(10, 29), 50);
    EXPECT_EQ(out.y(10, 30), 0);
}

TEST(Align, SoftwareFailureLeavesTheDestination)
{
    LogCapture cap(4);
    Yuv src(64, 32), dst(128, 48);
    // A fill that is neither black nor source data makes any write to the destination visible.
    dst.blk.fill(0x42);
    float s[8] = {1, 1, 40, 2, 20, 30, 5, 5};
    float d[8] = {17, 7, 111, 7, 64, 41, 1, 1};
    ST_COM_LPR_ALIGN_PARAM p = align_param(s, d, 4);
    EXPECT_EQ(QV_COM_LPRAlign(&p, &src.img, &dst.img), QV_ALIGN_ERR_POINT_NUM);
    EXPECT_TRUE(LogCapture::has("Get LPR Affine Transformation FAILED\n"));
    for (uint32_t i = 0; i < dst.blk.size(); ++i)
        ASSERT_EQ(dst.blk.virt()[i], 0x42);
}

TEST(Align, EngineFailures)
{
    LogCapture cap(4);
    Yuv src(160, 90), dst(128, 48);
    float s[6] = {10, 5, 100, 6, 55, 30};
    float d[6];
    memcpy(d, kRef, sizeof d);
    ST_COM_PERSP_ALIGN_PARAM p = align_param(s, d);
    p.stRect.w = 160;
    p.stRect.h = 90;

    PLAT_TEST_Reset();
    // The wait is bounded: after 12 queries the call gives up with QV_OPX_BUSY, and it must free
    // its point block on that way out too.
    PLAT_TEST_OpxBusy(1000); // an engine that never finishes
    EXPECT_EQ(QV_COM_VanillAlignOPX(&p, &src.img, &dst.img), QV_OPX_BUSY);
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_QUERY), 12u);
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_COM_VanillAlignOPX"), 0u);

    PLAT_TEST_Reset();
    // A refused submission must hand the engine's own code back unchanged.
    PLAT_TEST_OpxFail(PLAT_OPX_PERSP, 1, 0xA01D8044u);
    EXPECT_EQ(QV_COM_VanillAlignOPX(&p, &src.img, &dst.img), 0xA01D8044u);
    EXPECT_TRUE(LogCapture::has("Error(0xa01d8044),KE_MPI_OPX_PerspTrans failed!\n"));
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_QUERY), 0u) << "no wait after a refused submission";
    EXPECT_EQ(PLAT_TEST_CmbLiveBlocks("QV_COM_VanillAlignOPX"), 0u);

    PLAT_TEST_CmbFailName("QV_COM_VanillAlignOPX", 0xA0028003u);
    EXPECT_EQ(QV_COM_VanillAlignOPX(&p, &src.img, &dst.img), QV_ERR_MALLOC);
    EXPECT_TRUE(LogCapture::has("alloc resizeBuf NULL\n"));
    // Lifts the injected allocation failure, so the results below come from the arguments alone.
    PLAT_TEST_CmbFailName(nullptr, 0);

    // A heap image cannot reach the engine.
    ST_DL_IMAGE heap = src.img;
    // The copy keeps its valid virtual pointer; only the missing physical address makes the engine
    // refuse it.
    heap.u64PhyAddr = 0;
    EXPECT_EQ(QV_COM_VanillAlignOPX(&p, &heap, &dst.img), KE_ERR_OPX_ADDR_ZERO);
    EXPECT_EQ(QV_COM_VanillAlignOPX(nullptr, &src.img, &dst.img), QV_ERR_NULL_PTR);
    PLAT_TEST_Reset();
}

} // namespace
