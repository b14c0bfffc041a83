// Per-vehicle plate reader: plate detector on the lower part of a vehicle
// rectangle, optional key-point rectification, and the character reader.
#pragma once

#include <cstdint>

#include "lpr_com_china/lpr_com_china.h"
#include "qv_base.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_target.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"
#include "qv_rec_lpr_com.h"

#define QV_LPR_BATCH 8
#define QV_LPR_IN_W 128 // reader input
#define QV_LPR_IN_H 48
#define QV_LPR_IN_BYTES (QV_LPR_IN_W * QV_LPR_IN_H * 3 / 2)
#define QV_LPD_IN_W 432 // detector input
#define QV_LPD_IN_H 432
#define QV_LPD_MOTO_IN_W 224
#define QV_LPR_PRIORITY 78
#define QV_LPR_TIMEOUT_MS 300
#define QV_LPR_KPS_NUM 8 // key-point values per plate
#define QV_LPR_ERR_BLOB 0x8010002u

typedef struct {
    uint32_t isImageMode; // 0 video, else picture
    uint32_t bLpkEnable;  // non-zero: rectify the crops with the key-point network
    QV_MDL_HANDLE pMdlHandle;
    const char *pcLprModelPath;
    const char *pcLpdModelPath;
    const char *pcLpkModelPath; // read only with bLpkEnable
} ST_LPR_CREATE_PARAM;
QV_ABI32_SIZE(ST_LPR_CREATE_PARAM, 24);
QV_ABI32_OFFSET(ST_LPR_CREATE_PARAM, pMdlHandle, 8);
QV_ABI32_OFFSET(ST_LPR_CREATE_PARAM, pcLpkModelPath, 20);

typedef struct {
    uint32_t multi; // 0 one plate, else several
    uint32_t uiReserved0;
    ST_DL_IMAGE stSrcImg;  // the full source image, YUV420SP
    uint32_t uiID;         // copied into uiID of every reading
    ST_IVS_RECT stVehRect; // source pixels
    uint32_t uiReserved1;
} ST_LPR_INPUT;
QV_ABI32_SIZE(ST_LPR_INPUT, 80);
QV_ABI32_OFFSET(ST_LPR_INPUT, stSrcImg, 8);
QV_ABI32_OFFSET(ST_LPR_INPUT, uiID, 64);
QV_ABI32_OFFSET(ST_LPR_INPUT, stVehRect, 68);

// Work area of one call, cleared at its start.
typedef struct {
    ST_LPR_INPUT stInput;
    int32_t iCut;          // rows dropped from the top of the vehicle
    ST_IVS_RECT stLpdRect; // source rectangle scaled into the detector input
    int32_t iResizeW;      // region of the detector input the vehicle was scaled into
    int32_t iResizeH;
    ST_MDL_INPUT stTaskInput;
    ST_MDL_RESULT stLpdFwd;
    QV_REC_LPD_INFO stLpdInfo;
    uint32_t uiPlateNum;                    // accepted plates
    ST_IVS_RECT astPlateRect[QV_LPR_BATCH]; // reported rectangles
    ST_IVS_RECT astCropRect[QV_LPR_BATCH];  // restricted crop rectangles
    float afDetConf[QV_LPR_BATCH];          // confidence of each plate's box
    ST_MDL_RESULT stLpkFwd;
    ST_MDL_RESULT stLprFwd;
    ST_LPR_RESULT astResult[QV_LPR_BATCH];
    uint32_t uiResultNum;
    ST_IVS_RECT stReRect;
    ST_MDL_RESULT stReFwd;
    ST_LPR_RESULT stReResult;
    uint8_t au8CropBackup[QV_LPR_IN_BYTES]; // plain crop kept over a warp
} QV_LPR_WORK;

struct QV_LPR_HANDLE_S {
    uint32_t isImageMode;
    uint32_t lprBatch; // always 8
    int32_t iFd;       // model service descriptor
    QV_MDL_CHN_HANDLE pLprChn;
    QV_MDL_CHN_HANDLE pLpkChn; // null without key points
    QV_MDL_CHN_HANDLE pLpdChn;
    uint64_t u64CropPhy; // the 8 reader inputs, one block
    uint8_t *pu8CropVir;
    uint32_t u32CropSize;
    ST_DL_IMAGE astLprImg[QV_LPR_BATCH];
    ST_DL_IMAGE astLprSrcImg[QV_LPR_BATCH]; // source of each crop
    uint64_t u64LpdPhy;                     // detector input block
    uint8_t *pu8LpdVir;
    uint32_t u32LpdSize;
    ST_DL_IMAGE stLpdImg;
    uint32_t bMoto;
    QV_LPR_WORK stWork;
};
typedef struct QV_LPR_HANDLE_S QV_LPR_HANDLE;

// 0, 0x8040002 for a null argument or model handle, 0x8040000 when the
// handle cannot be allocated, or the media-memory or model-service code.
uint32_t QV_REC_LprCreate(QV_LPR_HANDLE **ppLpr, const ST_LPR_CREATE_PARAM *pstCreateParam, uint32_t bMoto);
// Reads the plates of one vehicle into pastResult[8], best first; *puiNum 0
// and the results untouched when no plate is found.
uint32_t QV_REC_LprProcess(QV_LPR_HANDLE *pLpr, const ST_LPR_INPUT *pstInput, ST_LPR_RESULT *pastResult,
                           uint32_t *puiNum);
uint32_t QV_REC_LprDestory(QV_LPR_HANDLE *pLpr);

// Steps of a reading, open for tests.
uint32_t QV_REC_LprCreateSche(QV_LPR_HANDLE *pLpr, const ST_LPR_CREATE_PARAM *pstCreateParam);
// Detector on the lower part of the vehicle; boxes into the work area as
// fractions of the scaled region.
uint32_t QV_REC_LprLpdProc(QV_LPR_HANDLE *pLpr);
// Boxes from fractions of the iNetW x iNetH detector input to fractions of its
// iResizeW x iResizeH top-left region.
void QV_REC_LprLpdTransRect(QV_REC_LPD_INFO *pstInfo, int32_t iNetW, int32_t iNetH, int32_t iResizeW,
                            int32_t iResizeH);
// Crops, key points, reading and post-processing of the detected boxes.
uint32_t QV_REC_LprLprProc(QV_LPR_HANDLE *pLpr);
// Rectifies the first uiNum crops with the key-point output.
uint32_t QV_REC_LpkGetResult(QV_LPR_HANDLE *pLpr, uint32_t uiNum);

// Re-read ends of QV_REC_LprIsPlateHeadTailMiss and QV_REC_LprFuseTwoLPR.
#define QV_LPR_REREAD_NONE 0u
#define QV_LPR_REREAD_HEAD 1u
#define QV_LPR_REREAD_TAIL 2u
// Re-reads a doubtful end character of the best reading.
void QV_REC_LprHeadTailCheck(QV_LPR_HANDLE *pLpr);
uint32_t QV_REC_LprIsPlateHeadTailMiss(const ST_LPR_RESULT *pstResult);
// Merges a re-read into the old reading; 0 or the text rebuild's code.
uint32_t QV_REC_LprFuseTwoLPR(ST_LPR_RESULT *pstOld, const ST_LPR_RESULT *pstNew, uint32_t uiMode);
// -1 when a has the higher avgConf, 1 when b, 0 when equal.
int32_t QV_REC_LprSortConf(const void *a, const void *b);
