// YOLO object detector: vehicles, non-motor vehicles, riders, persons, heads
// and faces, or persons with a behaviour subtype in the behaviour mode.
#pragma once

#include <cstdint>

#include "qv_det_obj.h"
#include "qv_det_yolo.h"
#include "qv_mdl.h"

// Detector modes (the mode word of ST_DET_VHD_PARAM).
#define QV_DET_MODE_ISS 0u
#define QV_DET_MODE_ISS_TINY 1u
#define QV_DET_MODE_ALL 2u
#define QV_DET_MODE_BEH 7u
#define QV_DET_MODE_SINGLE_CAR 8u
#define QV_DET_MODE_HBA 11u
#define QV_DET_MODE_THERMAL 12u
#define QV_DET_MODE_ALL_TINY 13u

#define QV_DET_VHD_MAX_BATCH 5u
#define QV_DET_VHD_PRIORITY 90u
#define QV_DET_VHD_TIMEOUT_MS 160u
#define QV_DET_VHD_MAX_CLASS 13
#define QV_DET_VHD_MAX_CAND 512

typedef struct {
    uint32_t u32Width;     // pixel frame of the output boxes
    uint32_t u32Height;    // height > width selects the portrait network
    uint32_t u32BatchSize; // images per forward pass, at most 5
    uint32_t u32Reserved;
    uint32_t u32Priority;  // 0 = 90
    uint32_t u32Mode;
    QV_MDL_HANDLE pMdlHandle;
    char acModelPath[QV_MDL_PATH_LEN];
    uint32_t u32SmallNet;  // mode 0 landscape: 960 x 512 network
} ST_DET_VHD_PARAM;
QV_ABI32_SIZE(ST_DET_VHD_PARAM, 160);
QV_ABI32_OFFSET(ST_DET_VHD_PARAM, u32Mode, 20);
QV_ABI32_OFFSET(ST_DET_VHD_PARAM, pMdlHandle, 24);
QV_ABI32_OFFSET(ST_DET_VHD_PARAM, acModelPath, 28);
QV_ABI32_OFFSET(ST_DET_VHD_PARAM, u32SmallNet, 156);

// Control commands
#define QV_DET_CTRL_RESET_THRESH 0u
#define QV_DET_CTRL_NET_SIZE 1u

typedef struct {
    uint32_t u32Width;     // in; orientation for the network size
    uint32_t u32Height;    // in
    uint32_t u32Cmd;       // in
    uint32_t u32Flag;      // in; reset: non-zero = infrared (face detector: colour mode)
    uint32_t u32NetWidth;  // out
    uint32_t u32NetHeight; // out
} ST_DET_CONTROL_PARAM;
QV_ABI_SIZE(ST_DET_CONTROL_PARAM, 24);
QV_ABI_OFFSET(ST_DET_CONTROL_PARAM, u32Flag, 12);
QV_ABI_OFFSET(ST_DET_CONTROL_PARAM, u32NetHeight, 20);

// Per-mode numbers of the decoding and the suppression.
typedef struct {
    uint32_t u32ClassThreshFlag; // 1: a score threshold per class index
    uint32_t u32NetWidth;
    uint32_t u32NetHeight;
    uint32_t u32Batch;
    uint32_t u32FrameWidth;
    uint32_t u32FrameHeight;
    uint32_t u32MaxObjNum;
    uint32_t u32OutBlobNum;
    uint32_t u32ClassNum;
    uint32_t u32AnchorTotal;
    uint32_t u32MaxCand;
    float fObjThresh;
    float fNmsThresh;        // per class
    float fVehGroupThresh;   // class-agnostic in the behaviour mode
    float fPedGroupThresh;
    float fPedRiderThresh;
    float fPedNonMotorThresh;
    float afScoreThresh[QV_DET_VHD_MAX_CLASS];
    ST_DET_ANCHOR astAnchor[QV_DET_MAX_BLOB];
    uint32_t u32OddsNorm;    // 1: class scores normalised as odds
} ST_DET_VHD_SOFT_PARAM;

// One candidate box; centre and size are fractions of the image.
typedef struct {
    float fCx;
    float fCy;
    float fW;
    float fH;
    float fObj;
    uint32_t u32BestClass;
    uint32_t u32SortClass;
    uint32_t u32Merge;
    float afScore[QV_DET_VHD_MAX_CLASS];
} ST_DET_YOLO_BOX;
QV_ABI_SIZE(ST_DET_YOLO_BOX, 84);

typedef struct {
    uint32_t u32Num;
    ST_DET_YOLO_BOX astBox[QV_DET_VHD_MAX_CAND];
} ST_DET_YOLO_RESULT;

// What the suppression stages work on besides the candidates themselves.
typedef struct {
    ST_DET_YOLO_RESULT stCopy;            // the buffer in its new order while it is rebuilt
    uint64_t au64Key[QV_DET_VHD_MAX_CAND]; // per-class sort keys
    uint16_t au16Order[QV_DET_VHD_MAX_CAND];
    uint16_t au16Tmp[QV_DET_VHD_MAX_CAND];
    uint16_t au16Group[QV_DET_VHD_MAX_CAND];
    float afScore[QV_DET_VHD_MAX_CAND];   // one index's scores of a suppression copy
} ST_DET_YOLO_WORK;

typedef struct {
    uint32_t u32Mode;
    uint32_t u32Priority;
    QV_MDL_CHN_HANDLE pMdlChn;
    ST_DET_VHD_SOFT_PARAM stSoftParam;
    ST_DET_YOLO_RESULT astYoloResult[QV_DET_VHD_MAX_BATCH];
    ST_MDL_RESULT stFwdResult;
    ST_DET_YOLO_WORK stWork;
} QV_DET_VHD_HANDLE;

// The three lists of one image, in this order.
typedef struct {
    ST_DET_OBJ_LIST stCarResult; // ids 1 to 5
    ST_DET_OBJ_LIST stPedResult; // ids 11, 12, 13 (behaviour mode: 11)
    ST_DET_OBJ_LIST stNmvResult; // ids 9, 10, 7, 8, 6
} ST_DET_VHD_RESULT;
QV_ABI_SIZE(ST_DET_VHD_RESULT, 3 * 1444);

uint32_t QV_DET_VhdCreate(QV_DET_VHD_HANDLE **ppHandle, const ST_DET_VHD_PARAM *pstCreateParam);
// Appends the boxes of image i to the lists of pastResult[i].
uint32_t QV_DET_VhdProcess(QV_DET_VHD_HANDLE *pHandle, const ST_DL_IMAGE *pastImage, uint32_t uiImageNum,
                           ST_DET_VHD_RESULT *pastResult);
uint32_t QV_DET_VhdControl(QV_DET_VHD_HANDLE *handle, ST_DET_CONTROL_PARAM *detControlParam);
// Takes the handle itself; the caller clears its own pointer.
uint32_t QV_DET_VhdDestory(QV_DET_VHD_HANDLE *pHandle);

// Mode set-up of the software parameters; 0 or QV_DET_ERR_VALUE.
uint32_t QV_DET_VhdSoftwareParamInit(ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_DET_VHD_PARAM *pstParam);

// Decoding, suppression and assignment of the held forward result into the
// lists of images [0, uiImageNum); starts from cleared candidate buffers.
void QV_DET_VhdGetResult(QV_DET_VHD_HANDLE *pHandle, uint32_t uiImageNum, ST_DET_VHD_RESULT *pastResult);

// Steps of the decoding, suppression and assignment.
uint32_t QV_DET_VhdGetYoloDetections(const ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_MDL_BLOB *pstBlob,
                                     ST_DET_YOLO_RESULT *pastResult, uint32_t u32BlobIdx, uint32_t u32Mode);
uint32_t QV_DET_VhdGetHbaDetections(const ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_MDL_BLOB *pstBlob,
                                    ST_DET_YOLO_RESULT *pastResult, uint32_t u32BlobIdx);
uint32_t QV_DET_VhdYoloNMS(const ST_DET_VHD_SOFT_PARAM *pstSoft, ST_DET_YOLO_RESULT *pstResult,
                           ST_DET_YOLO_WORK *pstWork, uint32_t u32Mode);
// Pairwise stage between the class indices of au32Pair.
void QV_DET_VhdYoloNMSBigClassSort(ST_DET_YOLO_RESULT *pstResult, const uint32_t au32Pair[2], uint32_t u32Num,
                                   float fThresh, ST_DET_YOLO_WORK *pstWork);
void QV_DET_VhdTricycleMatch(ST_DET_YOLO_RESULT *pstResult);
uint32_t QV_DET_VhdYoloAssignResult(const ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_DET_YOLO_RESULT *pstResult,
                                    ST_DET_VHD_RESULT *pstDetResult);
uint32_t QV_DET_VhdHbaNMS(const ST_DET_VHD_SOFT_PARAM *pstSoft, ST_DET_YOLO_RESULT *pstResult,
                          ST_DET_YOLO_WORK *pstWork);
uint32_t QV_DET_VhdHbaAssignResult(const ST_DET_VHD_SOFT_PARAM *pstSoft, const ST_DET_YOLO_RESULT *pstResult,
                                   ST_DET_VHD_RESULT *pstDetResult);
