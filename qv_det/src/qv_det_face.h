// Face, head and body detector: faces, bodies and heads in video frames, the
// best face of a still picture, or head-shoulders for head counting.
#pragma once

#include <cstdint>

#include "qv_det_obj.h"
#include "qv_det_vhd.h"
#include "qv_det_yolo.h"
#include "qv_mdl.h"

// Modes (the mode word of ST_DET_FACE_PARAM).
#define QV_DET_FACE_MODE_VIDEO 3u
#define QV_DET_FACE_MODE_TINY 4u
#define QV_DET_FACE_MODE_PIC 5u
#define QV_DET_FACE_MODE_CROWD 6u
#define QV_DET_FACE_MODE_HS 9u
#define QV_DET_FACE_MODE_HS_SMALL 10u

#define QV_DET_FACE_MAX_BATCH 6u
#define QV_DET_FACE_PRIORITY 90u
#define QV_DET_FACE_TIMEOUT_MS 120u
#define QV_DET_FACE_MAX_CLASS 3
#define QV_DET_FACE_MAX_CAND 640
#define QV_DET_HS_MAX_OBJ 100

typedef struct {
    uint32_t u32Width;     // pixel frame of the output boxes; not 0
    uint32_t u32Height;    // width < height selects the portrait network (not in picture mode)
    uint32_t u32BatchSize; // images per pass; class count in modes 5, 9 and 10
    uint32_t u32MinSize;   // faces and heads at least this, bodies twice
    uint32_t u32Reserved;  // not read: the priority is 90
    uint32_t u32Mode;
    QV_MDL_HANDLE pMdlHandle;
    char acModelPath[QV_MDL_PATH_LEN];
} ST_DET_FACE_PARAM;
QV_ABI32_SIZE(ST_DET_FACE_PARAM, 156);
QV_ABI32_OFFSET(ST_DET_FACE_PARAM, u32Mode, 20);
QV_ABI32_OFFSET(ST_DET_FACE_PARAM, pMdlHandle, 24);
QV_ABI32_OFFSET(ST_DET_FACE_PARAM, acModelPath, 28);

// The four lists of one image.
typedef struct {
    ST_DET_OBJ_LIST stFaceList; // id 13
    ST_DET_OBJ_LIST stBodyList; // id 11
    ST_DET_OBJ_LIST stHeadList; // id 12
    uint32_t u32HsNum;          // head-shoulders, id 15
    ST_DET_OBJ astHs[QV_DET_HS_MAX_OBJ];
} ST_DET_FACE_RESULT;
QV_ABI_SIZE(ST_DET_FACE_RESULT, 7936);
QV_ABI_OFFSET(ST_DET_FACE_RESULT, stHeadList, 2888);
QV_ABI_OFFSET(ST_DET_FACE_RESULT, u32HsNum, 4332);

// One candidate; centre and size are fractions of the image.
typedef struct {
    float fCx;
    float fCy;
    float fW;
    float fH;
    float fObj;
    uint32_t u32Class;
    float fScore;
} ST_DET_FACE_CAND;
QV_ABI_SIZE(ST_DET_FACE_CAND, 28);

typedef struct {
    uint32_t u32Num;
    ST_DET_FACE_CAND astCand[QV_DET_FACE_MAX_CAND];
} ST_DET_FACE_CAND_LIST;

typedef struct {
    uint32_t u32Mode;
    QV_MDL_CHN_HANDLE pMdlChn;
    uint32_t u32NetWidth;
    uint32_t u32NetHeight;
    uint32_t u32Batch;
    uint32_t u32FrameWidth;
    uint32_t u32FrameHeight;
    uint32_t u32MaxObjNum;
    uint32_t u32MinSize;
    uint32_t u32MinSize2;
    uint32_t u32ClassNum;
    uint32_t u32MaxCand;
    float fObjThresh;
    float afNmsThresh[QV_DET_FACE_MAX_CLASS];
    float afScoreThresh[QV_DET_FACE_MAX_CLASS];
    ST_DET_ANCHOR astAnchor[QV_DET_MAX_BLOB];
    uint32_t u32OddsNorm;
    ST_DET_FACE_CAND_LIST astCand[QV_DET_FACE_MAX_BATCH][QV_DET_FACE_MAX_CLASS];
    ST_MDL_RESULT stFwdResult;
    // The sort's keys and a list in its new order.
    uint64_t au64Key[QV_DET_FACE_MAX_CAND];
    ST_DET_FACE_CAND_LIST stSorted;
} QV_DET_FACE_HANDLE;

uint32_t QV_DET_FaceCreate(QV_DET_FACE_HANDLE **ppHandle, const ST_DET_FACE_PARAM *pstCreateParam);
// Appends the boxes of image i to the lists of pstResult[i].
uint32_t QV_DET_FaceProcess(QV_DET_FACE_HANDLE *pHandle, const ST_DL_IMAGE *pImage, uint32_t uiImageNum,
                            ST_DET_FACE_RESULT *pstResult);
// The fourth word of the control record is the colour mode.
uint32_t QV_DET_FaceControl(QV_DET_FACE_HANDLE *handle, ST_DET_CONTROL_PARAM *detControlParam);
// Takes the handle itself; the caller clears its own pointer.
uint32_t QV_DET_FaceDestory(QV_DET_FACE_HANDLE *pHandle);

// Decodes the held forward result into the lists of images [0, uiImageNum).
uint32_t QV_DET_FaceGetResult(QV_DET_FACE_HANDLE *pHandle, uint32_t uiImageNum, ST_DET_FACE_RESULT *pstFaceResult);
// Highest score first, for records whose fifth word is an f32 score.
int32_t QV_PEDFACE_DET_Pic_Qsort_Comparator(const void *a, const void *b);
