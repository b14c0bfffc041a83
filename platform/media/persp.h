// Perspective transform of the operator engine: the solve and the sampling.
#pragma once

#include <cstdint>

namespace plat {

// Maps a destination point (x, y) to a source point: (h0 x + h1 y + h2, h3 x +
// h4 y + h5) / (h6 x + h7 y + 1).
struct Projective {
    double h[8];
};

struct PointPair {
    double sx, sy; // source
    double dx, dy; // destination
};

// Destination-to-source transform through n pairs: the affine one through three
// pairs, the least-squares projective fit through four or more. false when the
// points are degenerate.
bool persp_solve(const PointPair *pairs, uint32_t n, Projective *out);

// A YUV420SP picture: luma, then chroma of ceil(w / 2) pairs x ceil(h / 2) rows.
struct YuvView {
    uint8_t *luma;
    uint8_t *chroma;
    uint32_t lumaStride;
    uint32_t chromaStride;
    uint32_t width;
    uint32_t height;
};

struct Region {
    uint32_t x, y, w, h;
};

// Writes every destination pixel: bilinear from the source region (the
// transform's source points are relative to it), luma and chroma separately;
// a sample whose four neighbours are not all inside the region gets luma 0 or
// chroma 128.
void persp_warp(const YuvView &src, const Region &region, const Projective &t, const YuvView &dst);

} // namespace plat
