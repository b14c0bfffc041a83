// Behaviour is-pedestrian check: a three-class classifier of one person crop.
#pragma once

#include <cstdint>

#include "qv_base.h"
#include "qv_ivs_geom.h"
#include "qv_ivs_type.h"
#include "qv_mdl.h"

#define QV_BEH_ISPED_PRIORITY 80

typedef struct QV_BEH_ISPED_HANDLE_S {
    QV_MDL_CHN_HANDLE pMdlChn;
    uint32_t u32InWidth;
    uint32_t u32InHeight;
    uint32_t u32Batch; // always 1
    int32_t iFd;
    ST_MDL_RESULT stResult;
    ST_DL_IMAGE stBatchImg; // in the crop buffer
    uint64_t u64BufPhy;
    uint8_t *pu8BufVir;
    uint32_t u32BufSize;
    uint32_t u32Count; // classifications made
} QV_BEH_ISPED_HANDLE;

typedef struct {
    float fScore;
    int32_t iVerdict; // 1 pedestrian or cyclist, 0 other
    uint32_t u32Seq;  // the classification count after this one
} ST_BEH_ISPED_RESULT;

uint32_t QV_BEH_ISPED_Create(QV_BEH_ISPED_HANDLE **ppHandle, const char *pcModelPath, uint32_t u32Batch);
uint32_t QV_BEH_ISPED_Process(QV_BEH_ISPED_HANDLE *pHandle, const ST_DL_IMAGE *pstImage,
                              const ST_IVS_RECT *pstRect, ST_BEH_ISPED_RESULT *pstResult, int32_t n);
// Aligns the rectangle to the image for the scaler.
void QV_BEH_ISPED_Restrict(const ST_DL_IMAGE *pstImage, ST_IVS_RECT *pstRect);
uint32_t QV_BEH_ISPED_GetResult(const ST_MDL_RESULT *pstMdlResult, int32_t n, ST_BEH_ISPED_RESULT *pstResult);

extern "C" {
// Clears the caller's pointer.
QV_API void QV_BEH_ISPED_Delete(QV_BEH_ISPED_HANDLE **ppHandle);
}
