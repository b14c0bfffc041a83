// Plate detector decoding: the per-vehicle and full-frame decoders, box
// widening, clustering suppression, crop restriction and the reader crops.
#pragma once

#include <cstdint>

#include "qv_ivs_geom.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"

#define QV_REC_LPD_MAX_BOX 128
#define QV_REC_LPD_ANCHORS 12      // per-vehicle detector
#define QV_REC_LPD_FULL_ANCHORS 15 // full-frame detector
#define QV_REC_LPD_PLANES 6        // x, y, w, h, objectness, class per anchor
#define QV_REC_LPD_MAX_CROP 8      // rectangles of one crop call

#define QV_LPR_ERR_ALLOC 0x8040000u
#define QV_LPR_ERR_IMAGE 0x8040001u
#define QV_LPR_ERR_NULL 0x8040002u
#define QV_LPR_ERR_ANCHOR_MODE 0x8040006u
#define QV_LPR_ERR_SECURE 0x800001Du
#define QV_LPR_ERR_BLOBS 0x8010002u // a forward result without the blob to decode

// Anchor modes of the per-vehicle decoder.
#define QV_REC_LPD_ANCHOR_CAR 0u
#define QV_REC_LPD_ANCHOR_MOTO 5u

// Decoded boxes of one detector image: centre and size as fractions of the
// detector input.
typedef struct {
    float box[QV_REC_LPD_MAX_BOX][4];
    float conf[QV_REC_LPD_MAX_BOX];
    int32_t clusterId[QV_REC_LPD_MAX_BOX]; // -1 not assigned, -2 suppressed, else the cluster
    int32_t num;
} QV_REC_LPD_INFO;

// A candidate cell of the per-vehicle decoder.
typedef struct {
    uint32_t uiAnchor;
    uint32_t uiCol;
    uint32_t uiRow;
    int32_t iObj; // raw objectness, Q12 logit
} QV_REC_LPD_CAND;

typedef struct {
    float fThresh;         // objectness threshold, 0..1
    uint32_t uiAnchorMode; // 0 or 5
    uint32_t uiLpdNum;     // boxes wanted
} QV_REC_LPD_PARAM;

typedef struct {
    float fThresh;
    uint32_t uiLpdMode; // 2 and 4: 896 x 512 input, else 960 x 320
    // Size of the detector input the caller filled; a 0 takes the mode's
    // landscape value (portrait sources fill the swapped input).
    uint32_t uiNetWidth;
    uint32_t uiNetHeight;
} QV_REC_LPD_YOLO_PARAM;

// Per-vehicle decoder over one output blob: one record per item of the blob.
// Equal objectness ranks by scan order (anchor, row, column), also when the K
// limit cuts. 0, 0x8040002 for a missing argument, or 0x8040006 for an anchor
// mode other than 0 and 5.
uint32_t QV_REC_LpdGetBbox(QV_REC_LPD_INFO *pstInfo, const ST_MDL_BLOB *pstBlob,
                           const QV_REC_LPD_PARAM *pstParam, uint32_t bMulti);
uint32_t QvRecLpdComGetBbox(QV_REC_LPD_INFO *pstInfo, const ST_MDL_BLOB *pstBlob,
                            const QV_REC_LPD_PARAM *pstParam, uint32_t bMulti);
// -1 when a has the higher raw objectness, 1 when b, 0 when equal.
int32_t QV_REC_LpdComp(const void *a, const void *b);

// Full-frame decoder over the first output blob; appends to pstInfo.
// 0, 0x8040002 for a missing argument, 0x8010002 for a result without blobs.
uint32_t QV_REC_LpdGetBbox_YoloV3(QV_REC_LPD_INFO *pstInfo, const ST_MDL_RESULT *pstFwd,
                                  const QV_REC_LPD_YOLO_PARAM *pstParam);
uint32_t QV_DET_LpdGetYoloDetections(QV_REC_LPD_INFO *pstInfo, const ST_MDL_BLOB *pstBlob,
                                     const QV_REC_LPD_YOLO_PARAM *pstParam);

// Widens every box of uiNum images in place; drops boxes thinner than 0.0023.
void QV_REC_LpdExpendBoxes(uint32_t uiNum, QV_REC_LPD_INFO *pastInfo, float fExpandX, float fExpandY);

// Clustering suppression of one image's boxes (sorted by confidence); the
// first n boxes take part. 0, 0x8040002 for a null record, or the copy's code.
uint32_t QV_REC_LprLpdNMS(QV_REC_LPD_INFO *pstInfo, float fIouThresh, int32_t iMaxClusters,
                          int32_t iMaxPerCluster, int32_t n);

// Crop rectangle inside an image of the given size: multiples of 4, at
// least 32 wide and high.
typedef struct {
    int32_t iWidth;
    int32_t iHeight;
} ST_LPR_SIZE;
void QV_REC_LprRestrict(ST_LPR_SIZE stSize, ST_IVS_RECT *pstRect);

// Scales rectangle k of pastSrc[k] into pastDst[k] for k < n (n <= 8) and
// flushes each destination. 0, the scaler's code, 0x8040002 for a missing
// array, 0x8040001 for n above 8.
uint32_t QV_REC_LprCropImage(const ST_DL_IMAGE *pastSrc, ST_DL_IMAGE *pastDst, const ST_IVS_RECT *pastRect,
                             uint32_t n);
