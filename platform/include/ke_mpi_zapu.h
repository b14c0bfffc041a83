/* Neural-network engine (ZAPU) of the media platform stand-in. Records use
 * fixed-width fields only, so their layout is the same on every host. */
#ifndef KE_MPI_ZAPU_H
#define KE_MPI_ZAPU_H

#include <stddef.h>
#include <stdint.h>

#include "ke_mpi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZAPU_MAX_SEG_NUM 8
#define ZAPU_MAX_NODE_NUM 16 /* sources, and destinations, of one segment */
#define ZAPU_NODE_NAME_LEN 32
#define ZAPU_MAX_BATCH 32
#define ZAPU_MODEL_MAGIC 0x4C444D5Au /* "ZMDL" */

/* Codes */
#define KE_ERR_ZAPU_NULL_PTR 0xA0338001u      /* missing argument */
#define KE_ERR_ZAPU_ILLEGAL_PARAM 0xA0338002u /* core, segment, net type, counts, num, batch */
#define KE_ERR_ZAPU_UNLOADED 0xA0338003u      /* model not loaded */
#define KE_ERR_ZAPU_BAD_MODEL 0xA0338004u     /* model file refused */
#define KE_ERR_ZAPU_BAD_ADDR 0xA0338005u      /* buffer missing, outside media memory or too small */
#define KE_ERR_ZAPU_BLOB 0xA0338006u          /* blob does not fit its node */
#define KE_ERR_ZAPU_UNKNOWN_TASK 0xA0338007u  /* query of an unknown task handle */
#define KE_ERR_ZAPU_NO_KERNEL 0xA0338008u     /* callback kernel not registered */
#define KE_ERR_ZAPU_NOMEM 0xA0338009u
#define KE_ERR_ZAPU_BUSY 0xA0338041u          /* engine busy: query again */

/* Net types of a segment; only 0 and 2 are run by KE_MPI_DVA_ZAPU_Forward. */
#define ZAPU_NET_NORMAL 0
#define ZAPU_NET_ROI 1
#define ZAPU_NET_RECURRENT 2

/* Blob types */
#define ZAPU_BLOB_S32 0
#define ZAPU_BLOB_U8 1
#define ZAPU_BLOB_YUV420SP 2
#define ZAPU_BLOB_YUV422SP 3
#define ZAPU_BLOB_VEC_S32 4

typedef uint32_t ZAPU_HANDLE; /* task handle of one forward pass */

typedef struct {
    uint64_t u64PhyAddr;
    uint64_t u64VirAddr;
    uint32_t u32Size;
    uint32_t u32Reserved;
} ZAPU_MEM_S;

/* Blob: num images of one node in media memory. Image n, channel c, row y lies at
 * ((n × C + c) × H + y) × stride for types 0, 1 and 4, and image n of a YUV420SP blob
 * at n × stride × H × 3 / 2 (H luma rows, then H / 2 chroma rows). */
typedef struct {
    uint32_t u32Type;
    uint32_t u32Stride;   /* bytes per row */
    uint64_t u64VirAddr;
    uint64_t u64PhyAddr;
    uint32_t u32Num;      /* images held, 1 to 32 */
    uint32_t u32Reserved0;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Chn;
    uint32_t u32Reserved1;
} ZAPU_BLOB_S;

typedef struct {
    uint32_t u32Type;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Chn;
    char szName[ZAPU_NODE_NAME_LEN];
} ZAPU_NODE_S;

typedef struct {
    uint32_t u32NetType;
    uint32_t u32SrcNum;
    uint32_t u32DstNum;
    ZAPU_NODE_S astSrcNode[ZAPU_MAX_NODE_NUM];
    ZAPU_NODE_S astDstNode[ZAPU_MAX_NODE_NUM];
} ZAPU_SEG_S;

/* Model description filled by KE_MPI_DVA_ZAPU_LoadModel (13992 bytes). */
typedef struct {
    uint32_t u32Magic;        /* ZAPU_MODEL_MAGIC while loaded */
    uint32_t u32ModelId;      /* the engine's id of this load, never 0 */
    uint64_t u64PhyAddr;      /* the model file block */
    uint64_t u64VirAddr;
    uint32_t u32Size;
    uint32_t u32TmpBufSize;   /* temporary-buffer bytes each segment needs */
    uint32_t u32NetSegNum;    /* 1 to 8 */
    uint32_t u32Reserved;
    ZAPU_SEG_S astSeg[ZAPU_MAX_SEG_NUM];
    uint8_t au8Reserved[1568];
} ZAPU_MODEL_S;

/* Forward control of a segment of net type 0 or 2. */
typedef struct {
    uint32_t u32SrcNum;
    uint32_t u32DstNum;
    uint32_t u32NetSegId;
    uint32_t enZapuId;        /* engine core; only core 0 exists */
    ZAPU_MEM_S stTmpBuf;
    ZAPU_MEM_S stTskBuf;
} ZAPU_FORWARD_CTRL_S;

/* Control of a segment of net type 1 (regions of interest). */
typedef struct {
    uint32_t u32SrcNum;
    uint32_t u32DstNum;
    uint32_t u32NetSegId;
    uint32_t enZapuId;
    uint32_t u32ProposalNum;
    uint32_t u32Reserved;
    ZAPU_MEM_S stTmpBuf;
    ZAPU_MEM_S stTskBuf;
} ZAPU_FORWARD_WITHBBOX_CTRL_S;

#ifdef __cplusplus
#define ZAPU_STATIC_ASSERT static_assert
#else
#define ZAPU_STATIC_ASSERT _Static_assert
#endif
ZAPU_STATIC_ASSERT(sizeof(ZAPU_MEM_S) == 24, "ZAPU_MEM_S size");
ZAPU_STATIC_ASSERT(sizeof(ZAPU_BLOB_S) == 48, "ZAPU_BLOB_S size");
ZAPU_STATIC_ASSERT(offsetof(ZAPU_BLOB_S, u64VirAddr) == 8, "ZAPU_BLOB_S.u64VirAddr");
ZAPU_STATIC_ASSERT(offsetof(ZAPU_BLOB_S, u64PhyAddr) == 16, "ZAPU_BLOB_S.u64PhyAddr");
ZAPU_STATIC_ASSERT(offsetof(ZAPU_BLOB_S, u32Num) == 24, "ZAPU_BLOB_S.u32Num");
ZAPU_STATIC_ASSERT(offsetof(ZAPU_BLOB_S, u32Width) == 32, "ZAPU_BLOB_S.u32Width");
ZAPU_STATIC_ASSERT(offsetof(ZAPU_BLOB_S, u32Chn) == 40, "ZAPU_BLOB_S.u32Chn");
ZAPU_STATIC_ASSERT(sizeof(ZAPU_NODE_S) == 48, "ZAPU_NODE_S size");
ZAPU_STATIC_ASSERT(sizeof(ZAPU_SEG_S) == 1548, "ZAPU_SEG_S size");
ZAPU_STATIC_ASSERT(offsetof(ZAPU_MODEL_S, astSeg) == 40, "ZAPU_MODEL_S.astSeg");
ZAPU_STATIC_ASSERT(sizeof(ZAPU_MODEL_S) == 13992, "ZAPU_MODEL_S size");
ZAPU_STATIC_ASSERT(sizeof(ZAPU_FORWARD_CTRL_S) == 64, "ZAPU_FORWARD_CTRL_S size");
ZAPU_STATIC_ASSERT(sizeof(ZAPU_FORWARD_WITHBBOX_CTRL_S) == 72, "ZAPU_FORWARD_WITHBBOX_CTRL_S size");

/* Parses the HWK1 file in the block (which stays allocated while the model is
 * loaded; its size must equal the file's) and fills the description. */
KE_API int32_t KE_MPI_DVA_ZAPU_LoadModel(const ZAPU_MEM_S *pstModelBuf, ZAPU_MODEL_S *pstModel);
KE_API int32_t KE_MPI_DVA_ZAPU_UnloadModel(ZAPU_MODEL_S *pstModel);
/* Task-buffer bytes of the first u32NetSegNum segments (the model's count) for a batch
 * of 1 to 32 and u32MaxBboxNum regions. */
KE_API int32_t KE_MPI_DVA_ZAPU_GetTskBufSize(uint32_t u32MaxBatchNum, uint32_t u32MaxBboxNum,
                                             const ZAPU_MODEL_S *pstModel, uint32_t au32TskBufSize[],
                                             uint32_t u32NetSegNum);
/* Runs one segment: every destination blob is written for each of its num images. */
KE_API int32_t KE_MPI_DVA_ZAPU_Forward(ZAPU_HANDLE *phZapuHandle, const ZAPU_BLOB_S astSrc[],
                                       const ZAPU_MODEL_S *pstModel, const ZAPU_BLOB_S astDst[],
                                       const ZAPU_FORWARD_CTRL_S *pstForwardCtrl, uint32_t bInstant);
/* Finish state of a task: 0 with *pbFinish = 1 when done, KE_ERR_ZAPU_BUSY while busy. */
KE_API int32_t KE_MPI_DVA_ZAPU_Query(uint32_t enZapuId, ZAPU_HANDLE zapuHandle, uint32_t *pbFinish,
                                     uint32_t bBlock);

#ifdef __cplusplus
}
#endif

#endif
