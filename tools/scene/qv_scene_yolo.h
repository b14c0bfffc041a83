// The inverse of the mode-1 YOLO box decoding (960 x 512 network, four output
// blobs of six anchors, 16 planes an anchor): raw plane values that decode to
// a given box. Detection-image pixels equal network pixels in this mode.
#pragma once

#include <cstdint>

namespace qvscene
{

constexpr uint32_t kBlobs = 4;
constexpr uint32_t kAnchorsPerBlob = 6;
constexpr uint32_t kAnchorNum = kBlobs * kAnchorsPerBlob;
constexpr uint32_t kClasses = 11;
constexpr uint32_t kPlanes = 5 + kClasses; // tx, ty, tw, th, objectness, class values
constexpr uint32_t kNetW = 960;
constexpr uint32_t kNetH = 512;
constexpr int32_t kRawOne = 4096; // 1.0 in the output's fixed point

// Anchor (width, height) in network pixels, blob by blob.
extern const float kAnchors[kAnchorNum][2];

struct Grid {
    uint32_t w;
    uint32_t h;
};
// Output grids of each grid choice, blob by blob.
extern const Grid kGrids[2][kBlobs];

// One lit anchor position and its box planes.
struct Lit {
    uint32_t blob;
    uint32_t anchor; // within the blob
    uint32_t y;
    uint32_t x;
    int32_t tx, ty, tw, th;
};

// Planes at anchor a (0 to 23) of a grid for the box of centre (cx, cy) and
// size (w, h) in network pixels. The decoding is
//   cx = (x + tx / 4096) / W * netW,  w = tw / (4096 - tw) * anchor width,
// so the cell is the whole part of the centre in cells, tx the rest, and
// tw = 4096 r / (1 + r) for r = w / anchor width. False when the centre is
// outside the image or a size value would leave [1, 4095].
bool Encode(const Grid &grid, uint32_t a, double cx, double cy, double w, double h, Lit *out);

// Anchors (0 to 23) whose width and height ratios to the box both lie in
// [1/3, 3], closest first. Returns their number.
uint32_t Candidates(double w, double h, uint32_t out[kAnchorNum]);

} // namespace qvscene
