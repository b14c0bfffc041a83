#include "persp.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

constexpr double kSingular = 1e-12;

// Solves the n x n system m x = b in place (Gaussian elimination with partial
// pivoting); false when it is singular.
template <int N>
bool solve(double (&m)[N][N], double (&b)[N], double scale)
{
    for (int k = 0; k < N; ++k) {
        int p = k;
        for (int i = k + 1; i < N; ++i)
            if (std::fabs(m[i][k]) > std::fabs(m[p][k]))
                p = i;
        if (!(std::fabs(m[p][k]) > kSingular * scale))
            return false;
        if (p != k) {
            std::swap(m[p], m[k]);
            std::swap(b[p], b[k]);
        }
        for (int i = k + 1; i < N; ++i) {
            double f = m[i][k] / m[k][k];
            for (int j = k; j < N; ++j)
                m[i][j] -= f * m[k][j];
            b[i] -= f * b[k];
        }
    }
    for (int k = N - 1; k >= 0; --k) {
        double s = b[k];
        for (int j = k + 1; j < N; ++j)
            s -= m[k][j] * b[j];
        b[k] = s / m[k][k];
    }
    return true;
}

bool solve_affine(const PointPair *p, Projective *out)
{
    // Both rows of the transform share the matrix of the destination points.
    double rows[2][3];
    for (int r = 0; r < 2; ++r) {
        double m[3][3];
        double b[3];
        for (int k = 0; k < 3; ++k) {
            m[k][0] = p[k].dx;
            m[k][1] = p[k].dy;
            m[k][2] = 1.0;
            b[k] = r == 0 ? p[k].sx : p[k].sy;
        }
        double scale = 1.0;
        for (int k = 0; k < 3; ++k)
            scale = std::max({scale, std::fabs(p[k].dx), std::fabs(p[k].dy)});
        if (!solve(m, b, scale * scale))
            return false;
        for (int k = 0; k < 3; ++k)
            rows[r][k] = b[k];
    }
    *out = Projective{{rows[0][0], rows[0][1], rows[0][2], rows[1][0], rows[1][1], rows[1][2], 0.0, 0.0}};
    return true;
}

// Translation to the centroid and scaling to a mean distance of sqrt(2).
struct Normal {
    double cx, cy, s;
};

Normal normal_of(const PointPair *p, uint32_t n, bool source)
{
    Normal t{0, 0, 1};
    for (uint32_t k = 0; k < n; ++k) {
        t.cx += source ? p[k].sx : p[k].dx;
        t.cy += source ? p[k].sy : p[k].dy;
    }
    t.cx /= n;
    t.cy /= n;
    double d = 0;
    for (uint32_t k = 0; k < n; ++k)
        d += std::hypot((source ? p[k].sx : p[k].dx) - t.cx, (source ? p[k].sy : p[k].dy) - t.cy);
    d /= n;
    t.s = d > 0 ? std::sqrt(2.0) / d : 1.0;
    return t;
}

// Least squares over the 2n equations of the normalised points (normal
// equations), then the normalisation undone.
bool solve_projective(const PointPair *p, uint32_t n, Projective *out)
{
    const Normal nd = normal_of(p, n, false);
    const Normal ns = normal_of(p, n, true);
    double m[8][8] = {};
    double b[8] = {};
    for (uint32_t k = 0; k < n; ++k) {
        const double x = (p[k].dx - nd.cx) * nd.s, y = (p[k].dy - nd.cy) * nd.s;
        const double u = (p[k].sx - ns.cx) * ns.s, v = (p[k].sy - ns.cy) * ns.s;
        const double ex[8] = {x, y, 1, 0, 0, 0, -x * u, -y * u};
        const double ey[8] = {0, 0, 0, x, y, 1, -x * v, -y * v};
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j)
                m[i][j] += ex[i] * ex[j] + ey[i] * ey[j];
            b[i] += ex[i] * u + ey[i] * v;
        }
    }
    if (!solve(m, b, 1.0))
        return false;
    // H = Ns^-1 Hn Nd, with Nd = [s 0 -s cx; 0 s -s cy; 0 0 1] and Ns likewise.
    const double hn[3][3] = {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}, {b[6], b[7], 1.0}};
    const double nd3[3][3] = {{nd.s, 0, -nd.s * nd.cx}, {0, nd.s, -nd.s * nd.cy}, {0, 0, 1}};
    const double nsInv[3][3] = {{1 / ns.s, 0, ns.cx}, {0, 1 / ns.s, ns.cy}, {0, 0, 1}};
    double tmp[3][3] = {};
    double h[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                tmp[i][j] += hn[i][k] * nd3[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                h[i][j] += nsInv[i][k] * tmp[k][j];
    if (!(std::fabs(h[2][2]) > kSingular))
        return false;
    for (int i = 0; i < 8; ++i)
        out->h[i] = h[i / 3][i % 3] / h[2][2];
    return true;
}

struct Point {
    double x, y;
};

// Source position of destination point (x, y), or false where the transform
// sends it to infinity.
bool map(const Projective &t, double x, double y, Point *out)
{
    const double w = t.h[6] * x + t.h[7] * y + 1.0;
    if (!(std::fabs(w) > kSingular))
        return false;
    out->x = (t.h[0] * x + t.h[1] * y + t.h[2]) / w;
    out->y = (t.h[3] * x + t.h[4] * y + t.h[5]) / w;
    return true;
}

// First and last sample a bilinear tap may read, on both axes.
struct Limits {
    double x0, y0, x1, y1;
};

// Bilinear sample of byte c of a plane at (x, y) when its four neighbours lie
// within the limits; false otherwise.
bool sample(const uint8_t *plane, uint32_t stride, uint32_t comps, uint32_t c, double x, double y, const Limits &lim,
            uint8_t *out)
{
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    if (!(fx0 >= lim.x0 && fx0 + 1 <= lim.x1 && fy0 >= lim.y0 && fy0 + 1 <= lim.y1))
        return false;
    const uint32_t ix = static_cast<uint32_t>(fx0), iy = static_cast<uint32_t>(fy0);
    const double fx = x - fx0, fy = y - fy0;
    const uint8_t *r0 = plane + static_cast<size_t>(iy) * stride + static_cast<size_t>(ix) * comps + c;
    const uint8_t *r1 = r0 + stride;
    double v = r0[0] * (1 - fx) * (1 - fy) + r0[comps] * fx * (1 - fy) + r1[0] * (1 - fx) * fy + r1[comps] * fx * fy;
    v = std::min(std::max(v, 0.0), 255.0);
    *out = static_cast<uint8_t>(v + 0.5);
    return true;
}

} // namespace

bool persp_solve(const PointPair *pairs, uint32_t n, Projective *out)
{
    if (n < 3)
        return false;
    return n == 3 ? solve_affine(pairs, out) : solve_projective(pairs, n, out);
}

void persp_warp(const YuvView &src, const Region &region, const Projective &t, const YuvView &dst)
{
    const Limits luma{static_cast<double>(region.x), static_cast<double>(region.y),
                      static_cast<double>(region.x + region.w - 1), static_cast<double>(region.y + region.h - 1)};
    // The chroma pairs whose first luma column and row lie in the region.
    const Limits chroma{static_cast<double>((region.x + 1) / 2), static_cast<double>((region.y + 1) / 2),
                        static_cast<double>((region.x + region.w - 1) / 2),
                        static_cast<double>((region.y + region.h - 1) / 2)};
    for (uint32_t y = 0; y < dst.height; ++y) {
        uint8_t *row = dst.luma + static_cast<size_t>(y) * dst.lumaStride;
        for (uint32_t x = 0; x < dst.width; ++x) {
            Point p;
            if (!map(t, x, y, &p) || !sample(src.luma, src.lumaStride, 1, 0, region.x + p.x, region.y + p.y, luma,
                                             &row[x]))
                row[x] = 0;
        }
    }
    // A chroma pair sits at the even luma position of its top-left pixel.
    for (uint32_t y = 0; y < (dst.height + 1) / 2; ++y) {
        uint8_t *row = dst.chroma + static_cast<size_t>(y) * dst.chromaStride;
        for (uint32_t x = 0; x < (dst.width + 1) / 2; ++x) {
            Point p;
            bool ok = map(t, 2.0 * x, 2.0 * y, &p);
            for (uint32_t c = 0; c < 2; ++c) {
                if (!ok || !sample(src.chroma, src.chromaStride, 2, c, (region.x + p.x) / 2, (region.y + p.y) / 2,
                                   chroma, &row[2 * x + c]))
                    row[2 * x + c] = 128;
            }
        }
    }
}

} // namespace plat
