// Non-motor vehicle classifier: one network pass over up to three crops of a
// target; the crop with the highest class score gives the type code.
#pragma once

#include <cstdint>

#include "qv_base.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"

// Crops one input record holds: the batch the abilities create the classifier with.
#define QV_NVS_MAX_CROP 3
#define QV_NVS_IN_W 112 // network input, YUV420SP
#define QV_NVS_IN_H 112
#define QV_NVS_PRIORITY 78
#define QV_NVS_TIMEOUT_MS 100

#define QV_NVS_ERR_ALLOC 0x8040000u
#define QV_NVS_ERR_PARAM 0x8040001u
#define QV_NVS_ERR_NULL 0x8040002u
#define QV_NVS_ERR_BLOB 0x8010002u // a forward result without the blob to decode

typedef struct {
    uint32_t uiBatch; // crops per pass
    QV_MDL_HANDLE pMdlHandle;
    const char *pcModelPath;
} ST_NVS_CREATE_PARAM;
QV_ABI32_SIZE(ST_NVS_CREATE_PARAM, 12);
QV_ABI32_OFFSET(ST_NVS_CREATE_PARAM, pMdlHandle, 4);
QV_ABI32_OFFSET(ST_NVS_CREATE_PARAM, pcModelPath, 8);

typedef struct {
    uint32_t uiReserved; // not read
    uint32_t uiNum;      // crops, 1 to the batch and to QV_NVS_MAX_CROP
    ST_DL_IMAGE astImage[QV_NVS_MAX_CROP];
} ST_NVS_INPUT;
QV_ABI32_SIZE(ST_NVS_INPUT, 176);
QV_ABI_OFFSET(ST_NVS_INPUT, uiNum, 4);
QV_ABI_OFFSET(ST_NVS_INPUT, astImage, 8);

typedef struct {
    uint32_t type; // non-motor type code
    float conf;    // 0..1
} ST_NVS_RESULT;
QV_ABI_SIZE(ST_NVS_RESULT, 8);
QV_ABI_OFFSET(ST_NVS_RESULT, conf, 4);

struct QV_NVS_HANDLE_S {
    uint32_t uiBatch;
    QV_MDL_CHN_HANDLE pMdlChn;
    ST_MDL_INPUT stTaskInput; // cleared and refilled by each call
    ST_MDL_RESULT stFwdResult;
};
typedef struct QV_NVS_HANDLE_S QV_NVS_HANDLE;

// 0, 0x8040002 for a null argument or model handle, 0x8040000 when the handle
// cannot be allocated, or the model service's code.
uint32_t QV_REC_NvsCreate(QV_NVS_HANDLE **ppHandle, const ST_NVS_CREATE_PARAM *pstCreateParam);
// Writes the result only when a crop has a positive score; 0x8040001 for a
// crop count of 0 or above the batch or the input record.
uint32_t QV_REC_NvsProcess(QV_NVS_HANDLE *pHandle, const ST_NVS_INPUT *pstInput, ST_NVS_RESULT *pstOutResult);
uint32_t QV_REC_NvsDestory(QV_NVS_HANDLE *pHandle);
