// ISS ability.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"
#include "qv_det_vhd.h"
#include "qv_cmv_video_fuse.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_rec.h"
#include "qv_ipc_vehicle.h"
#include "qv_ipc_stage_kit.h"
#include "qv_ivs_target.h"
#include "qv_jifeiren.h"

// Detection context of ISS, behind the channel's detection pointer.
typedef struct {
    QV_DET_VHD_HANDLE *pstDet; // YOLO detector
    int32_t iServiceFd;        // the channel's service word
    uint32_t uiDetCounter;     // frames through the detection step
    ST_DL_DET_RES_BOX astDetResBoxList[QV_JFR_MAX_DET_BOX];
} ST_ISS_DET_CTX;

// Tracking context of ISS, behind the channel's tracking pointer.
typedef struct {
    QV_MOT_HANDLE stMot;         // the Mot thread and the tracker
    ST_MOT_SYS_PARAM stSysParam; // kept alive for the tracker
    ST_MOT_IN_ARGS stInArgs;
    ST_MOT_INPUT stInput;
    ST_MOT_OUTPUT stOutput;
    QV_MOT_THRESH_WORD uUserWord; // threshold word 16
    ST_DET2MOT stDet2Mot;         // the thread's copy of the head node
    ST_MOT2REC stWorkNode;        // tracking records before they enter the ring
    ST_IPC_RESULT stResult;       // result of a channel type 9 frame
} ST_ISS_MOT_CTX;

// Description function of the ability.
uint32_t QV_ISS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam);

// Memory and diagnostics stages; Mot-to-Rec only for channel type 1.
uint32_t QV_ISS_Mem_Yolo_Create(QV_IPC_HANDLE *pstChn);
uint32_t QV_ISS_Mem_Yolo_Release(QV_IPC_HANDLE *pstChn);
uint32_t QV_ISS_Dfx_Create(QV_IPC_HANDLE *pstChn);
uint32_t QV_ISS_Dfx_Del(QV_IPC_HANDLE *pstChn);

// Detection stage on the YOLO detector.
uint32_t QV_ISS_Det_Yolo_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
uint32_t QV_ISS_Det_Yolo_Process(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex);
void QV_ISS_Det_Yolo_Del(QV_IPC_HANDLE *pstChn);

// Det-to-Mot producer with the detection context's target list.
uint32_t QV_ISS_DetSendNext(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                            uint32_t uiFrameIndex, uint32_t uiBoxNum);

// The detector's three lists of one image into at most 40 target records,
// written into the body slots of pastOut (cleared by the caller).
void QV_ISS_Det_Yolo_ResultConv_new(const QV_IPC_HANDLE *pstChn, const ST_DET_VHD_RESULT *pstRaw,
                                    ST_DL_DET_RES_BOX *pastOut, uint32_t *puiNum);
// -1 when a scores higher than b, 1 when lower, 0 when equal.
int32_t QV_ISS_ResultComparator(const ST_IPC_BOX *a, const ST_IPC_BOX *b);

// Resets the detector thresholds with the channel's infrared mode.
uint32_t QV_ISS_DetChangeAlgParam(QV_IPC_HANDLE *pstChn);

// Tracking stage and its thread "ISS_Mot_%d".
uint32_t QV_ISS_Mot_GetThresh(ST_MOT_THRESHOLD *pstThresh);
uint32_t QV_ISS_Mot_Create(QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh, const char *pcModePath);
void *QV_ISS_Mot_Process(QV_IPC_HANDLE *pstChn);
void QV_ISS_Mot_Del(QV_IPC_HANDLE *pstChn);

// Tracking records of the reported targets into the context's work node,
// with the key-frame words of the selector's output (channel type 1).
void QV_ISS_MotConvResult(QV_IPC_HANDLE *pstChn, ST_ISS_MOT_CTX *pstMot, const ST_KEYFRAME_CTX *pstKf,
                          const ST_MOT_OUTPUT *pstOut, int32_t iW, int32_t iH);
// Mot-to-Rec producer of channel type 1: key-frame-ready records first.
uint32_t QV_ISS_MotSend2Rec(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, const ST_MOT_OUTPUT *pstOut);
// Result of a channel type 9 frame to the result callback.
uint32_t QV_ISS_MotSend2CallBack(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet,
                                 const ST_MOT_OUTPUT *pstOut);
// Key-frame words of the result's objects.
void QV_ISS_GetKeyFrameResult(ST_IPC_RESULT *pstOut, const ST_KEYFRAME_CTX *pstKf);

// QA stage: nothing for channel type 9.
uint32_t QV_ISS_Qa_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
void *QV_ISS_Qa_Process(QV_IPC_HANDLE *pstChn);
void QV_ISS_Qa_Del(QV_IPC_HANDLE *pstChn);

// Rec stage of channel type 9: nothing.
uint32_t QV_ISS_RecFakeCreate(QV_IPC_HANDLE *pstChn, const char *pcModePath);
void QV_ISS_RecFakeDel(QV_IPC_HANDLE *pstChn);

// ---- recognition stage of channel type 1 ----

#define QV_ISS_PED_CROP_W 64
#define QV_ISS_PED_CROP_H 128
#define QV_ISS_PED_CROP_SIZE 12288u  // 64 x 128 YUV420SP
#define QV_ISS_PED_BUF_SIZE 1105920u // 30 objects x 3 person crops
#define QV_ISS_PATH_LEN 128

// Recognition context of ISS: the common head, the person crop block and
// the thread's work records (too large for its stack).
typedef struct {
    QV_REC_HANDLE stRec;
    ST_IPC_REC_CROP_BUF stPedCropBuf; // "QV_ISS_CreatePedInfo"
    ST_MOT2REC stMot2Rec;             // the thread's copy of the head node
    ST_IPC_RESULT stResult;           // the node's snapshot result
    ST_FUSE_INPUT stFuseIn;
    ST_FUSE_RESULT stFuseOut;
} ST_ISS_REC_CTX;

// Rec stage and its thread "ISS_Rec_C_%d".
uint32_t QV_ISS_Rec_Create(QV_IPC_HANDLE *pstChn, const char *pcModePath);
void *QV_ISS_Rec_Process(QV_IPC_HANDLE *pstChn);
void QV_ISS_Rec_Del(QV_IPC_HANDLE *pstChn);
// The person crop block and the objects' person crop images in it.
uint32_t QV_ISS_CreatePedInfo(ST_ISS_REC_CTX *pstRec);

// Per-target steps of the Rec thread.
void QV_ISS_UpdateKeyImage(uint32_t uiFrameIndex, const ST_DL_IMAGE *pstSrc, const ST_JFR_TRACK *pstTrack,
                           ST_REC_OBJ *pstObj, const QV_IPC_HANDLE *pstChn);
void MotoLprUpdate(uint32_t uiFrameIndex, const ST_DL_IMAGE *pstSrc, const ST_JFR_TRACK *pstTrack,
                   ST_REC_OBJ *pstObj, QV_IPC_HANDLE *pstChn);
// Corners (x1, y1, x2, y2) to x, y, x2 + 1 - x1, y2 + 1 - y1.
void QvIssTransRect(const ST_JFR_CORNERS *pstSrc, ST_IVS_RECT *pstDst);
// Person crops of the node's person and non-motor key frames. 0, 0x8000010
// without the tracker size, or the scaler's code.
uint32_t QV_ISS_QaPedUpdate(QV_REC_HANDLE *pstRec, const ST_DL_IMAGE *pstSrc, const ST_JFR_TRACK *pastTracks,
                            uint32_t uiNum, int32_t iSrcWidth, int32_t iSrcHeight);
// Person crop slots by score, highest first.
int32_t QV_ISS_PedSortCropImg(const void *a, const void *b);
// One result object per person whose key frame is ready.
void QV_ISS_PedOutputResult(QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec, ST_IPC_RESULT *pstOutResult);
// Is-person vote over the object's person crops; a failed vote sets bEnd 0.
void QV_ISS_QaPedFilter(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, ST_REC_OBJ *pstObj,
                        ST_IPC_RESULT_OBJ *pstResultObj);
