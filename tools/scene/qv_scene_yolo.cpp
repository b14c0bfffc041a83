#include "qv_scene_yolo.h"

#include <algorithm>
#include <cmath>

namespace qvscene
{

// The detector's ISS anchors: the largest on blob 0, the smallest on blob 3.
const float kAnchors[kAnchorNum][2] = {
    {115, 210}, {222, 192}, {260, 117}, {308, 289}, {394, 177}, {554, 396}, {96, 72}, {59, 185},
    {86, 131},  {125, 98},  {172, 77},  {166, 135}, {28, 94},   {40, 130},  {43, 69}, {61, 96},
    {69, 51},   {107, 47},  {11, 23},   {16, 41},   {20, 68},   {30, 49},   {30, 24}, {52, 34},
};

// The detector's ALL anchors, in the same order.
const float kAllAnchors[kMaxAnchorNum][2] = {
    {276, 595},  {254, 346}, {379, 249}, {555, 385}, {750, 480}, {441, 547}, {964, 595}, {885, 357},
    {1117, 451}, {135, 407}, {176, 105}, {175, 276}, {187, 526}, {223, 172}, {379, 144}, {412, 249},
    {250, 250},  {269, 407}, {62, 85},   {64, 191},  {85, 117},  {88, 289},  {110, 160}, {111, 67},
    {129, 224},  {170, 151}, {149, 94},  {15, 19},   {17, 54},   {24, 18},   {29, 87},   {40, 48},
    {43, 143},   {56, 55},   {21, 25},   {29, 35},
};

const Mode kIssMode = {kAnchorsPerBlob, kClasses, kAnchors};
const Mode kAllMode = {9, 13, kAllAnchors};

const Grid kGrids[2][kBlobs] = {
    {{8, 4}, {15, 8}, {15, 8}, {30, 16}},     // small: cheap passes
    {{15, 8}, {30, 16}, {60, 32}, {120, 64}}, // strides 64, 32, 16 and 8
};

namespace
{

// Cell and offset of a centre along one axis; false outside the image.
bool cell_of(double c, uint32_t cells, uint32_t px, uint32_t *cell, int32_t *raw)
{
    const double g = c / px * cells;
    if (!(g >= 0.0) || !(g < cells))
        return false;
    uint32_t k = static_cast<uint32_t>(g);
    int32_t t = static_cast<int32_t>(std::lround((g - k) * kRawOne));
    if (t >= kRawOne) {
        // Rounded up to the next cell's start.
        if (k + 1 < cells) {
            ++k;
            t = 0;
        } else {
            t = kRawOne - 1;
        }
    }
    *cell = k;
    *raw = t;
    return true;
}

// Size value of a ratio to the anchor: r = v / (4096 - v).
bool size_of(double r, int32_t *raw)
{
    const long v = std::lround(kRawOne * r / (1.0 + r));
    if (!(r > 0.0) || v < 1 || v > kRawOne - 1)
        return false;
    *raw = static_cast<int32_t>(v);
    return true;
}

} // namespace

bool Encode(const Mode &mode, const Grid &grid, uint32_t a, double cx, double cy, double w, double h,
            Lit *out)
{
    if (a >= mode.AnchorNum() || grid.w == 0 || grid.h == 0)
        return false;
    Lit l{};
    l.blob = a / mode.anchorsPerBlob;
    l.anchor = a % mode.anchorsPerBlob;
    if (!cell_of(cx, grid.w, kNetW, &l.x, &l.tx) || !cell_of(cy, grid.h, kNetH, &l.y, &l.ty) ||
        !size_of(w / mode.anchors[a][0], &l.tw) || !size_of(h / mode.anchors[a][1], &l.th))
        return false;
    *out = l;
    return true;
}

bool Encode(const Grid &grid, uint32_t a, double cx, double cy, double w, double h, Lit *out)
{
    return Encode(kIssMode, grid, a, cx, cy, w, h, out);
}

uint32_t Candidates(double w, double h, uint32_t out[kAnchorNum])
{
    uint32_t all[kMaxAnchorNum];
    const uint32_t n = Candidates(kIssMode, w, h, all);
    for (uint32_t k = 0; k < n; ++k)
        out[k] = all[k];
    return n;
}

uint32_t Candidates(const Mode &mode, double w, double h, uint32_t out[kMaxAnchorNum])
{
    double cost[kMaxAnchorNum];
    uint32_t n = 0;
    for (uint32_t a = 0; a < mode.AnchorNum(); ++a) {
        const double rw = w / mode.anchors[a][0];
        const double rh = h / mode.anchors[a][1];
        if (!(rw >= 1.0 / 3 && rw <= 3.0 && rh >= 1.0 / 3 && rh <= 3.0))
            continue;
        // The product of the ratios folded above 1: arithmetic only, the same on every host.
        cost[a] = std::max(rw, 1 / rw) * std::max(rh, 1 / rh);
        out[n++] = a;
    }
    std::stable_sort(out, out + n, [&](uint32_t x, uint32_t y) { return cost[x] < cost[y]; });
    return n;
}

} // namespace qvscene
