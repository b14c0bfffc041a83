// Records that travel between the stages of a channel, the three rings that
// carry them (Det-to-Mot, Mot-to-Rec and Det-to-Qa), the box and region
// helpers of the stages, the configuration check of channel control and the
// tracking result.
#pragma once

#include <cstdint>

#include "qv_det_obj.h"
#include "qv_dfx.h"
#include "qv_ipc_chn.h"
#include "qv_ivs_target.h"
#include "qv_ivs_trkbydetproc.h"
#include "qv_keyframe.h"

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
    uint32_t enTrackType;       // enDetailClass of the target
    uint32_t iClassSub;         // class of its last matched detection
    ST_JFR_CORNERS stTrackRect; // body box
    ST_JFR_CORNERS stRiderRect; // non-motor vehicles: the linked rider
    uint32_t iTrackID;
    uint32_t bEnd;      // 1 on the target's last report
    uint32_t bLprReady; // from the key-frame output
    uint32_t bLprKey;
    uint32_t bVtrKey;
    uint32_t bStatic;
    ST_JFR_CORNERS stFaceRect; // face matched in this frame
    uint32_t bHasFace;
    uint32_t iHaveFace;
    uint32_t bFaceCheck;               // the person region test runs only when set
    uint32_t iDetIndex;                // the target's detection among the frame's records
    int32_t aiLinkID[QV_JFR_LINK_NUM]; // persons linked to a non-motor target
    uint32_t bClassSwitch;
    double dKeyConf;      // key-frame confidence
    float afFrameConf[3]; // from the key-frame output
    int32_t iBestFrame;
    uint32_t bRiderVote; // person class flag
    uint32_t bDetRect;   // detected in this frame, not only predicted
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
    uint32_t bReady; // 1 while filled and not yet taken
    uint32_t bDet;   // 1 when the detector ran on this frame
    uint32_t uiFrameIndex;
    uint32_t uiBoxNum; // 0 to 40
    ST_DL_DET_RES_BOX astDetResBoxList[QV_JFR_MAX_DET_BOX];
    ST_DL_IMAGE DL_Src; // the caller's record; pixels are not copied
    ST_DL_IMAGE DL_Src_Short;
    uint32_t uiArriveTime; // low 32 bits of the microsecond clock
    uint32_t uiSendTime;
    int32_t iDetWidth; // space of the boxes
    int32_t iDetHeight;
    uint32_t auiUserArg[10];
    void *pstOutArgs; // the caller's output pointer of the frame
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
    uint32_t uiTrackNum; // valid records, at most 30
    ST_JFR_TRACK satTrackingList[QV_JFR_MAX_TRACK];
    uint32_t uiDetNum;
    uint32_t bDet; // also: quality assessment was submitted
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

// A traffic detection of picture mode with the plate linked to it.
typedef struct {
    ST_IPC_BOX stBox;
    uint32_t bPlateLinked; // 1 when stLpr holds a reading
    ST_LPR_RESULT stLpr;
} ST_ITS_FUSE_UNIT;

QV_ABI_SIZE(ST_ITS_FUSE_UNIT, 416);
QV_ABI_OFFSET(ST_ITS_FUSE_UNIT, bPlateLinked, 116);
QV_ABI_OFFSET(ST_ITS_FUSE_UNIT, stLpr, 120);

#define QV_ITS_FUSE_MAX_UNIT 300

typedef struct {
    ST_ITS_FUSE_UNIT astUnit[QV_ITS_FUSE_MAX_UNIT];
    uint32_t uiNum;
} ST_ITS_FUSE_LIST;

QV_ABI_OFFSET(ST_ITS_FUSE_LIST, uiNum, 124800);
QV_ABI_SIZE(ST_ITS_FUSE_LIST, 124808);

// A width and a height.
typedef struct {
    int32_t iWidth;
    int32_t iHeight;
} ST_JFR_SIZE;

// Scales between pixel spaces: x and w (or x1 and x2) by dstW / srcW, y and
// h (or y1 and y2) by dstH / srcH, in single precision, truncated. A zero
// source size logs and leaves the destination as it was.
void sample_Rect_Trans(const ST_IVS_RECT *pstSrc, int32_t iSrcW, int32_t iSrcH, ST_IVS_RECT *pstDst,
                       int32_t iDstW, int32_t iDstH);
void sample_Rect_Trans(const ST_JFR_CORNERS *pstSrc, int32_t iSrcW, int32_t iSrcH, ST_JFR_CORNERS *pstDst,
                       int32_t iDstW, int32_t iDstH);
// The corners of a box the same way; score, class and extra word are copied,
// the other words of the destination stay.
void QV_Rect_Transform(const ST_IPC_BOX *pstSrc, int32_t iSrcW, int32_t iSrcH, ST_IPC_BOX *pstDst,
                       int32_t iDstW, int32_t iDstH);

// Widens by rw of the width and rh of the height on each side, clipped to W x H.
void QV_Rect_Expend(const ST_IVS_RECT *pstRect, ST_IVS_RECT *pstOut, float rw, float rh, int32_t W,
                    int32_t H);
// Aligns a crop: x, y down to multiples of 4, w, h up to multiples of 4 and
// at least 32, then kept inside the size.
void QV_IPC_RectRestrict(ST_JFR_SIZE stSize, ST_IVS_RECT *pstRect);
// Clamps the corners to W x H; 1 and the clamped corners when the box stays
// at least 2 wide and high, else 0 with the corners untouched.
uint32_t QV_IPC_ObjRestrict(ST_JFR_CORNERS *pstCorners, int32_t W, int32_t H);

// ((2x + w - 1) / 2, (2y + h - 1) / 2): the point a region test takes.
ST_IVS_POINT QV_IPC_RectCentre(const ST_IVS_RECT *pstRect);
// Region tests of a box in detection pixels against the FACE region and
// shield of the channel's configuration; an empty polygon holds nothing.
uint32_t QV_IPC_CheckObjInRoi(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT *pstRect);
uint32_t QV_IPC_CheckObjInShield(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT *pstRect);
// 1 when the width lies within the face limits, both included; crowd
// channels judge the upper and lower parts of the image apart.
uint32_t QV_IPC_CheckFaceSize(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT *pstRect);

// 1 when the detector runs on the frame: the detect flag for model type 7,
// else every uiDetCycle-th frame (a cycle of 0: only frame 0).
uint32_t QV_IPC_IsDetFrame(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, uint32_t uiDetFlag);

// Checks a new configuration before control applies it; writes its derived
// face limits. 0, IQV_IPC_ERR_ALG_CFG, or IQV_IPC_ERR_VALUE without a source width.
uint32_t QV_IPC_CheckControlParam(const QV_IPC_HANDLE *pstChn, int32_t iDetW, int32_t iDetH,
                                  ST_ALG_XML_CFG *pstCfg);

// Appends to pstOut the units of pstIn whose class the channel reports and
// whose box overlaps one of the regions, with the ID of the first such
// region at the same position of puiOutRoiId; stops at uiCapacity units.
void QV_JFR_FilterDlResultImageMode(const QV_IPC_HANDLE *pstChn, const ST_IVS_RECT *pastRoiRect,
                                    const uint32_t *puiRoiId, uint32_t uiRoiNum,
                                    const ST_ITS_FUSE_LIST *pstIn, ST_ITS_FUSE_LIST *pstOut,
                                    uint32_t *puiOutRoiId, uint32_t uiCapacity);

// The tracking result of a Mot-to-Rec node to the channel's result callback.
// Runs under the Mot-to-Rec mutex; the record lives on this stack (80 KB).
void QV_IPC_SendMotCallBack(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstNode);

// Key-frame input, sampling gap aside, from the target-count word of a
// tracker output: live targets to the high list, the others to the low list.
void QV_JFR_MotResultToKeyFrame(const uint32_t *puiTargetNum, ST_KEYFRAME_INPUT *pstInput);

// Key-frame sampling gap for uiCount frames waiting for recognition, with
// hysteresis on the previous gap in *puiGap, which it updates.
uint32_t QV_GetGapValue(uint32_t uiCount, uint32_t *puiGap);

// 1 when a target that ends in this frame stands near its start centre.
uint32_t QV_JFR_Static(const ST_MOT_TARGET *pstTarget, int32_t W, int32_t H);
