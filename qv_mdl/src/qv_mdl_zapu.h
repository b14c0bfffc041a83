// Inference layer on the ZAPU engine: model files, per-channel inference
// handles with their blobs and buffers, input fill and forward pass.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "ke_mpi_zapu.h"
#include "qv_mdl.h"

#define QV_MDL_ZAPU_ERR_MALLOC 0x80a0000u
#define QV_MDL_ZAPU_ERR_VALUE 0x80a0001u
#define QV_MDL_ZAPU_ERR_NULL 0x80a0002u
#define QV_MDL_ZAPU_ERR_FILE 0x80a0004u
#define QV_MDL_ZAPU_ERR_FILL 0x80a0006u

#define QV_MDL_ZAPU_MAX_SEG ZAPU_MAX_SEG_NUM
#define QV_MDL_ZAPU_MAX_BLOB ZAPU_MAX_NODE_NUM
#define QV_MDL_ZAPU_QUERY_TIMES 4u
#define QV_MDL_ZAPU_FILL_ONE 1u // fill mode: image i into source blob i

// A loaded model (one per model node of the service).
typedef struct {
    int32_t iFd;
    uint64_t u64PhyAddr; // the whole ".wk" file in media memory
    void *pVirAddr;
    uint32_t u32Size;
    ZAPU_MODEL_S stModel;
} ST_MDL_ZAPU_MODEL;

typedef struct {
    int32_t iFd;
    ST_MDL_ZAPU_MODEL *pstModel;
    uint32_t u32BatchNum;
    uint32_t u32MaxRoiNum;
    uint32_t u32OpxDma;
    uint32_t u32FillMode;
} ST_MDL_ZAPU_CREATE_PARAM;

// Forward request; the fourth word is not read.
typedef struct {
    uint32_t u32ZapuId; // engine core
    uint32_t u32SegIdx;
    uint32_t u32ImgNum;
    uint32_t u32Reserved;
} ST_MDL_ZAPU_FWD_PARAM;

// Inference handle of one model channel.
typedef struct QV_MDL_ZAPU_HANDLE_S {
    int32_t iFd;
    uint32_t u32BatchNum;
    uint32_t u32MaxRoiNum;
    uint32_t u32OpxDma;
    ZAPU_MODEL_S stModel; // own copy of the model's description
    uint32_t au32TotalTaskBufSize;
    ZAPU_BLOB_S astSrcBlob[QV_MDL_ZAPU_MAX_SEG][QV_MDL_ZAPU_MAX_BLOB];
    ZAPU_BLOB_S astDstBlob[QV_MDL_ZAPU_MAX_SEG][QV_MDL_ZAPU_MAX_BLOB];
    ZAPU_FORWARD_CTRL_S astFwdCtrl[QV_MDL_ZAPU_MAX_SEG];
    ZAPU_FORWARD_WITHBBOX_CTRL_S astBboxCtrl[QV_MDL_ZAPU_MAX_SEG];
    pthread_mutex_t stLock; // held during a fill and during a forward pass
    uint32_t u32FwdCount;   // successful forward passes
    uint32_t u32FillMode;
    // Number of the input the source blobs hold (the input's reserved word of
    // its last fill; 0 = none known). Under stLock.
    uint32_t u32FillTag;
    // Bytes allocated for each blob: cache flushes never leave their block.
    uint32_t au32SrcBytes[QV_MDL_ZAPU_MAX_SEG][QV_MDL_ZAPU_MAX_BLOB];
    uint32_t au32DstBytes[QV_MDL_ZAPU_MAX_SEG][QV_MDL_ZAPU_MAX_BLOB];
} QV_MDL_ZAPU_HANDLE;

FILE *QV_MDL_FOpen(const char *path, const char *mode);
uint32_t QV_MDL_ZapuReadModel(ST_MDL_ZAPU_MODEL *pstModel, const char *path);
uint32_t QV_MDL_ZapuLoadModel(ST_MDL_ZAPU_MODEL **ppModel, const char *path, int32_t iFd);
uint32_t QV_MDL_ZapuUnLoadModel(ST_MDL_ZAPU_MODEL *pstModel);
uint32_t QV_MDL_ZapuCreate(QV_MDL_ZAPU_HANDLE **ppHandle, const ST_MDL_ZAPU_CREATE_PARAM *pstParam);
uint32_t QV_MDL_GetZapuAttr(QV_MDL_ZAPU_HANDLE *pHandle, uint32_t u32SegIdx, ST_MDL_CHN_ATTR *pstAttr);
uint32_t QV_MDL_ZapuFillData(QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_INPUT *pstDataParam);
uint32_t QV_MDL_ZapuForward(QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_ZAPU_FWD_PARAM *pstParam,
                            ST_MDL_RESULT *pstFwdResult);
// Forward pass of a queued input: when another fill came between, the blobs
// are filled again from the input first (a numbered input only), under one lock.
uint32_t QV_MDL_ZapuForwardInput(QV_MDL_ZAPU_HANDLE *pHandle, const ST_MDL_INPUT *pstInput,
                                 const ST_MDL_ZAPU_FWD_PARAM *pstParam, ST_MDL_RESULT *pstFwdResult);
uint32_t QV_MDL_ZapuDestory(QV_MDL_ZAPU_HANDLE *pHandle);
uint32_t QV_MDL_ZapuPrint(QV_MDL_ZAPU_HANDLE *pHandle);
