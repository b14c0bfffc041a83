// Per-frame best-frame evaluation of tracked persons: how well each person is
// seen in the frame, from detection confidence, overlaps, key points, time
// since its best frame and height in the picture.
#pragma once

#include <cstdint>

#include "qv_ipc_rec.h"
#include "qv_jifeiren.h"

#define QV_PEDEVAL_MAX_NUM 50

#define QV_PEDEVAL_ERR_ID 0x8000010u
#define QV_PEDEVAL_ERR_NULL 0x8000011u
#define QV_PEDEVAL_ERR_MALLOC 0x8000013u

// A person followed over consecutive candidate frames.
typedef struct {
    uint32_t uiBestFrame;  // frame index of the best score so far
    float fBestScore;      // 0 at creation
    float fOverlapConf;    // 1.0 in each frame seen, lowered by overlaps
    uint32_t bSeen;        // seen in the current frame
    uint32_t uiTrackID;
} ST_PEDEVAL_TRACKLET;

struct QV_PEDEVAL_HANDLE_S {
    uint32_t uiTrackletNum; // 0 to 50
    ST_PEDEVAL_TRACKLET astTracklet[QV_PEDEVAL_MAX_NUM];
};

// One candidate person of a frame.
typedef struct {
    uint32_t uiTrackID;
    ST_JFR_CORNERS stRect; // tracking space
    uint32_t uiFrameIndex;
    uint32_t auiZero[2];
    float fDetConf;        // main slot's detection score
    float fKpsConf;        // main slot's key-point score / 3.4 when assessed, else 0
    uint32_t uiWidth;      // the tracking space
    uint32_t uiHeight;
    float fScore;          // the frame's evaluation score
} ST_PEDEVAL_ENTRY;

// The evaluation list of one frame, read by the person output.
typedef struct {
    uint32_t uiNum;
    ST_PEDEVAL_ENTRY astEntry[QV_PEDEVAL_MAX_NUM];
} ST_PEDEVAL_LIST;

static_assert(sizeof(ST_PEDEVAL_TRACKLET) == 20, "ST_PEDEVAL_TRACKLET layout");
static_assert(sizeof(QV_PEDEVAL_HANDLE) == 1004, "QV_PEDEVAL_HANDLE layout");
static_assert(sizeof(ST_PEDEVAL_ENTRY) == 44, "ST_PEDEVAL_ENTRY layout");
static_assert(sizeof(ST_PEDEVAL_LIST) == 2204, "ST_PEDEVAL_LIST layout");

// A cleared handle from the heap into *ppHandle. 0 or 0x8000013.
uint32_t QV_PedEval_Create(QV_PEDEVAL_HANDLE **ppHandle);
// Frees the handle; the caller clears its pointer. 0 or 0x8000013.
uint32_t QV_PedEval_Delete(QV_PEDEVAL_HANDLE *pHandle);

// Fills the list with the node's candidate persons and scores them. 0 or a
// failure code; entries not scored keep score 0.
uint32_t IQV_PedEval_Process(QV_PEDEVAL_HANDLE *pHandle, const ST_MOT2REC *pstMot2Rec, ST_PEDEVAL_LIST *pstList,
                             uint32_t uiWidth, uint32_t uiHeight);

// Tracklet upkeep and scoring of one frame's list.
uint32_t QV_PedEval_CalTrackletListKeyFrameConfidence(QV_PEDEVAL_HANDLE *pHandle, ST_PEDEVAL_LIST *pstList);
// Overlap of two candidates: lowers the overlap confidence of the one behind.
uint32_t QV_PedEval_KeyFrameCalcIou(const ST_PEDEVAL_ENTRY *pstA, const ST_PEDEVAL_ENTRY *pstB,
                                    ST_PEDEVAL_TRACKLET *pastTracklet, uint32_t uiNum);
// Score of one candidate; updates its tracklet's best frame.
uint32_t QV_PedEval_CalcKeyFrameConfidence(ST_PEDEVAL_ENTRY *pstEntry, ST_PEDEVAL_TRACKLET *pastTracklet,
                                           uint32_t uiNum);
