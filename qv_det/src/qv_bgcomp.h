// Background comparison of the behaviour channels: a small picture of the empty
// scene, against which each frame's detections are checked; boxes that match it,
// that are mostly green or whose centre matches it get a low confidence.
#pragma once

#include <cstdint>

#include "ke_mpi_opx.h"
#include "qv_det_vhd.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_target.h"
#include "qv_ivs_type.h"

// The background picture: YUV420SP, stride = width.
#define QV_BEH_BG_WIDTH 352
#define QV_BEH_BG_HEIGHT 288
#define QV_BEH_BG_BYTES (QV_BEH_BG_WIDTH * QV_BEH_BG_HEIGHT * 3 / 2)

// Defaults of the block.
#define QV_BEH_BG_MATCH_THRESH 0.8f
#define QV_BEH_BG_PROMOTE_EMPTY 10u
#define QV_BEH_BG_MAX_BOXES 16u
// Frame counts of the snapshot and the promotion.
#define QV_BEH_BG_STORE_EMPTY 3u
#define QV_BEH_BG_STORE_BUSY 50u
#define QV_BEH_BG_PROMOTE_BUSY 250u

// Confidences given to the boxes the comparison filters.
#define QV_BEH_BG_CONF_MATCH 0.0f
#define QV_BEH_BG_CONF_GREEN 0.01f
#define QV_BEH_BG_CONF_CENTER 0.02f

#define QV_BEH_BG_ERR_PLATFORM 0xFFFFFFFFu

typedef struct {
    ST_DL_IMAGE BgImg;        // the background, own media block
    ST_DL_IMAGE stBgStore;    // the candidate background, own media block
    uint32_t uiEmptyFrames;   // frames without detections in a row (1 after a frame with)
    uint32_t uiBusyFrames;    // frames with detections since the last promotion
    uint32_t bBgReady;        // 1 from the first promotion on
    float fMatchThresh;       // whole-box similarity above which a box is background
    uint32_t uiPromoteEmpty;  // empty frames in a row that promote the candidate
    uint32_t uiMaxBoxes;      // most boxes examined per frame
    uint32_t uiFilteredTotal; // boxes lowered since creation
} ST_BEH_BGCOMP;

// The BEH detection context. What the ability keeps goes before the
// background-comparison block, which stays the last member.
typedef struct {
    QV_DET_VHD_HANDLE *pstVhd; // primary detector
    float fDetFaceThresh;
    float fDetPedThresh;
    ST_BEH_BGCOMP stBgComp;
} QV_BEH_DET_HANDLE;

// The switch asked before the block is created: 1 whatever the flag.
uint32_t QV_BEH_BGCOMP_STATUS(uint32_t uiFlag);
// Allocates the two pictures and sets the block's fields; 0 or a code.
uint32_t QV_BEH_BGCOMP_Create(QV_BEH_DET_HANDLE *pstDet);
// Frees the pictures that exist and clears their addresses.
void QV_BEH_BGCOMP_Del(QV_BEH_DET_HANDLE *pstDet);
// Updates the background with the frame and lowers the confidence of the
// boxes that match it; 0, QV_ERR_NULL_PTR, or QV_BEH_BG_ERR_PLATFORM when a
// platform step fails (the boxes are then left as they are).
uint32_t QV_BEH_OuterBg(QV_BEH_DET_HANDLE *pstDet, const ST_DL_IMAGE *pstFrame, ST_DL_DET_RES_BOX *pastBoxes,
                        uint32_t uiFrameIndex, uint32_t uiBoxNum, int32_t iSensitivity);

// Mean normalised cross-correlation of the three planes of a and b over the
// rectangle (clipped to both images), in -1..1; a plane without variance
// contributes 0.
double QV_BEH_MatchTemplate(const OPX_IMAGE_S *pstA, const OPX_IMAGE_S *pstB, int32_t iX, int32_t iY,
                            int32_t iW, int32_t iH);
// Share of green pixels (planes B, G, R) in the upper three quarters of the
// middle half of the rectangle, or in all of a small one; 0, or -1 for a
// missing image or result.
int32_t CalGreenRatioFromSrc(const OPX_IMAGE_S *pstImg, ST_IVS_RECT stRect, double *pdRatio,
                             uint32_t uiFrameIndex);
// qsort order of ST_DL_DET_RES_BOX records by falling body confidence.
int QV_BEH_BG_NMS_Comparator(const void *pA, const void *pB);
