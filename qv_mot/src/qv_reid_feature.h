// Appearance feature extractor: crops detections from the full frame, scales
// them into the model's input and returns one L2-normalised feature of up to
// 256 values per detection.
#pragma once

#include <cstdint>

#include "qv_ivs_geom.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"

#define QV_REID_MAX_BATCH 32
#define QV_REID_FEA_LEN 256
#define QV_REID_PRIORITY 80

// Crop rules
#define QV_REID_MODE_FACE 0
#define QV_REID_MODE_BODY 1

typedef struct QV_REID_HANDLE_S {
    QV_MDL_CHN_HANDLE pMdlChn;
    uint32_t u32InWidth; // the model's first input
    uint32_t u32InHeight;
    uint32_t u32Batch; // 1 to 32
    int32_t iFd;       // the model service's descriptor
    ST_MDL_RESULT stResult;
    ST_DL_IMAGE astBatchImg[QV_REID_MAX_BATCH]; // in the crop buffer
    uint64_t u64BufPhy;                         // crop buffer: cached media memory
    uint8_t *pu8BufVir;
    uint32_t u32BufSize;
} QV_REID_HANDLE;

// *pu32Dim gets the feature length (the first output's width, 1 to 256).
uint32_t QV_REID_Create(QV_REID_HANDLE **ppHandle, const char *pcModelPath, uint32_t u32Batch,
                        uint32_t *pu32Dim);
// Features of min(n, batch) rectangles of pstImage, in 256-value blocks.
uint32_t QV_REID_GetFea(QV_REID_HANDLE *pHandle, const ST_DL_IMAGE *pstImage, const ST_IVS_RECT *pstRect,
                        float *pfFea, int32_t n, int32_t iMode);
// Crop rules: rewrite the rectangle into the source crop and write the destination in the model input.
void QV_REID_EboxFace(ST_IVS_RECT *pstRect, int32_t iWidth, int32_t iHeight, ST_IVS_RECT *pstDst,
                      int32_t iInWidth, int32_t iInHeight);
void QV_REID_EboxPed(ST_IVS_RECT *pstRect, int32_t iWidth, int32_t iHeight, ST_IVS_RECT *pstDst,
                     int32_t iInWidth, int32_t iInHeight);
// Clears the caller's pointer.
void QV_REID_Delete(QV_REID_HANDLE **ppHandle);
