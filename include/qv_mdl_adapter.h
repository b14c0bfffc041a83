/* Adapter: runs an application's own model on the library's model service. */
#ifndef QV_MDL_ADAPTER_H
#define QV_MDL_ADAPTER_H

#include "qv_base.h"
#include "qv_ivs_type.h"

/* Defines a C interface around an opaque handle: Create makes it from a global handle and a
   parameter record, and the same handle then goes to Task, GetNetAttr and Destory. Data crosses in
   flat records of fixed-width fields with fixed-length arrays, whose layout the size and offset
   macros pin down. */
QV_EXTERN_C_BEGIN

#define QV_ADAPTER_MAX_IMAGES 8
#define QV_ADAPTER_MAX_BLOBS 16

#define QV_ADAPTER_ERR_MALLOC 0x80e0000u
#define QV_ADAPTER_ERR_VALUE 0x80e0001u
#define QV_ADAPTER_ERR_NULL 0x80e0002u

typedef struct {
    char acModelPath[128];
    uint32_t batchNum;         /* at most 8 */
    uint32_t max_roi_num;
    uint32_t uiReserved;
    uint32_t priority;         /* at most 99 */
} ST_ADAPTER_CREATE_PARAM;
QV_ABI_SIZE(ST_ADAPTER_CREATE_PARAM, 144);
QV_ABI_OFFSET(ST_ADAPTER_CREATE_PARAM, priority, 140);

typedef struct {
    uint32_t segIdx;
    uint32_t imageNum;         /* 1 to 8 */
    ST_DL_IMAGE astImage[QV_ADAPTER_MAX_IMAGES];
} ST_ADAPTER_TASK;
/* Only the offset is pinned here, because ST_DL_IMAGE ends in a pointer and its size depends on
   the target. */
QV_ABI_OFFSET(ST_ADAPTER_TASK, astImage, 8);

typedef struct {
    uint32_t num;
    uint32_t stride;
    uint64_t u64VirAddr;
    uint64_t u64PhyAddr;
    uint32_t width;
    uint32_t height;
    uint32_t channels;
    uint32_t blobType;
    uint8_t aucReserved[8];
} ST_ADAPTER_BLOB;
QV_ABI_SIZE(ST_ADAPTER_BLOB, 48);
QV_ABI_OFFSET(ST_ADAPTER_BLOB, blobType, 36);

typedef struct {
    uint32_t outNum;
    uint32_t uiReserved;
    ST_ADAPTER_BLOB astOut[QV_ADAPTER_MAX_BLOBS];
} ST_ADAPTER_RESULT;
/* 8 + 16 × 48 = 776, the same as ST_MDL_RESULT, but the blob fields are ordered differently: width
   is at byte 24 here and at 32 there. Convert field by field, never by a cast. */
QV_ABI_SIZE(ST_ADAPTER_RESULT, 776);

typedef struct {
    uint32_t blobType;
    uint32_t width;
    uint32_t height;
    char acName[128];
} ST_ADAPTER_NODE;
QV_ABI_SIZE(ST_ADAPTER_NODE, 140);

typedef struct {
    uint32_t inNum;
    ST_ADAPTER_NODE astIn[QV_ADAPTER_MAX_BLOBS];
    uint32_t outNum;
    ST_ADAPTER_NODE astOut[QV_ADAPTER_MAX_BLOBS];
} ST_ADAPTER_NET_ATTR;
/* Each half is 4 + 16 × 140 = 2244 bytes. */
QV_ABI_SIZE(ST_ADAPTER_NET_ATTR, 4488);
QV_ABI_OFFSET(ST_ADAPTER_NET_ATTR, outNum, 2244);
QV_ABI_OFFSET(ST_ADAPTER_NET_ATTR, astOut, 2248);

/* pGlobalHandle: a global handle of IQV_IPC_Init, whose model service runs the model. */
QV_API uint32_t QV_ADAPTER_Create(void *pGlobalHandle, void **ppHandle, const ST_ADAPTER_CREATE_PARAM *pstParam);
QV_API uint32_t QV_ADAPTER_Task(void *pHandle, const ST_ADAPTER_TASK *pstTask, ST_ADAPTER_RESULT *pstResult);
QV_API uint32_t QV_ADAPTER_GetNetAttr(void *pHandle, uint32_t segIdx, ST_ADAPTER_NET_ATTR *pstAttr);
QV_API uint32_t QV_ADAPTER_Destory(void *pHandle);

QV_EXTERN_C_END

#endif
