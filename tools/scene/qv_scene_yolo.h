// The inverse of the YOLO box decoding of the detector modes the scenes
// script: raw plane values that decode to a given box. Mode 1 (ISS, 960 x 512,
// four output blobs of six anchors, 16 planes an anchor) and mode 13 (ALL,
// 960 x 512, four blobs of nine anchors, 18 planes an anchor). Detection-image
// pixels equal network pixels in both.
#pragma once

#include <cstdint>

namespace qvscene
{

constexpr uint32_t kBlobs = 4;
constexpr uint32_t kAnchorsPerBlob = 6; // mode 1
constexpr uint32_t kAnchorNum = kBlobs * kAnchorsPerBlob;
constexpr uint32_t kClasses = 11;
constexpr uint32_t kPlanes = 5 + kClasses; // tx, ty, tw, th, objectness, class values
constexpr uint32_t kNetW = 960;
constexpr uint32_t kNetH = 512;
constexpr int32_t kRawOne = 4096; // 1.0 in the output's fixed point
constexpr uint32_t kMaxAnchorNum = kBlobs * 9;

// Anchor (width, height) in network pixels, blob by blob (mode 1).
extern const float kAnchors[kAnchorNum][2];

// One detector mode: its anchors and classes.
struct Mode {
    uint32_t anchorsPerBlob;
    uint32_t classes;
    const float (*anchors)[2]; // anchorsPerBlob x kBlobs entries, blob by blob
    uint32_t AnchorNum() const
    {
        return kBlobs * anchorsPerBlob;
    }
    uint32_t Planes() const
    {
        return 5 + classes;
    }
};
extern const Mode kIssMode; // mode 1
extern const Mode kAllMode; // mode 13: the ISS classes, then head (11) and face (12)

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

// Planes at anchor a of a grid for the box of centre (cx, cy) and size (w, h)
// in network pixels. The decoding is
//   cx = (x + tx / 4096) / W * netW,  w = tw / (4096 - tw) * anchor width,
// so the cell is the whole part of the centre in cells, tx the rest, and
// tw = 4096 r / (1 + r) for r = w / anchor width. False when the centre is
// outside the image or a size value would leave [1, 4095].
bool Encode(const Mode &mode, const Grid &grid, uint32_t a, double cx, double cy, double w, double h,
            Lit *out);
// Mode 1.
bool Encode(const Grid &grid, uint32_t a, double cx, double cy, double w, double h, Lit *out);

// Anchors whose width and height ratios to the box both lie in [1/3, 3],
// closest first. Returns their number.
uint32_t Candidates(const Mode &mode, double w, double h, uint32_t out[kMaxAnchorNum]);
// Mode 1.
uint32_t Candidates(double w, double h, uint32_t out[kAnchorNum]);

} // namespace qvscene
