// Quality assessment of face and person crops: the records shared by the
// front ends (asynchronous handle, synchronous channel) and the two parts.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qv_com_match.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"

#define QV_QA_MAX_TARGET 40u
#define QV_QA_FACE_MAX_BATCH 16u
#define QV_QA_PED_MAX_BATCH 8u
#define QV_QA_MAX_NODE 8u
#define QV_QA_MAX_CHN_IMAGE 40u
#define QV_QA_PATH_LEN 128u

// usrMask bits.
#define QV_QA_MASK_FACE_KPS 0x1u
#define QV_QA_MASK_PED_KPS 0x2u
#define QV_QA_MASK_FACE_TYRE 0x4u
#define QV_QA_MASK_IS_PED 0x8u
#define QV_QA_MASK_FACE (QV_QA_MASK_FACE_KPS | QV_QA_MASK_FACE_TYRE)
#define QV_QA_MASK_PED (QV_QA_MASK_PED_KPS | QV_QA_MASK_IS_PED)

// Crop sizes (YUV420SP).
#define QV_QA_FACE_CROP_W 96u
#define QV_QA_FACE_CROP_H 96u
#define QV_QA_FACE_CROP_SIZE 13824u
#define QV_QA_PED_KPS_CROP_W 80u
#define QV_QA_PED_KPS_CROP_H 180u
#define QV_QA_PED_KPS_CROP_SIZE 21600u
#define QV_QA_PED_IS_CROP_W 64u
#define QV_QA_PED_IS_CROP_H 128u
#define QV_QA_PED_IS_CROP_SIZE 12288u

#define QV_QA_FACE_PRIORITY 85u
#define QV_QA_PED_PRIORITY 83u
#define QV_QA_CHN_PRIORITY 76u
#define QV_QA_NODE_TIMEOUT_MS 2999u

// Return codes.
#define QV_QA_ERR_MALLOC 0x8030000u
#define QV_QA_ERR_VALUE 0x8030002u
#define QV_QA_ERR_NULL 0x8030003u
#define QV_QA_ERR_NODE 0x8030004u
#define QV_QA_ERR_INPUT 0x8040001u
#define QV_QA_ERR_CB_NULL 0x8010003u

// One target: box in source pixels (top-left corner) and its id.
typedef struct {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    uint32_t uiID;
} ST_QA_TARGET;
QV_ABI32_SIZE(ST_QA_TARGET, 20);

typedef struct {
    uint32_t num;        // at most 40
    uint32_t uiProcMask; // person list only: per-frame models, 0 = the handle's usrMask
    ST_QA_TARGET astTarget[QV_QA_MAX_TARGET];
} ST_QA_TARGET_LIST;
QV_ABI32_SIZE(ST_QA_TARGET_LIST, 808);

typedef struct {
    ST_DL_IMAGE stSrcImage; // full frame, YUV420SP
    uint32_t auiReserved[2];
    uint32_t uiFrameIndex;
    ST_QA_TARGET_LIST stFaceList;
    ST_QA_TARGET_LIST stPedList;
    uint32_t uiFaceQualityMode;
} ST_QA_INPUT;
QV_ABI32_SIZE(ST_QA_INPUT, 1688);
QV_ABI32_OFFSET(ST_QA_INPUT, uiFrameIndex, 64);
QV_ABI32_OFFSET(ST_QA_INPUT, stFaceList, 68);
QV_ABI32_OFFSET(ST_QA_INPUT, stPedList, 876);
QV_ABI32_OFFSET(ST_QA_INPUT, uiFaceQualityMode, 1684);

typedef struct {
    uint32_t usrMask;
    uint32_t u32FaceBatchSize; // 1 to 16
    uint32_t u32PedBatchSize;  // 1 to 8
    uint32_t nodeLen;          // 1 to 8
    QV_MDL_HANDLE pMdlHandle;
    uint32_t auiReserved[4];
    char faceKpsModel[QV_QA_PATH_LEN];
    char pedKpsModel[QV_QA_PATH_LEN];
    char isFaceModel[QV_QA_PATH_LEN];
    char acReserved[QV_QA_PATH_LEN];
    char isPedModel[QV_QA_PATH_LEN];
} ST_QA_CREATE_PARAM;
QV_ABI32_SIZE(ST_QA_CREATE_PARAM, 676);
QV_ABI32_OFFSET(ST_QA_CREATE_PARAM, pMdlHandle, 16);
QV_ABI32_OFFSET(ST_QA_CREATE_PARAM, faceKpsModel, 36);
QV_ABI32_OFFSET(ST_QA_CREATE_PARAM, isPedModel, 548);

typedef struct {
    float fObj;
    float fClear;
    uint32_t bBigFace;
    float kpsFace;
    float fYaw;
    float fPitch;
    float fRoll;
    float fPose;
    float fSizeBorder;
    float fSmallSize;
    float isTyre[2];
    float fQuality;
    uint32_t uiID;
    float afKps[5];
} ST_QA_FACE_RESULT;
QV_ABI32_SIZE(ST_QA_FACE_RESULT, 76);
QV_ABI32_OFFSET(ST_QA_FACE_RESULT, uiID, 52);

typedef struct {
    float kpsPed;
    float fPedReserved;
    float fPedQuality;
    float isPed[3];
    uint32_t uiID;
} ST_QA_PED_RESULT;
QV_ABI32_SIZE(ST_QA_PED_RESULT, 28);

// One frame's results; the element of both result queues.
typedef struct {
    uint32_t faceNum;
    ST_QA_FACE_RESULT astFace[QV_QA_MAX_TARGET];
    uint32_t pedNum;
    ST_QA_PED_RESULT astPed[QV_QA_MAX_TARGET];
} ST_QA_RESULT;
QV_ABI32_SIZE(ST_QA_RESULT, 4168);
QV_ABI32_OFFSET(ST_QA_RESULT, pedNum, 3044);

typedef struct {
    uint32_t mask;       // 1 = face key points (96x96), 8 = is-person (64x128); both = face
    uint32_t batchCount; // crops per model task
    QV_MDL_HANDLE pMdlHandle;
    char modelPath[QV_QA_PATH_LEN];
    uint32_t uiReserved;
    uint32_t bCropSupplied; // non-zero: the caller hands in crops at the model size
} ST_QA_CHN_PARAM;
QV_ABI32_SIZE(ST_QA_CHN_PARAM, 148);
QV_ABI32_OFFSET(ST_QA_CHN_PARAM, modelPath, 12);
QV_ABI32_OFFSET(ST_QA_CHN_PARAM, bCropSupplied, 144);

typedef struct {
    uint32_t bRunInCaller; // non-zero: QV_MDL_Task here; 0: QV_MDL_TaskSync, 200 ms
    uint32_t uiProcMask;   // bit 0 faces, bit 3 persons
    uint32_t uiFrameIndex;
    uint32_t uiReserved;
    ST_DL_IMAGE astImage[QV_QA_MAX_CHN_IMAGE]; // [0] the source, or the supplied crops
    ST_QA_TARGET_LIST stTargetList;
} ST_QA_CHN_INPUT;
QV_ABI32_SIZE(ST_QA_CHN_INPUT, 3064);
QV_ABI32_OFFSET(ST_QA_CHN_INPUT, astImage, 16);
QV_ABI32_OFFSET(ST_QA_CHN_INPUT, stTargetList, 2256);

// One cached media-memory block.
typedef struct {
    void *pVirAddr;
    uint64_t u64PhyAddr;
    uint32_t uiSize;
} ST_QA_CMB_BUF;

// One frame in work in the face part; also the channel's face node.
typedef struct {
    int32_t iRefCnt;     // 0 = free
    uint32_t uiProcMask; // pending models (bits 1, 4)
    uint32_t uiStartMs;
    uint32_t uiFaceNum;
    uint32_t uiFrameIndex;
    uint32_t uiSrcWidth;
    uint32_t uiSrcHeight;
    ST_QA_TARGET_LIST stFaceList;
    ST_DL_IMAGE astCropImg[QV_QA_FACE_MAX_BATCH];
    ST_QA_FACE_RESULT astFaceResults[QV_QA_FACE_MAX_BATCH];
    ST_MDL_RESULT stMdlResult; // channel only
    pthread_mutex_t stLock;
} ST_QA_FACE_NODE;

// One frame in work in the person part; also the channel's person node.
typedef struct {
    int32_t iRefCnt;
    uint32_t uiProcMask; // pending models (bits 2, 8)
    uint32_t uiStartMs;
    uint32_t uiFrameIndex;
    uint32_t uiPedNum;
    ST_QA_TARGET_LIST stPedList;
    ST_DL_IMAGE astKpsImg[QV_QA_PED_MAX_BATCH];   // 80x180
    ST_DL_IMAGE astIsPedImg[QV_QA_PED_MAX_BATCH]; // 64x128
    ST_QA_PED_RESULT astPedBatchResults[QV_QA_PED_MAX_BATCH];
    ST_MDL_RESULT stMdlResult; // channel only
    pthread_mutex_t stLock;
} ST_QA_PED_NODE;

// The parts; their records live in qv_qa_face and qv_qa_ped.
typedef struct QV_QA_FACE_HANDLE_S *QV_QA_FACE_HANDLE;
typedef struct QV_QA_PED_HANDLE_S *QV_QA_PED_HANDLE;

typedef struct {
    uint32_t uiDestroying;
    uint32_t usrMask;
    QV_QA_FACE_HANDLE pFace;
    QV_QA_PED_HANDLE pPed;
    QV_COM_MATCH_HANDLE pFaceQueue;
    QV_COM_MATCH_HANDLE pPedQueue;
} QV_QA_ALG_S;
typedef QV_QA_ALG_S *QV_QA_ALG_HANDLE;

typedef struct {
    uint32_t bCropSupplied;
    uint32_t batchCount;
    uint32_t mask;
    uint32_t uiPriority;
    ST_QA_CMB_BUF stCropBuf; // absent with supplied crops
    uint32_t uiServiceFd;
    QV_MDL_CHN_HANDLE pMdlChn;
    ST_QA_FACE_NODE stFaceNode;
    ST_QA_PED_NODE stPedNode;
    ST_DL_IMAGE astFaceImg[QV_QA_FACE_MAX_BATCH];
    ST_DL_IMAGE astPedImg[QV_QA_PED_MAX_BATCH];
} QV_QA_CHN_S;
typedef QV_QA_CHN_S *QV_QA_CHN_HANDLE;

// Front ends (qv_qa_proc).
uint32_t QV_QA_Create(QV_QA_ALG_HANDLE *ppQa, const ST_QA_CREATE_PARAM *pstCreateParam);
uint32_t QV_QA_Process(QV_QA_ALG_HANDLE pQa, const ST_QA_INPUT *pstInput);
uint32_t QV_QA_GetResult(QV_QA_ALG_HANDLE pQa, ST_QA_RESULT *pstResult, uint32_t uiFrameIndex);
uint32_t QV_QA_Destory(QV_QA_ALG_HANDLE pQa);
uint32_t QV_QA_QueryResult(QV_COM_MATCH_HANDLE queue, uint32_t uiFrameIndex, ST_QA_RESULT *pstResult);
uint32_t QV_QA_CreateChn(QV_QA_CHN_HANDLE *ppQaChn, const ST_QA_CHN_PARAM *pChnCfg);
uint32_t QV_QA_ProcessChn(QV_QA_CHN_HANDLE pQaChn, ST_QA_CHN_INPUT *pstInput, ST_QA_RESULT *pstResult);
uint32_t QV_QA_DeleteChn(QV_QA_CHN_HANDLE pQaChn);
// Target box to crop rectangle of the image, in place (signed 16-bit arithmetic).
void QV_QA_Restrict(const ST_DL_IMAGE *pstImage, ST_IVS_RECT *pstRect, float fMarginX, float fMarginY);

// Face part (qv_qa_face). The queue is the handle's face result queue.
uint32_t QV_QA_FaceCreate(QV_QA_FACE_HANDLE *ppQaFace, const ST_QA_CREATE_PARAM *pstCreateParam,
                          QV_COM_MATCH_HANDLE pMatchList);
uint32_t QV_QA_FaceProcess(QV_QA_FACE_HANDLE pQaFace, const ST_QA_INPUT *pstInput);
uint32_t QV_QA_FaceDestory(QV_QA_FACE_HANDLE pQaFace);
// Channel scoring: key points, attitude, clarity, fObj, size scores, quality of mode 0.
uint32_t QV_QA_FaceAttitdue(ST_MDL_RESULT *pstResult, ST_QA_FACE_NODE *pstNode);

// Person part (qv_qa_ped). The queue is the handle's person result queue.
uint32_t QV_QA_PedCreate(QV_QA_PED_HANDLE *ppQaPed, const ST_QA_CREATE_PARAM *pstCreateParam,
                         QV_COM_MATCH_HANDLE pMatchList);
uint32_t QV_QA_PedProcess(QV_QA_PED_HANDLE pQaPed, const ST_QA_INPUT *pstInput);
uint32_t QV_QA_PedDestory(QV_QA_PED_HANDLE pQaPed);
// Channel scoring: the three is-person scores only.
uint32_t QV_QA_PedIsPed(ST_MDL_RESULT *pstResult, ST_QA_PED_NODE *pstNode);
