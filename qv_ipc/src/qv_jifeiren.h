// Records that travel between the stages of a channel, and the three rings
// that carry them: Det-to-Mot, Mot-to-Rec and Det-to-Qa.
#pragma once

#include <cstdint>

#include "qv_det_obj.h"
#include "qv_dfx.h"
#include "qv_ipc_chn.h"
#include "qv_ivs_target.h"

// Longest ring an ability builds.
#define QV_JFR_MAX_NODE 30
// Target records per node, tracking records per Mot-to-Rec node and the
// number of them that are valid at most.
#define QV_JFR_MAX_DET_BOX 40
#define QV_JFR_MAX_TRACK 50
#define QV_JFR_MAX_VALID_TRACK 30

// A box's quality is stored as the assessed quality plus this; a stored value
// of 100 or more marks an assessed target, one below 1 a bare detection score.
#define QV_IPC_QUALITY_OFFSET 100.0f

// Corners of a box in the tracking space.
typedef struct {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
} ST_JFR_CORNERS;

#define QV_JFR_LINK_NUM 10

// One tracked target of one frame, as the Mot thread hands it on.
typedef struct {
    uint32_t enTrackType;          // enDetailClass of the target
    uint32_t iClassSub;            // class of its last matched detection
    ST_JFR_CORNERS stTrackRect;    // body box
    ST_JFR_CORNERS stRiderRect;    // non-motor vehicles: the linked rider
    uint32_t iTrackID;
    uint32_t bEnd;                 // 1 on the target's last report
    uint32_t bLprReady;            // from the key-frame output
    uint32_t bLprKey;
    uint32_t bVtrKey;
    uint32_t bStatic;
    ST_JFR_CORNERS stFaceRect;     // face matched in this frame
    uint32_t bHasFace;
    uint32_t iHaveFace;
    uint32_t bFaceCheck;           // the person region test runs only when set
    uint32_t iDetIndex;            // the target's detection among the frame's records
    int32_t aiLinkID[QV_JFR_LINK_NUM]; // persons linked to a non-motor target
    uint32_t bClassSwitch;
    double dKeyConf;               // key-frame confidence
    float afFrameConf[3];          // from the key-frame output
    int32_t iBestFrame;
    uint32_t bRiderVote;           // person class flag
    uint32_t bDetRect;             // detected in this frame, not only predicted
    uint32_t iDirection;
    uint32_t bPedReidValid;
    float afPedReid[256];
    uint32_t bFaceReidValid;
    float afFaceReid[256];
    float fHbaScore;
    uint32_t enHbaLabel;
    uint32_t bHBAFlag;
    uint32_t auiReserved[2];
} ST_JFR_TRACK;

QV_ABI_SIZE(ST_JFR_TRACK, 2232);
QV_ABI_OFFSET(ST_JFR_TRACK, iTrackID, 24);
QV_ABI_OFFSET(ST_JFR_TRACK, bStatic, 44);
QV_ABI_OFFSET(ST_JFR_TRACK, stFaceRect, 48);
QV_ABI_OFFSET(ST_JFR_TRACK, aiLinkID, 72);
QV_ABI_OFFSET(ST_JFR_TRACK, dKeyConf, 120);
QV_ABI_OFFSET(ST_JFR_TRACK, bDetRect, 148);
QV_ABI_OFFSET(ST_JFR_TRACK, afPedReid, 160);
QV_ABI_OFFSET(ST_JFR_TRACK, afFaceReid, 1188);
QV_ABI_OFFSET(ST_JFR_TRACK, fHbaScore, 2212);
QV_ABI_OFFSET(ST_JFR_TRACK, bHBAFlag, 2220);

// Det-to-Mot node: one per accepted frame, detection frame or not.
struct ST_DET2MOT_S {
    ST_DET2MOT *pstNext;
    uint32_t bReady;               // 1 while filled and not yet taken
    uint32_t bDet;                 // 1 when the detector ran on this frame
    uint32_t uiFrameIndex;
    uint32_t uiBoxNum;             // 0 to 40
    ST_DL_DET_RES_BOX astDetResBoxList[QV_JFR_MAX_DET_BOX];
    ST_DL_IMAGE DL_Src;            // the caller's record; pixels are not copied
    ST_DL_IMAGE DL_Src_Short;
    uint32_t uiArriveTime;         // low 32 bits of the microsecond clock
    uint32_t uiSendTime;
    int32_t iDetWidth;             // space of the boxes
    int32_t iDetHeight;
    uint32_t auiUserArg[10];
    void *pstOutArgs;              // the caller's output pointer of the frame
    ST_DFX_FRAME *pstDfxFrame;
};

QV_ABI32_OFFSET(ST_DET2MOT, uiBoxNum, 16);
QV_ABI32_OFFSET(ST_DET2MOT, astDetResBoxList, 24);
QV_ABI32_OFFSET(ST_DET2MOT, DL_Src, 26584);
QV_ABI32_OFFSET(ST_DET2MOT, uiArriveTime, 26696);
QV_ABI32_OFFSET(ST_DET2MOT, auiUserArg, 26712);
QV_ABI32_OFFSET(ST_DET2MOT, pstOutArgs, 26752);
QV_ABI32_SIZE(ST_DET2MOT, 26760);

// Det-to-Qa node; carries no output pointer.
struct ST_DET2QA_S {
    ST_DET2QA *pstNext;
    uint32_t bReady;
    uint32_t bDet;
    uint32_t uiFrameIndex;
    uint32_t uiBoxNum;
    int32_t iDetWidth;
    int32_t iDetHeight;
    ST_DL_DET_RES_BOX astDetResBoxList[QV_JFR_MAX_DET_BOX];
    ST_DL_IMAGE srcImg;
    uint32_t uiArriveTime;
    uint32_t uiSendTime;
    ST_DFX_FRAME *pstDfxFrame;
};

QV_ABI32_OFFSET(ST_DET2QA, iDetHeight, 24);
QV_ABI32_OFFSET(ST_DET2QA, astDetResBoxList, 32);
QV_ABI32_OFFSET(ST_DET2QA, srcImg, 26592);
QV_ABI32_OFFSET(ST_DET2QA, pstDfxFrame, 26656);
QV_ABI32_SIZE(ST_DET2QA, 26664);

// Mot-to-Rec node.
struct ST_MOT2REC_S {
    ST_MOT2REC *pstNext;
    uint32_t bReady;
    uint32_t uiFrameIndex;
    uint32_t uiTrackNum;           // valid records, at most 30
    ST_JFR_TRACK satTrackingList[QV_JFR_MAX_TRACK];
    uint32_t uiDetNum;
    uint32_t bDet;                 // also: quality assessment was submitted
    ST_DL_DET_RES_BOX astDetResBoxList[QV_JFR_MAX_DET_BOX];
    ST_DL_IMAGE DL_Src;
    ST_DL_IMAGE DL_Src_Short;
    uint32_t uiArriveTime;
    uint32_t uiSendTime;
    void *pstOutArgs;
    ST_DFX_FRAME *pstDfxFrame;
};

QV_ABI32_OFFSET(ST_MOT2REC, satTrackingList, 16);
QV_ABI32_OFFSET(ST_MOT2REC, uiDetNum, 111616);
QV_ABI32_OFFSET(ST_MOT2REC, astDetResBoxList, 111624);
QV_ABI32_OFFSET(ST_MOT2REC, DL_Src, 138184);
QV_ABI32_OFFSET(ST_MOT2REC, pstOutArgs, 138304);
QV_ABI32_SIZE(ST_MOT2REC, 138312);

// Ring builders: N cleared nodes linked in a circle (one node links to
// itself); the first node, or null.
ST_DET2MOT *QV_JFR_AllocDet2MotList(int32_t N);
ST_MOT2REC *QV_JFR_AllocMot2RecList(int32_t N);
ST_DET2QA *QV_JFR_AllocDet2QaList(int32_t N);

// Frees up to N nodes along the links; 0, or 0x8000011 for a null head.
uint32_t QV_JFR_FreeDet2MotList(ST_DET2MOT *head, int32_t N);
uint32_t QV_JFR_FreeMot2RecList(ST_MOT2REC *head, int32_t N);
uint32_t QV_JFR_FreeDet2QaList(ST_DET2QA *head, int32_t N);

// First free node from the channel's head, null when the ring is full.
// The caller holds the ring's mutex.
ST_DET2MOT *QV_JFR_GetDet2MotListTail(QV_IPC_HANDLE *pstChn);
ST_MOT2REC *QV_JFR_GetMot2RecListTail(QV_IPC_HANDLE *pstChn);
ST_DET2QA *QV_JFR_GetDet2QaListTail(QV_IPC_HANDLE *pstChn);

// Filled nodes from the head, 0 to N. The caller holds the ring's mutex.
uint32_t QV_JFR_GetDet2MotValidNum(QV_IPC_HANDLE *pstChn);
uint32_t QV_JFR_GetMot2RecValidNum(QV_IPC_HANDLE *pstChn);

// Marks every node free under the ring's mutex; the head stays.
void QV_JFR_ClearDet2MotList(QV_IPC_HANDLE *pstChn);
void QV_JFR_ClearMot2RecList(QV_IPC_HANDLE *pstChn);
void QV_JFR_ClearDet2QaList(QV_IPC_HANDLE *pstChn);

// Corners, score, class and extra word of a detector box; the other words
// of the box stay as they are.
void QV_IPC_ConvDet2IpcBox(ST_IPC_BOX *pstBox, const ST_DET_OBJ *pstDet);

// Stores an assessed quality with the offset, and tells an assessed box.
inline void QV_IPC_BoxSetQuality(ST_IPC_BOX *pstBox, float fQuality)
{
    pstBox->fQuality = fQuality + QV_IPC_QUALITY_OFFSET;
}

inline bool QV_IPC_BoxIsAssessed(const ST_IPC_BOX *pstBox)
{
    return pstBox->fQuality >= QV_IPC_QUALITY_OFFSET;
}
