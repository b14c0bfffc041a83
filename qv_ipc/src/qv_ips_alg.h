// IPS ability: face and person capture with quality assessment.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"
#include "qv_det_face.h"
#include "qv_det_obj.h"
#include "qv_det_pedface.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_rec.h"
#include "qv_ipc_result.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ivs_target.h"
#include "qv_jifeiren.h"
#include "qv_ped_eval.h"

#define QV_IPS_GROUP_NUM 5   // crowd regions, detected as one batch
#define QV_IPS_CROWD_MAX 80  // crowd triples gathered over the regions
#define QV_IPS_CROWD_LIST 40 // of them from one region at most

// Detection context of IPS, behind the channel's detection pointer.
typedef struct {
    ST_IPC_DET_FACE_HEAD stHead; // pPrimary: the face detector (QV_DET_FACE_HANDLE)
    int32_t iServiceFd;          // the channel's service word
    uint32_t uiDetCounter;       // frames whose detection step succeeded
    ST_DL_DET_RES_BOX astDetResBoxList[QV_JFR_MAX_DET_BOX];
    // Crowd path: one cached media block of five detector-size images.
    void *pGroupVir;
    uint64_t u64GroupPhy;
    uint32_t uiGroupSize;
    ST_DL_IMAGE astGroupImg[QV_IPS_GROUP_NUM];
    // Work records of one detection, too large for the caller's stack.
    ST_DET_FACE_RESULT astFaceResult[QV_IPS_GROUP_NUM];
    ST_DET_PED_FACE stPedFace;
    ST_DET_PED_FACE_LIST astRegionList[QV_IPS_GROUP_NUM];
    ST_DET_PED_FACE_TRIPLE astGather[QV_IPS_CROWD_MAX];
} ST_IPS_DET_CTX;

// Tracking context of IPS, behind the channel's tracking pointer.
typedef struct {
    QV_MOT_HANDLE stMot; // the Mot thread and the tracker
    ST_MOT_SYS_PARAM stSysParam;
    ST_MOT_IN_ARGS stInArgs;
    ST_MOT_INPUT stInput;
    ST_MOT_OUTPUT stOutput;
    QV_MOT_THRESH_WORD uUserWord; // threshold word 16, the per-call value
    ST_DET2MOT stDet2Mot;         // the thread's copy of the head node
    ST_MOT2REC stWorkNode;        // tracking records before they enter the ring
    ST_MOT2REC stOutNode;         // the copy the tracking output reads
    ST_IPC_RESULT stCrowdResult;  // crowd tracking output of one frame
} ST_IPS_MOT_CTX;

// Recognition context of IPS: the common head and the thread's work records
// (too large for its stack).
typedef struct {
    QV_REC_HANDLE stRec;
    ST_MOT2REC stMot2Rec;   // the thread's copy of the head node
    ST_IPC_RESULT stResult; // the frame's person and face result
    ST_PEDEVAL_LIST stPedEvalOut;
} ST_IPS_REC_CTX;

// Description function of the ability.
uint32_t QV_IPS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam);

// Memory and diagnostics stages; channel type 3: a scaled-picture image per
// buffer and no rings.
uint32_t QV_IPS_Mem_Yolo_Create(QV_IPC_HANDLE *pstChn);
uint32_t QV_IPS_Mem_Yolo_Release(QV_IPC_HANDLE *pstChn);
uint32_t QV_IPS_Dfx_Create(QV_IPC_HANDLE *pstChn);
uint32_t QV_IPS_Dfx_Del(QV_IPC_HANDLE *pstChn);

// Detection stage on the face detector, in the caller's thread.
uint32_t QV_IPS_Yolo_Det_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
uint32_t QV_IPS_Yolo_Det_Process(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex);
void QV_IPS_Yolo_Det_Del(QV_IPC_HANDLE *pstChn);
// One detection on the frame's detection image.
uint32_t QV_IPS_DetProc(ST_IPS_DET_CTX *pstDet, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                        uint32_t *puiNum, uint32_t uiIRMode);
// Five regions of the source as one batch, merged (channel type 16).
uint32_t QV_IPS_DetCrowdProc(ST_IPS_DET_CTX *pstDet, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                             uint32_t *puiNum);
// Faces, heads and bodies of one image paired into target records.
void QV_IPS_DetMatchFacePed(ST_IPS_DET_CTX *pstDet, const ST_DET_FACE_RESULT *pstResult,
                            ST_DL_DET_RES_BOX *pastOut, ST_JFR_SIZE stSize, uint32_t *puiNum, float fThresh0,
                            float fThresh1);
// Region triples into source pixels: trunc(scale x value + offset).
uint32_t QV_IPS_Transform(ST_DET_PED_FACE_LIST *pstList, float fOffX, float fOffY, float fScaleX,
                          float fScaleY);
// Higher face score first: 1 when a scores lower, 0 when equal, -1 otherwise.
int32_t QV_DET_AllFaceNMSComparator(const ST_DET_PED_FACE_TRIPLE *a, const ST_DET_PED_FACE_TRIPLE *b);
// Wider face first, the same way.
int32_t QV_IPS_SortFaceSize(const ST_DL_DET_RES_BOX *a, const ST_DL_DET_RES_BOX *b);
// Producers of the Det-to-Qa and Det-to-Mot rings: 0, 0x8000016, 0x8000017.
uint32_t QV_IPS_DetSend2Qa(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                           uint32_t uiFrameIndex, uint32_t uiNum, ST_DFX_FRAME *pstDfxFrame);
uint32_t QV_IPS_DetSend2Mot(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                            uint32_t uiFrameIndex, uint32_t uiNum, ST_DFX_FRAME *pstDfxFrame);
// Infrared switch of channel control: the detector's thresholds by IRMode.
uint32_t QV_IPS_DetChangeAlgParam(QV_IPC_HANDLE *pstChn);

// Tracking stage and its thread "IPS_Mot_C_%d" (video types).
uint32_t QV_IPS_Mot_GetThresh(ST_MOT_THRESHOLD *pstThresh);
uint32_t QV_IPS_Mot_Create(QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh, const char *pcModePath);
void *QV_IPS_Mot_Process(QV_IPC_HANDLE *pstChn);
void QV_IPS_Mot_Del(QV_IPC_HANDLE *pstChn);
// Tracking records of the reported targets into the context's work node.
void QV_IPS_MotConvResult(const QV_IPC_HANDLE *pstChn, ST_IPS_MOT_CTX *pstMot);
// Crowd tracking output (faces only) of a Mot-to-Rec node.
void QV_IPC_SendCrowdMotCallBack(QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstNode);

// Quality stage and its thread "IPS_Qa_C_%d" (video types; nothing for type 3).
uint32_t QV_IPS_Qa_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
void *QV_IPS_Qa_Process(QV_IPC_HANDLE *pstChn);
void QV_IPS_Qa_Del(QV_IPC_HANDLE *pstChn);

// Recognition stage and its thread "IPS_Rec_C_%d".
uint32_t QV_IPS_Rec_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
void *QV_IPS_Rec_Process(QV_IPC_HANDLE *pstChn);
void QV_IPS_Rec_Del(QV_IPC_HANDLE *pstChn);

// Picture set of channel type 3: everything in the caller's thread. The Det
// process scales, detects, assesses and calls back; 0x8000011 for a null
// buffer, else the scaler's or the detector's code.
uint32_t QV_IPS_YoloDetPicProcess(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex);
// The source scaled into the buffer's scaled-picture image, aspect kept; 0 or the scaler's code.
uint32_t QV_IPS_PicDataPreProc(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf);
// Faces of the first uiNum target records, mapped to the source, to the
// result callback; at most 30 objects. 0.
uint32_t QV_IPS_DetSend2CallBack(QV_IPC_HANDLE *pstChn, const ST_DL_IMAGE *pstDetImg, const ST_DL_IMAGE *pstSrcImg,
                                 void *pstOutArgs, uint32_t uiNum);
// Quality crop of a face (scaled-picture pixels): 10 % a side, clipped to the
// scaled picture, then mapped to the source.
void QV_IPS_PicFaceCrop(const ST_IPC_BOX *pstFace, int32_t iDetW, int32_t iDetH, int32_t iSrcW, int32_t iSrcH,
                        uint32_t uiID, ST_QA_TARGET *pstOut);
// The synchronous quality channel on "ga.wk".
uint32_t QV_IPS_Qa_Pic_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
void QV_IPS_Qa_Pic_Del(QV_IPC_HANDLE *pstChn);
// No tracking and no recognition work on pictures.
uint32_t QV_IPS_Mot_Pic_Create(QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh, const char *pcModePath);
void QV_IPS_Mot_Pic_Del(QV_IPC_HANDLE *pstChn);
void *QV_IPS_RecPicProcess(QV_IPC_HANDLE *pstChn);
