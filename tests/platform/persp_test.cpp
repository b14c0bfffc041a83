/*
 * Runs the OPX perspective transform on YUV420SP pictures and compares the output, sample by
 * sample, with a floating-point bilinear warp computed here. A test picks matching source and
 * destination points, sends them to the engine through warp, derives the same mapping
 * independently with affine_of or quad_of, and hands the result to expect_warp. Source points are
 * relative to the region, so expect_warp adds the region's origin before it samples. The last two
 * tests check fixed pixel values at the region's border and the codes returned for bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "ke_mpi_opx.h"
#include "media_block.h"
#include "plat_test.h"

using qvtest::MediaBlock;

namespace {

// A YUV420SP picture in its own block, as the engine sees it.
struct Picture {
    // The declaration order matters: stride is w rounded up to a multiple of 16 (200 becomes 208)
    // and must be set before blk, whose size is computed from it.
    uint32_t w, h, stride;
    MediaBlock blk;
    OPX_IMAGE_S img = {};
    Picture(uint32_t w_, uint32_t h_) : w(w_), h(h_), stride((w_ + 15) & ~15u), blk(stride * (h_ + (h_ + 1) / 2))
    {
        img.au64PhyAddr[0] = blk.phys();
        img.au64PhyAddr[1] = blk.phys() + stride * h;
        img.au32Stride[0] = img.au32Stride[1] = stride;
        img.u32Width = w;
        img.u32Height = h;
        img.enType = OPX_IMG_YUV420SP;
    }
    uint8_t &y(uint32_t x, uint32_t r) { return blk.virt()[r * stride + x]; }
    uint8_t &uv(uint32_t pair, uint32_t r, uint32_t c) { return blk.virt()[stride * h + r * stride + 2 * pair + c]; }
};

struct Pair {
    double sx, sy, dx, dy; // source relative to the region
};

// Runs the transform through the pairs; 0 or the engine's code.
int32_t warp(const Picture &src, const OPX_RECT_S &roi, const std::vector<Pair> &pairs, const Picture &dst,
             OPX_PERSP_CTRL_S ctrl = {2, 0, 1, 0})
{
    // The eight spare bytes keep the requested size above zero even for an empty list. The block
    // has to live until the task has been queried.
    MediaBlock mem(static_cast<uint32_t>(pairs.size() * sizeof(OPX_POINT_PAIR_S)) + 8);
    auto *p = reinterpret_cast<OPX_POINT_PAIR_S *>(mem.virt());
    // The engine takes quarter pixels in unsigned 16-bit fields, so 20.25 is stored as 81. A
    // negative coordinate would wrap to a large one; callers must keep points at zero or above.
    for (size_t k = 0; k < pairs.size(); ++k)
        p[k] = OPX_POINT_PAIR_S{static_cast<uint16_t>(std::lround(pairs[k].sx * 4)),
                                static_cast<uint16_t>(std::lround(pairs[k].sy * 4)),
                                static_cast<uint16_t>(std::lround(pairs[k].dx * 4)),
                                static_cast<uint16_t>(std::lround(pairs[k].dy * 4))};
    OPX_MEM_INFO_S info = {mem.phys(), 0, mem.size(), 0};
    // A count of 0 stands for the length of pairs. A non-zero count goes through untouched, which
    // lets Refusals claim 40 pairs while supplying three.
    if (ctrl.u32PointPairNum == 0)
        ctrl.u32PointPairNum = static_cast<uint32_t>(pairs.size());
    KE_OPX_HANDLE h = 0;
    int32_t ret = KE_MPI_OPX_PerspTrans(&h, &src.img, &roi, &info, &dst.img, &ctrl, 1);
    if (ret == KE_SUCCESS) {
        uint32_t finish = 0;
        EXPECT_EQ(KE_MPI_OPX_Query(h, &finish, 1), KE_SUCCESS);
    }
    return ret;
}

using Mapping = std::function<bool(double x, double y, double *sx, double *sy)>;

// Affine destination-to-source mapping through three pairs, by Cramer's rule.
Mapping affine_of(const std::vector<Pair> &p)
{
    auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    // D is twice the signed area of the destination triangle. It is zero for collinear points,
    // which must not be passed, as the coefficients are divided by it. The points (17, 7), (111,
    // 7), (64, 41) give 94 * 34 = 3196.
    double D = det3(p[0].dx, p[0].dy, 1, p[1].dx, p[1].dy, 1, p[2].dx, p[2].dy, 1);
    double co[2][3];
    for (int r = 0; r < 2; ++r) {
        double v0 = r ? p[0].sy : p[0].sx, v1 = r ? p[1].sy : p[1].sx, v2 = r ? p[2].sy : p[2].sx;
        co[r][0] = det3(v0, p[0].dy, 1, v1, p[1].dy, 1, v2, p[2].dy, 1) / D;
        co[r][1] = det3(p[0].dx, v0, 1, p[1].dx, v1, 1, p[2].dx, v2, 1) / D;
        co[r][2] = det3(p[0].dx, p[0].dy, v0, p[1].dx, p[1].dy, v1, p[2].dx, p[2].dy, v2) / D;
    }
    return [co](double x, double y, double *sx, double *sy) {
        *sx = co[0][0] * x + co[0][1] * y + co[0][2];
        *sy = co[1][0] * x + co[1][1] * y + co[1][2];
        return true;
    };
}

// Projective mapping of the rectangle (0, 0)-(W, H) onto the quad q0..q3 (the
// images of its corners, clockwise from the top left), in closed form.
Mapping quad_of(double W, double H, const double q[4][2])
{
    const double x0 = q[0][0], y0 = q[0][1], x1 = q[1][0], y1 = q[1][1], x2 = q[2][0], y2 = q[2][1], x3 = q[3][0],
                 y3 = q[3][1];
    // dx3 and dy3 measure how far the quad is from a parallelogram. When both are zero, g and h
    // vanish, w stays 1 and the mapping is affine. The quad in FourPairsWarpProjectively gives
    // -19.25 and 7.5, so there the division by w matters.
    const double dx1 = x1 - x2, dx2 = x3 - x2, dx3 = x0 - x1 + x2 - x3;
    const double dy1 = y1 - y2, dy2 = y3 - y2, dy3 = y0 - y1 + y2 - y3;
    const double den = dx1 * dy2 - dx2 * dy1;
    const double g = (dx3 * dy2 - dx2 * dy3) / den, h = (dx1 * dy3 - dx3 * dy1) / den;
    // These terms make the corners come out exactly: at u = 1, v = 0 the x numerator is a + x0 =
    // x1 * (1 + g) and w is 1 + g, leaving x1.
    const double a = x1 - x0 + g * x1, b = x3 - x0 + h * x3, d = y1 - y0 + g * y1, e = y3 - y0 + h * y3;
    return [=](double x, double y, double *sx, double *sy) {
        double u = x / W, v = y / H, w = g * u + h * v + 1;
        *sx = (a * u + b * v + x0) / w;
        *sy = (d * u + e * v + y0) / w;
        return true;
    };
}

// Compares dst with the naive bilinear warp of the region through map. Samples
// within 1e-3 of the region's edge are not judged.
void expect_warp(Picture &src, const OPX_RECT_S &roi, const Mapping &map, Picture &dst, int tol)
{
    int worst = 0;
    size_t judged = 0;
    // Inside: all four neighbours within [x0, x1] x [y0, y1]. A position within
    // 1e-3 of a whole number may fall either way and is not judged.
    auto judge = [](double X, double Y, double x0, double y0, double x1, double y1, bool *in) {
        const double m = 1e-3;
        if (std::fabs(X - std::round(X)) < m || std::fabs(Y - std::round(Y)) < m) {
            // With one extra pixel of margin on every side, both roundings give the same verdict,
            // and bilinear interpolation is continuous there, so the sample can be compared.
            // Near-whole positions outside the region fail this test and are skipped too.
            double fx = std::floor(X), fy = std::floor(Y);
            // Whole positions far from the edges are still judged.
            if (!(fx >= x0 + 1 && fx + 2 <= x1 && fy >= y0 + 1 && fy + 2 <= y1))
                return false;
        }
        double fx = std::floor(X), fy = std::floor(Y);
        *in = fx >= x0 && fx + 1 <= x1 && fy >= y0 && fy + 1 <= y1;
        return true;
    };
    for (uint32_t y = 0; y < dst.h; ++y) {
        for (uint32_t x = 0; x < dst.w; ++x) {
            double u, v;
            map(x, y, &u, &v);
            double X = roi.u32X + u, Y = roi.u32Y + v;
            bool in = false;
            if (!judge(X, Y, roi.u32X, roi.u32Y, roi.u32X + roi.u32Width - 1, roi.u32Y + roi.u32Height - 1, &in))
                continue;
            ++judged;
            if (!in) {
                ASSERT_EQ(dst.y(x, y), 0) << x << "," << y;
                continue;
            }
            uint32_t ix = static_cast<uint32_t>(std::floor(X)), iy = static_cast<uint32_t>(std::floor(Y));
            double fx = X - ix, fy = Y - iy;
            double ref = src.y(ix, iy) * (1 - fx) * (1 - fy) + src.y(ix + 1, iy) * fx * (1 - fy) +
                         src.y(ix, iy + 1) * (1 - fx) * fy + src.y(ix + 1, iy + 1) * fx * fy;
            worst = std::max(worst, std::abs(dst.y(x, y) - static_cast<int>(std::lround(ref))));
        }
    }
    // These are integer divisions, done before the conversion to double. The lower limit rounds up
    // and the upper one down, keeping the pairs whose even luma position is in the region: with
    // u32X = 5 and u32Width = 10 the pixels are 5..14 and the pairs 3..7.
    const double cx0 = (roi.u32X + 1) / 2, cy0 = (roi.u32Y + 1) / 2;
    const double cx1 = (roi.u32X + roi.u32Width - 1) / 2, cy1 = (roi.u32Y + roi.u32Height - 1) / 2;
    for (uint32_t y = 0; y < (dst.h + 1) / 2; ++y) {
        for (uint32_t x = 0; x < (dst.w + 1) / 2; ++x) {
            double u, v;
            // A chroma pair sits at its even luma position, so pair x is mapped from luma 2x and
            // the result is halved. With the identity and a region at 16, pair 3 reads source pair
            // (16 + 6) / 2 = 11.
            map(2.0 * x, 2.0 * y, &u, &v);
            double X = (roi.u32X + u) / 2, Y = (roi.u32Y + v) / 2;
            bool in = false;
            if (!judge(X, Y, cx0, cy0, cx1, cy1, &in))
                continue;
            for (uint32_t c = 0; c < 2; ++c) {
                if (!in) {
                    ASSERT_EQ(dst.uv(x, y, c), 128) << x << "," << y;
                    continue;
                }
                uint32_t ix = static_cast<uint32_t>(std::floor(X)), iy = static_cast<uint32_t>(std::floor(Y));
                double fx = X - ix, fy = Y - iy;
                double ref = src.uv(ix, iy, c) * (1 - fx) * (1 - fy) + src.uv(ix + 1, iy, c) * fx * (1 - fy) +
                             src.uv(ix, iy + 1, c) * (1 - fx) * fy + src.uv(ix + 1, iy + 1, c) * fx * fy;
                worst = std::max(worst, std::abs(dst.uv(x, y, c) - static_cast<int>(std::lround(ref))));
            }
        }
    }
    EXPECT_LE(worst, tol);
    // Guards against a pass in which nearly everything was skipped: for 128 x 48, more than 3072
    // luma pixels must have been judged.
    EXPECT_GT(judged, dst.w * dst.h / 2) << "most pixels are judged";
}

// GoogleTest builds a new fixture for each test, so the generator restarts from the same seed. The
// resets keep injected faults and call counts from leaking between tests.
class Persp : public ::testing::Test {
protected:
    void SetUp() override { PLAT_TEST_Reset(); }
    void TearDown() override { PLAT_TEST_Reset(); }
    std::mt19937 rng{2024};
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
};

TEST_F(Persp, ThreePairsWarpAffinelyOnRandomPictures)
{
    for (int iter = 0; iter < 30; ++iter) {
        Picture src(160 + pick(41), 90 + pick(21)), dst(128 + pick(3), 48 + pick(3));
        src.blk.fill_random(rng);
        // 0x77 is neither 0 nor 128, so a judged outside pixel that the engine leaves unwritten
        // fails the comparison.
        dst.blk.fill(0x77);
        OPX_RECT_S roi = {pick(20), pick(20), 0, 0};
        roi.u32Width = src.w - roi.u32X - pick(10);
        roi.u32Height = src.h - roi.u32Y - pick(10);
        // Reference points of a plate and keypoints near them, rotated and scaled.
        const double ang = (static_cast<int>(pick(61)) - 30) * 3.14159265 / 180, sc = 0.7 + pick(60) / 100.0;
        std::vector<Pair> pairs;
        for (auto d : {std::pair<double, double>{17, 7}, {111, 7}, {64, 41}}) {
            double sx = 10 + sc * (std::cos(ang) * d.first - std::sin(ang) * d.second) + pick(8);
            double sy = 30 + sc * (std::sin(ang) * d.first + std::cos(ang) * d.second);
            // Rounding to quarters makes the conversion in warp exact, so engine and reference use
            // identical points. A rotation near -30 degrees can push sy below zero, hence the
            // clamp; the three pairs still define an affine mapping.
            pairs.push_back({std::round(sx * 4) / 4, std::round(std::max(sy, 0.0) * 4) / 4, d.first, d.second});
        }
        ASSERT_EQ(warp(src, roi, pairs, dst), KE_SUCCESS) << "iteration " << iter;
        expect_warp(src, roi, affine_of(pairs), dst, 1);
        if (HasFailure())
            FAIL() << "iteration " << iter;
    }
}

TEST_F(Persp, FourPairsWarpProjectively)
{
    Picture src(200, 120), dst(128, 48);
    src.blk.fill_random(rng);
    const double q[4][2] = {{20.25, 10.5}, {170, 22.75}, {160.5, 100}, {30, 80.25}};
    std::vector<Pair> pairs = {
        {q[0][0], q[0][1], 0, 0}, {q[1][0], q[1][1], 128, 0}, {q[2][0], q[2][1], 128, 48}, {q[3][0], q[3][1], 0, 48}};
    OPX_RECT_S roi = {0, 0, 200, 120};
    ASSERT_EQ(warp(src, roi, pairs, dst), KE_SUCCESS);
    expect_warp(src, roi, quad_of(128, 48, q), dst, 1);
}

TEST_F(Persp, MorePairsOfOneAffineTransformFitIt)
{
    Picture src(200, 120), dst(96, 64);
    src.blk.fill_random(rng);
    // source = (1.25 x + 0.25 y + 8, -0.5 x + 1.5 y + 40): quarter-pixel exact at whole points.
    std::vector<Pair> pairs;
    // The constant 50 keeps the lowest source point non-negative: (90, 0) maps to (120.5, 5).
    for (auto d : {std::pair<int, int>{0, 0}, {90, 0}, {90, 60}, {0, 60}, {45, 30}, {10, 50}})
        pairs.push_back({1.25 * d.first + 0.25 * d.second + 8, -0.5 * d.first + 1.5 * d.second + 50,
                         static_cast<double>(d.first), static_cast<double>(d.second)});
    OPX_RECT_S roi = {4, 2, 190, 115};
    ASSERT_EQ(warp(src, roi, pairs, dst), KE_SUCCESS);
    // All six pairs lie on one transform, so three of them that are not collinear are enough to
    // rebuild it.
    expect_warp(src, roi, affine_of({pairs[0], pairs[1], pairs[3]}), dst, 1);
}

TEST_F(Persp, ReadsOnlyTheRegion)
{
    Picture src(64, 64), dst(32, 32);
    src.blk.fill(200);
    // The identity through a region in the middle: beyond it luma 0, chroma 128.
    std::vector<Pair> pairs = {{0, 0, 0, 0}, {10, 0, 10, 0}, {0, 10, 0, 10}};
    // The source is 200 beyond the region too, so a stray read would show as 200. Pixel 14 samples
    // columns 30 and 31, the last of the region; pixel 15 would need column 32 and becomes 0.
    OPX_RECT_S roi = {16, 16, 16, 16};
    ASSERT_EQ(warp(src, roi, pairs, dst), KE_SUCCESS);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            ASSERT_EQ(dst.y(x, y), x < 15 && y < 15 ? 200 : 0) << x << "," << y;
    // The region's pairs are 8..15. Pair 3 lands on 11, while pair 12 lands on 20 and gets 128.
    EXPECT_EQ(dst.uv(3, 3, 0), 200);
    EXPECT_EQ(dst.uv(12, 3, 1), 128);
}

TEST_F(Persp, Refusals)
{
    Picture src(64, 64), dst(32, 32);
    const std::vector<Pair> ok = {{0, 0, 0, 0}, {10, 0, 10, 0}, {0, 10, 0, 10}};
    const OPX_RECT_S roi = {0, 0, 64, 64};
    struct Case {
        const char *what;
        std::vector<Pair> pairs;
        OPX_RECT_S roi;
        OPX_PERSP_CTRL_S ctrl;
        uint32_t code;
    } cases[] = {
        {"algorithm mode", ok, roi, {1, 0, 1, 0}, KE_ERR_OPX_NOT_SUPPORT},
        {"colour conversion", ok, roi, {2, 1, 1, 0}, KE_ERR_OPX_NOT_SUPPORT},
        {"two regions", ok, roi, {2, 0, 2, 0}, KE_ERR_OPX_ILLEGAL_PARAM},
        {"two pairs", {ok[0], ok[1]}, roi, {2, 0, 1, 0}, KE_ERR_OPX_ILLEGAL_PARAM},
        {"pairs beyond the block", ok, roi, {2, 0, 1, 40}, KE_ERR_OPX_ILLEGAL_PARAM},
        {"region past the image", ok, {1, 0, 64, 64}, {2, 0, 1, 0}, KE_ERR_OPX_ILLEGAL_PARAM},
        {"empty region", ok, {0, 0, 0, 64}, {2, 0, 1, 0}, KE_ERR_OPX_ILLEGAL_PARAM},
        {"collinear points", {{0, 0, 0, 0}, {10, 0, 10, 0}, {20, 0, 20, 0}}, roi, {2, 0, 1, 0},
         KE_ERR_OPX_ILLEGAL_PARAM},
    };
    for (const Case &c : cases)
        EXPECT_EQ(static_cast<uint32_t>(warp(src, c.roi, c.pairs, dst, c.ctrl)), c.code) << c.what;

    Picture bad(32, 32);
    bad.img.enType = OPX_IMG_U8;
    EXPECT_EQ(static_cast<uint32_t>(warp(src, roi, ok, bad)), KE_ERR_OPX_NOT_SUPPORT);
    bad.img.enType = OPX_IMG_YUV420SP;
    bad.img.au64PhyAddr[0] = 0;
    EXPECT_EQ(static_cast<uint32_t>(warp(src, roi, ok, bad)), KE_ERR_OPX_ADDR_ZERO);
    bad.img.au64PhyAddr[0] = bad.blk.phys();
    // The chroma now needs 17 rows from byte 1024 and would end at 1568, past the 1536 bytes
    // requested for the block.
    bad.img.u32Height = 33;
    EXPECT_EQ(static_cast<uint32_t>(warp(src, roi, ok, bad)), KE_ERR_OPX_ADDR_RANGE);
    // warp queries after a success, so a count of zero shows that no call above was accepted. This
    // must be read before the successful warp below.
    EXPECT_EQ(PLAT_TEST_OpxCalls(PLAT_OPX_QUERY), 0u) << "no task issued";

    // The fault hits the next transform and is then used up, so the identical second call
    // succeeds.
    PLAT_TEST_OpxFail(PLAT_OPX_PERSP, 1, 0xA01D8033u);
    EXPECT_EQ(static_cast<uint32_t>(warp(src, roi, ok, dst)), 0xA01D8033u);
    EXPECT_EQ(warp(src, roi, ok, dst), KE_SUCCESS);
}

} // namespace
