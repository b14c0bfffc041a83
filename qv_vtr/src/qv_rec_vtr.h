// Vehicle type recogniser: the type model over a batch of 224 x 224 vehicle
// crops and the optional second model over the first crop; and the vehicle
// model table read from "vehicle_index.txt".
#pragma once

#include <cstdint>
#include <cstdio>

#include "qv_base.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"

#define QV_VTR_MASK_VTR 0x1u // type model
#define QV_VTR_MASK_SVR 0x2u // second model
#define QV_VTR_MODE_VTR 1u
#define QV_VTR_MODE_SVR 2u
#define QV_VTR_MODE_BOTH 3u

#define QV_VTR_MAX_CROP QV_MDL_MAX_IMAGES // crops one input record holds
#define QV_VTR_MAX_RESULT 3               // crops one result record holds
#define QV_VTR_BLOB_NUM 9                 // outputs of the type model
#define QV_VTR_COLOR_NUM 14               // colour classes read
#define QV_SVR_HEAD_NUM 6                 // outputs of the second model
#define QV_SVR_TRIPLE_NUM 5
#define QV_VTR_IN_W 224
#define QV_VTR_IN_H 224
#define QV_VTR_PRIORITY 78
#define QV_VTR_TIMEOUT_MS 300

#define QV_VTR_ERR_ALLOC 0x8040000u
#define QV_VTR_ERR_PARAM 0x8040001u
#define QV_VTR_ERR_NULL 0x8040002u
#define QV_VTR_ERR_BLOB 0x8010002u // a forward result with too few outputs

#define QV_VEHICLE_INDEX_NUM 6000 // entries of the table, one per brandType class
#define QV_VEHICLE_LIST_LEN 128
#define QV_VEHICLE_LIST_MAX 127 // items kept of one list

typedef struct {
    uint32_t uiMask;  // QV_VTR_MASK_*; at least one bit
    uint32_t uiBatch; // crops per pass of the type model
    uint32_t uiReserved;
    QV_MDL_HANDLE pMdlHandle;
    const char *pcVtrModelPath; // type model file
    const char *pcSvrModelPath; // second model file
} ST_VTR_CREATE_PARAM;
QV_ABI32_SIZE(ST_VTR_CREATE_PARAM, 24);
QV_ABI_OFFSET(ST_VTR_CREATE_PARAM, uiBatch, 4);
QV_ABI32_OFFSET(ST_VTR_CREATE_PARAM, pMdlHandle, 12);
QV_ABI32_OFFSET(ST_VTR_CREATE_PARAM, pcVtrModelPath, 16);
QV_ABI32_OFFSET(ST_VTR_CREATE_PARAM, pcSvrModelPath, 20);

typedef struct {
    uint32_t uiReserved0; // not read
    uint32_t uiVtrNum;    // crops, 1 to the batch
    uint32_t auiUser[3];  // returned unchanged in the result
    uint32_t uiReserved1;
    ST_DL_IMAGE astImage[QV_VTR_MAX_CROP]; // YUV420SP crops of the model's input size
} ST_VTR_INPUT;
QV_ABI32_SIZE(ST_VTR_INPUT, 24 + QV_VTR_MAX_CROP * 56);
QV_ABI_OFFSET(ST_VTR_INPUT, uiVtrNum, 4);
QV_ABI_OFFSET(ST_VTR_INPUT, auiUser, 8);
QV_ABI_OFFSET(ST_VTR_INPUT, astImage, 24);

// A class and its confidence.
typedef struct {
    int32_t iIndex;
    float fConf;
} ST_VTR_CLS;
QV_ABI_SIZE(ST_VTR_CLS, 8);

typedef struct {
    ST_VTR_CLS brandType; // vehicle model class, index into the vehicle model table
    ST_VTR_CLS veh_Type;
    ST_VTR_CLS brand_color; // raw score as confidence (4096.0 = 1.0)
    ST_VTR_CLS vice_color;  // raw score as confidence
    ST_VTR_CLS three_type;
    ST_VTR_CLS veh_or_no;
    ST_VTR_CLS head_tail; // view; 0 below confidence 0.8
} ST_VTR_ATTR;
QV_ABI_SIZE(ST_VTR_ATTR, 56);
QV_ABI_OFFSET(ST_VTR_ATTR, veh_Type, 8);
QV_ABI_OFFSET(ST_VTR_ATTR, brand_color, 16);
QV_ABI_OFFSET(ST_VTR_ATTR, vice_color, 24);
QV_ABI_OFFSET(ST_VTR_ATTR, three_type, 32);
QV_ABI_OFFSET(ST_VTR_ATTR, veh_or_no, 40);
QV_ABI_OFFSET(ST_VTR_ATTR, head_tail, 48);

typedef struct {
    int32_t iIndex;
    uint32_t uiReserved; // always 0
    float fConf;
} ST_SVR_CLS;
QV_ABI_SIZE(ST_SVR_CLS, 12);

// Triples: head 0; head 1 (index -1 unless head 2 gives class 1); head 2 as a
// flag (0, 1, or -1 for another class); head 4; head 5.
typedef struct {
    ST_SVR_CLS astSvr[QV_SVR_TRIPLE_NUM];
} ST_SVR_RESULT;
QV_ABI_SIZE(ST_SVR_RESULT, 60);

typedef struct {
    uint32_t uiVtrNum;                           // the input's crop count
    uint32_t auiUser[3];                         // the input's caller words
    ST_VTR_ATTR astVtrResult[QV_VTR_MAX_RESULT]; // in crop order; 0 beyond the count
    ST_SVR_RESULT stSvrResult;                   // first crop; 0 without the second model
} ST_VTR_RESULT;
QV_ABI_SIZE(ST_VTR_RESULT, 244);
QV_ABI_OFFSET(ST_VTR_RESULT, auiUser, 4);
QV_ABI_OFFSET(ST_VTR_RESULT, astVtrResult, 16);
QV_ABI_OFFSET(ST_VTR_RESULT, stSvrResult, 184);

// One line of the vehicle model table file.
typedef struct {
    int32_t aiCode[4]; // the four ':'-separated fields
    int32_t iListNum;  // items of the list, 0 to 127
    int32_t aiList[QV_VEHICLE_LIST_LEN];
} ST_VEHICLE_INDEX;
QV_ABI_SIZE(ST_VEHICLE_INDEX, 532);
QV_ABI_OFFSET(ST_VEHICLE_INDEX, iListNum, 16);
QV_ABI_OFFSET(ST_VEHICLE_INDEX, aiList, 20);

// Work area of one call, cleared at its start.
typedef struct {
    uint32_t uiFirstWord; // the input's first word
    uint32_t uiMode;
    ST_MDL_INPUT stTaskInput;
    ST_MDL_RESULT stVtrFwd;
    ST_MDL_RESULT stSvrFwd;
    ST_VTR_ATTR astVtrResult[QV_VTR_MAX_RESULT];
    ST_SVR_RESULT stSvrResult;
} QV_VTR_WORK;

struct QV_VTR_HANDLE_S {
    uint32_t uiBatch;
    QV_MDL_CHN_HANDLE pVtrChn; // null when not opened
    QV_MDL_CHN_HANDLE pSvrChn;
    QV_VTR_WORK stWork;
    uint32_t uiMode; // QV_VTR_MODE_*
};
typedef struct QV_VTR_HANDLE_S QV_VTR_HANDLE;

// 0; 0x8040002 for a null argument or model handle, 0x8040001 for a mask
// without either model, 0x8040000 when the handle cannot be allocated, or the
// model service's code (nothing is left open).
uint32_t QV_REC_VtrCreate(QV_VTR_HANDLE **ppVtr, const ST_VTR_CREATE_PARAM *pstCreateParam);
// 0; 0x8040002 for a null argument, 0x8040001 for a crop count of 0 or above
// the batch, 0x8010002 for a model with too few outputs, or the model
// service's code. The result is written only on success.
uint32_t QV_REC_VtrProcess(QV_VTR_HANDLE *pVtr, const ST_VTR_INPUT *pstInput, ST_VTR_RESULT *pstOutResult);
// Forward passes of the open models into the work area's results.
uint32_t QV_REC_VtrForward(QV_VTR_HANDLE *pVtr, const ST_VTR_INPUT *pstInput, QV_VTR_WORK *pstWork);
// Main and second colour of the first rows (at most 3) of the colour blob.
uint32_t QV_REC_VtrGetResultColor(const ST_MDL_BLOB *pstBlob, ST_VTR_ATTR *pastResult);
// No run-time settings: always 0.
uint32_t QV_REC_VtrSetCfg(QV_VTR_HANDLE *pVtr, const void *pCfg);
uint32_t QV_REC_VtrDestory(QV_VTR_HANDLE *pVtr);

// Reads modelDir + "vehicle_index.txt" into the first uiNum entries (at most
// 6000); a missing file leaves the table as it is.
void QV_REC_VtrResolve(ST_VEHICLE_INDEX *pstIndex, uint32_t uiNum, const char *pcModelDir);
// The same from an open stream, read from its current position.
void QV_REC_VtrResolveStream(FILE *fp, ST_VEHICLE_INDEX *pstIndex, uint32_t uiNum);
