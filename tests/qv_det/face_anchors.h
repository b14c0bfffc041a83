// The face detector's video-mode anchors, and the raw size value of a box
// on one of them, for scripted face models of tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>

namespace facenet
{

constexpr uint32_t kBlobs = 3;
constexpr uint32_t kAnchorNum[kBlobs] = {8, 8, 11};

// Anchor (width, height) in network pixels, blob by blob.
constexpr float kAnchors[kBlobs][11][2] = {
    {{201, 424}, {240, 570}, {196, 633}, {177, 515}, {384, 426}, {363, 587}, {315, 679}, {300, 496}},
    {{56, 166}, {111, 142}, {153, 180}, {84, 286}, {146, 238}, {153, 361}, {243, 316}, {243, 216}},
    {{22, 27},
     {38, 50},
     {41, 85},
     {55, 67},
     {37, 117},
     {68, 87},
     {85, 105},
     {105, 95},
     {18, 25},
     {16, 18},
     {12, 13}},
};

// Size value of a ratio r to the anchor: 4096 r / (1 + r).
inline int32_t OddsRaw(double odds)
{
    return static_cast<int32_t>(std::lround(4096.0 * odds / (1.0 + odds)));
}

// The anchor whose width and height ratios to the box are closest to 1.
inline void NearestAnchor(double w, double h, uint32_t *pBlob, uint32_t *pAnchor)
{
    double best = 1e9;
    for (uint32_t b = 0; b < kBlobs; ++b) {
        for (uint32_t k = 0; k < kAnchorNum[b]; ++k) {
            const double d =
                std::fabs(std::log(w / kAnchors[b][k][0])) + std::fabs(std::log(h / kAnchors[b][k][1]));
            if (d < best) {
                best = d;
                *pBlob = b;
                *pAnchor = k;
            }
        }
    }
}

} // namespace facenet
