// Pieces the YOLO-style detectors share: anchor sets, reading the engine's
// fixed-point output planes, the older box formula, stable score order and
// the check of a model's outputs.
#pragma once

#include <cstdint>
#include <cstring>

#include "qv_mdl.h"

// Return codes of the detectors
#define QV_DET_ERR_MALLOC 0x8010000u
#define QV_DET_ERR_VALUE 0x8010002u
#define QV_DET_ERR_NULL 0x8010003u

#define QV_DET_MAX_BLOB 8
#define QV_DET_MAX_ANCHOR 80

// Anchors of one output blob, in network-input pixels.
typedef struct {
    uint32_t u32Num;
    float afWidth[QV_DET_MAX_ANCHOR];
    float afHeight[QV_DET_MAX_ANCHOR];
} ST_DET_ANCHOR;

// Anchor sets given as (width, height) pairs, blob by blob.
struct QvDetAnchorTable {
    uint32_t blobs;
    const uint32_t *perBlob; // anchors of each blob
    const float (*wh)[2];
};

// Fills sets from the table; the others keep count 0. Returns the anchor total.
uint32_t QV_DET_SetAnchors(ST_DET_ANCHOR *pastSet, const QvDetAnchorTable &table);

constexpr float kQvDetFix = 4096.0f; // one in the output's fixed point

// Image n of an s32 output blob: plane p, row y, column x.
struct QvDetPlanes {
    const uint8_t *base;
    uint64_t planeBytes;
    uint32_t stride;

    QvDetPlanes(const ST_MDL_BLOB &blob, uint32_t n)
        : base(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(blob.u64VirAddr)) +
               uint64_t{n} * blob.uiChannels * blob.uiStride * blob.uiHeight),
          planeBytes(uint64_t{blob.uiStride} * blob.uiHeight), stride(blob.uiStride)
    {
    }
    const uint8_t *row(uint32_t plane, uint32_t y) const { return base + plane * planeBytes + uint64_t{y} * stride; }
    int32_t at(uint32_t plane, uint32_t y, uint32_t x) const
    {
        int32_t v;
        memcpy(&v, row(plane, y) + uint64_t{x} * 4, sizeof v);
        return v;
    }
    float value(uint32_t plane, uint32_t y, uint32_t x) const { return static_cast<float>(at(plane, y, x)) / kQvDetFix; }
};

// Smallest raw value v with v / 4096 > thr: positions below it are skipped unread.
int32_t QV_DET_RawAbove(float thr);

// v / (4096 - v): the exponential of a raw size behind its logistic output.
inline float QV_DET_OddsSize(int32_t v)
{
    return static_cast<float>(v) / static_cast<float>(int64_t{4096} - v);
}

// Older box formula from the four planes from p on, as fractions of the image:
// cx = (x + tx) / W, cy = (y + ty) / H, w = (vw / (4096 - vw)) x aw / netW, ...
inline void QV_DET_OlderBox(const QvDetPlanes &img, uint32_t p, uint32_t y, uint32_t x, float W, float H,
                            float aw, float ah, float netW, float netH, float box[4])
{
    box[0] = (static_cast<float>(x) + img.value(p, y, x)) / W;
    box[1] = (static_cast<float>(y) + img.value(p + 1, y, x)) / H;
    box[2] = QV_DET_OddsSize(img.at(p + 2, y, x)) * aw / netW;
    box[3] = QV_DET_OddsSize(img.at(p + 3, y, x)) * ah / netH;
}

// Sort key of a score at position pos: ascending keys give the highest score
// first and equal scores in their current order.
inline uint64_t QV_DET_ScoreKey(float score, uint32_t pos)
{
    uint32_t b;
    if (score == 0.0f)
        score = 0.0f;
    memcpy(&b, &score, sizeof b);
    const uint32_t ordered = (b & 0x80000000u) != 0 ? ~b : (b | 0x80000000u);
    return (uint64_t{~ordered} << 32) | pos;
}

// Pixel span [lo, hi) of a centre-format extent (fractions) on a frame of px
// pixels, in double precision, each edge truncated and saturated; false when
// the span is empty or an edge is not a number.
bool QV_DET_PixelSpan(float c, float s, uint32_t px, int32_t *lo, int32_t *hi);

// Refuses a model whose outputs the decoder would read past: more than eight
// outputs, or an output with anchors that is not s32 planes of at least
// anchors x planesPerAnchor channels. 0, QV_DET_ERR_VALUE or the service's code.
uint32_t QV_DET_CheckOutputs(QV_MDL_CHN_HANDLE pChn, const ST_DET_ANCHOR *pastSet, uint32_t planesPerAnchor);
// Whether one output fits its anchor set.
bool QV_DET_BlobFits(const ST_DET_ANCHOR *pastSet, uint32_t idx, uint32_t type, uint32_t channels,
                     uint32_t planesPerAnchor);
