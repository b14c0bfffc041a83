// Multi-object tracker: the interface the abilities' tracking stages call,
// with its system parameter, tracking arguments and per-frame input.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qv_base.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_target.h"

// Return codes
#define QV_MOT_ERR_NULL 0x8020000u
#define QV_MOT_ERR_MASK_NUM 0x8020001u
#define QV_MOT_ERR_MALLOC 0x8020002u
#define QV_MOT_ERR_VALUE 0x8020003u
#define QV_MOT_ERR_INDEX 0x8020004u
#define QV_MOT_ERR_BATCH 0x8020005u
#define QV_MOT_ERR_POLYGON 0x8020006u
#define QV_MOT_ERR_ASSIGN 0x8020007u
#define QV_MOT_ERR_NO_CHANNEL 0x8020009u

#define QV_MOT_PATH_LEN 256
#define QV_MOT_MAX_MASK 5
#define QV_MOT_MAX_TGT 50
#define QV_MOT_WORK_W 640
#define QV_MOT_WORK_H 512

// Commands of IQV_MOT_Control
#define QV_MOT_CMD_SET 0
#define QV_MOT_CMD_GET 1

typedef struct {
    char acReidTkModePath[QV_MOT_PATH_LEN];     // face re-identification model
    char acDeepTrkFeaModePath[QV_MOT_PATH_LEN]; // body feature model
    char acBEHIsPedTkModePath[QV_MOT_PATH_LEN]; // behaviour is-pedestrian model
    uint32_t bBehIsPedEnable;
    uint32_t bReidTkEnable;
    uint32_t bDeepTrkFeaEnable;
    uint32_t bPredictCheck;
    uint32_t bTricycleAssociation;
    uint32_t uiReserved;
} ST_MOT_SYS_PARAM;
QV_ABI_SIZE(ST_MOT_SYS_PARAM, 792);
QV_ABI_OFFSET(ST_MOT_SYS_PARAM, bBehIsPedEnable, 768);
QV_ABI_OFFSET(ST_MOT_SYS_PARAM, bTricycleAssociation, 784);

// Tracking arguments; boxes and areas in the 640 x 512 work frame.
typedef struct {
    int32_t iCheckedParamA;               // 10..20, else 20
    int32_t iCheckedParamB;               // 5..15, else 10
    int16_t sMinObjWidth;
    int16_t sMinObjHeight;
    int16_t sMaxObjWidth;
    int16_t sMaxObjHeight;
    int32_t iAssocCountParam;
    float ftVehicleMatchingThreshold;
    float fMatchParamB;
    float ftFaceMatchingThreshold;
    float ftHumanMatchingThreshold;
    float ftBikeMatchingThreshold;
    int32_t iAssociationCntThreshold;
    float ftCarAndVanThreshold;           // gate of classes 1 and 2
    float ftTruckAndBuggyThreshold;       // classes 3 and 5
    float ftTricycleMatchingThreshold;
    float ftBusThreshold;                 // class 4
    float ftBikeThreshold;                // class 9
    float ftHumanThreshold;               // class 11
    float ftRiderThreshold;               // class 10
    uint32_t auiUnset[2];
    float fTrackParamD;
    uint32_t uiMaskAreaNum;               // at most 5
    ST_IVS_POLYGON astMaskArea[QV_MOT_MAX_MASK];
    ST_IVS_POLYGON stRoiArea;
    ST_IVS_POLYGON stShieldArea;
    int32_t enSceneType;                  // the channel type served
    int32_t iSceneFlag;
    int32_t iMaxTrackTgtNum;              // 1..50 at creation
    int32_t iVehicleMinWidth;             // full-frame pixels
    int32_t iHumanMinWidth;
    int32_t iHumanCreateMinWidth;
    int32_t iHumanMinHeight;
    int32_t iHumanCreateMinHeight;
    int32_t iBikeMinWidth;
    int32_t iBikeMinHeight;
    float aftSnapParam[6];
    float ftCreateMargin;
    uint32_t bClearTrackList;             // 1: the next set erases every tracklet
    float ftLocalReidMatchRate;           // (0.00001, 1]
    float ftGlobalReidMatchRate;
    int32_t iSnapDirection;
    uint32_t uiObjDetect;
    float afBehThresh[4];                 // fight, climb, fall-down, run
} ST_MOT_IN_ARGS;
QV_ABI_SIZE(ST_MOT_IN_ARGS, 500);
QV_ABI_OFFSET(ST_MOT_IN_ARGS, ftVehicleMatchingThreshold, 20);
QV_ABI_OFFSET(ST_MOT_IN_ARGS, ftRiderThreshold, 68);
QV_ABI_OFFSET(ST_MOT_IN_ARGS, uiMaskAreaNum, 84);
QV_ABI_OFFSET(ST_MOT_IN_ARGS, stRoiArea, 308);
QV_ABI_OFFSET(ST_MOT_IN_ARGS, enSceneType, 396);
QV_ABI_OFFSET(ST_MOT_IN_ARGS, iMaxTrackTgtNum, 404);
QV_ABI_OFFSET(ST_MOT_IN_ARGS, aftSnapParam, 436);
QV_ABI_OFFSET(ST_MOT_IN_ARGS, bClearTrackList, 464);
QV_ABI_OFFSET(ST_MOT_IN_ARGS, uiObjDetect, 480);

// One frame and its target records (in the 640 x 512 work frame).
typedef struct {
    uint32_t auiUnused0[2];
    uint8_t *pucImageData;       // YUV420SP, u32ImageWidth x u32ImageHeight
    uint32_t uiUnused1;
    uint64_t u64PhyAddr;         // physical address of the frame
    int32_t BatchSize;           // 0 no frame, 1 one frame
    int32_t iUserWord;
    uint32_t uiZero;
    uint32_t uiFrameIndex;
    int32_t bDetected;           // 0: the detector did not run on this frame
    uint32_t uiUnused2;
    int32_t iImageWidth;
    int32_t iImageHeight;
    int32_t iImageType;
    uint32_t uiDetNum;           // target records that follow
    ST_DL_DET_RES_BOX astDetResBox[QV_MOT_MAX_TGT];
} ST_MOT_INPUT;
QV_ABI32_SIZE(ST_MOT_INPUT, 33264);
QV_ABI32_OFFSET(ST_MOT_INPUT, u64PhyAddr, 16);
QV_ABI32_OFFSET(ST_MOT_INPUT, BatchSize, 24);
QV_ABI32_OFFSET(ST_MOT_INPUT, uiFrameIndex, 36);
QV_ABI32_OFFSET(ST_MOT_INPUT, iImageWidth, 48);
QV_ABI32_OFFSET(ST_MOT_INPUT, uiDetNum, 60);
QV_ABI32_OFFSET(ST_MOT_INPUT, astDetResBox, 64);

typedef struct ST_MOT_OUTPUT_S ST_MOT_OUTPUT;
typedef struct ST_TBDHANDLE_S ST_TBDHANDLE;

// The tracker channel: the work area and the working arguments.
typedef struct {
    ST_TBDHANDLE *pstTBDHandle;
    ST_MOT_IN_ARGS stMotInArgs;  // replaced whole by every successful set
} ST_IVSHANDLE;
QV_ABI32_OFFSET(ST_IVSHANDLE, stMotInArgs, 4);

typedef struct {
    ST_IVSHANDLE *pIVSHandle;     // first word: the abilities read the working copy through it
    const ST_MOT_SYS_PARAM *pstSysParam; // the caller's; kept alive and unchanged
    ST_MOT_IN_ARGS stCreateArgs;  // creation copy with the latest iMaxTrackTgtNum
    pthread_mutex_t stLock;
} ST_MOTHANDLE;

uint32_t IQV_MOT_Create(ST_MOTHANDLE **ppHandle, const ST_MOT_SYS_PARAM *pstSysParam,
                        const ST_MOT_IN_ARGS *pstMotInArgs);
// Command 0 checks, corrects and applies the arguments; command 1 returns the creation copy.
uint32_t IQV_MOT_Control(ST_MOTHANDLE *pHandle, ST_MOT_IN_ARGS *pstInOutArgs, int32_t enCmd);
uint32_t IQV_MOT_Process(ST_MOTHANDLE *pHandle, const ST_MOT_INPUT *pstMotInput, ST_MOT_OUTPUT *pstBatchOutArgs,
                         int32_t iUser);
// The caller clears its own pointer.
uint32_t IQV_MOT_Delete(ST_MOTHANDLE *pHandle);

uint32_t IQV_MOT_Create_Channel(ST_IVSHANDLE **ppstIvsHandle, const ST_MOT_SYS_PARAM *pstSysParam,
                                int32_t iMaxTrackTgtNum, const ST_MOT_IN_ARGS *pstArgs);
// Integer corrections, mask areas and re-identification rates, in place.
uint32_t QV_IVS_CheckParams(ST_MOT_IN_ARGS *pstArgs);
