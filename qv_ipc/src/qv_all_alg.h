// ALL ability.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"
#include "qv_det_obj.h"
#include "qv_det_pedface.h"
#include "qv_det_vhd.h"
#include "qv_cmv_video_fuse.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_rec.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ipc_vehicle.h"
#include "qv_ivs_target.h"
#include "qv_jifeiren.h"
#include "qv_ped_eval.h"
#include "qv_qa.h"

#define QV_ALL_PATH_LEN 128

// Detection context of ALL, behind the channel's detection pointer.
typedef struct {
    ST_IPC_DET_FACE_HEAD stHead; // pPrimary: the YOLO detector (QV_DET_VHD_HANDLE)
    int32_t iServiceFd;          // the channel's service word
    uint32_t uiDetCounter;       // 0: ALL detects when the second image comes
    void *pWorkImg;              // media work image; ALL holds none
    ST_DL_DET_RES_BOX astDetResBoxList[QV_JFR_MAX_DET_BOX];
    // Work records of one detection, too large for the caller's stack.
    ST_DET_VHD_RESULT stRaw;
    ST_DET_PED_FACE stPedFace;
    ST_DET_PED_FACE_LIST stMatch;
} ST_ALL_DET_CTX;

// Tracking context of ALL, behind the channel's tracking pointer.
typedef struct {
    QV_MOT_HANDLE stMot; // the Mot thread and the tracker
    ST_MOT_SYS_PARAM stSysParam;
    ST_MOT_IN_ARGS stInArgs;
    ST_MOT_INPUT stInput;
    ST_MOT_OUTPUT stOutput;
    QV_MOT_THRESH_WORD uUserWord; // threshold word 16
    ST_DET2MOT stDet2Mot;         // the thread's copy of the head node
    ST_MOT2REC stWorkNode;        // tracking records before they enter the ring
    uint32_t uiLastCallbackUs;    // end of the previous tracking callback
} ST_ALL_MOT_CTX;

// Recognition context of ALL: the common head and the thread's work
// records (too large for its stack).
typedef struct {
    QV_REC_HANDLE stRec;
    uint32_t uiCropNum;     // vehicle-type crops per object: 1 traditional, else 3
    ST_MOT2REC stMot2Rec;   // the thread's copy of the head node
    ST_IPC_RESULT stResult; // the node's snapshot result
    ST_FUSE_INPUT stFuseIn; // vehicle image work area
    ST_FUSE_RESULT stFuseOut;
    ST_PEDEVAL_LIST stPedEvalOut;
} ST_ALL_REC_CTX;

// Description function of the ability.
uint32_t QV_ALL_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam);
// Detector change of channel control: nothing to change; 0.
uint32_t QV_ALL_DetChangeAlgParam(QV_IPC_HANDLE *pstChn);

// -1 when a scores higher than b, 1 when lower, 0 when equal.
int32_t QV_ALL_ResultComparator(const ST_DET_OBJ *a, const ST_DET_OBJ *b);
// Ranks of person entries: a trusted face with a detected body, a trusted
// face with a made-up body, no trusted face. -1, 0 or 1 as the ranks compare.
int32_t QV_ALL_MatchResultComparator(const ST_DET_PED_FACE_TRIPLE *a, const ST_DET_PED_FACE_TRIPLE *b);
// The vehicle and non-motor lists of pstRaw and the person entries of
// pstMatch into at most 40 target records of pastOut (cleared by the caller),
// by per-kind quotas of the channel's track limit, then filled up.
void QV_ALL_Det_Yolo_ResultConv_new(const QV_IPC_HANDLE *pstChn, const ST_DET_VHD_RESULT *pstRaw,
                                    ST_DL_DET_RES_BOX *pastOut, const ST_DET_PED_FACE_LIST *pstMatch,
                                    uint32_t *puiNum);

// Memory and diagnostics stages: two detection buffers, rings 10, 10, 30.
uint32_t QV_ALL_Mem_Yolo_Create(QV_IPC_HANDLE *pstChn);
uint32_t QV_ALL_Mem_Yolo_Release(QV_IPC_HANDLE *pstChn);
uint32_t QV_ALL_Dfx_Create(QV_IPC_HANDLE *pstChn);
uint32_t QV_ALL_Dfx_Del(QV_IPC_HANDLE *pstChn);

// Detection stage on the YOLO detector, in the caller's thread.
uint32_t QV_ALL_Det_Yolo_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
uint32_t QV_ALL_DetNormalCreate(ST_ALL_DET_CTX *pstDet, const char *pcModePath, int32_t iDetW, int32_t iDetH);
uint32_t QV_ALL_DetOmniCreate(ST_ALL_DET_CTX *pstDet, const char *pcModePath, int32_t iDetW, int32_t iDetH);
uint32_t QV_ALL_Det_Yolo_Process(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex);
// Detector, person matching and target list of one frame.
uint32_t QV_ALL_DetSingleProc(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                              uint32_t *puiNum);
// One node to the Det-to-Qa ring and one to the Det-to-Mot ring.
uint32_t QV_ALL_DetSendNext(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                            uint32_t uiFrameIndex, uint32_t uiBoxNum);
void QV_ALL_Det_Yolo_Del(QV_IPC_HANDLE *pstChn);

// Quality stage and its thread "PV_Qa_C_%d" (asynchronous assessment).
uint32_t QV_ALL_Qa_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
void *QV_ALL_Qa_Process(QV_IPC_HANDLE *pstChn);
void QV_ALL_Qa_Del(QV_IPC_HANDLE *pstChn);

// Tracking stage and its thread "PV_MOT_C_%d".
uint32_t QV_ALL_Mot_GetThresh(ST_MOT_THRESHOLD *pstThresh);
uint32_t QV_ALL_Mot_Create(QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh, const char *pcModePath);
void *QV_ALL_Mot_Process(QV_IPC_HANDLE *pstChn);
void QV_ALL_Mot_Del(QV_IPC_HANDLE *pstChn);
// Tracking records of the reported targets into the context's work node,
// with the key-frame words of the selector's output.
void QV_ALL_MotConvResult(ST_ALL_MOT_CTX *pstMot, const ST_KEYFRAME_CTX *pstKf, int32_t iMotW, int32_t iMotH);

// Recognition stage and its thread "PV_Rec_C_%d".
uint32_t QV_ALL_Rec_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
void *QV_ALL_Rec_Process(QV_IPC_HANDLE *pstChn);
void QV_ALL_Rec_Del(QV_IPC_HANDLE *pstChn);
// Key images of one tracked target's recognition object.
void QV_ALL_UpdateKeyImage(uint32_t uiFrameIndex, const ST_DL_IMAGE *pstSrc, const ST_DL_IMAGE *pstSrcShort,
                           const ST_JFR_TRACK *pstTrack, ST_REC_OBJ *pstObj, const QV_IPC_HANDLE *pstChn);
