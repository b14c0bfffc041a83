/* Image-operator engine (OPX) of the media platform stand-in. Every operator is
 * submitted as a task and answered through KE_MPI_OPX_Query. */
#ifndef KE_MPI_OPX_H
#define KE_MPI_OPX_H

#include <stdint.h>

#include "ke_mpi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* OPX codes */
#define KE_ERR_OPX_INVALID_HANDLE 0xA01D8001u /* task handle never issued */
#define KE_ERR_OPX_NULL_PTR 0xA01D8002u
#define KE_ERR_OPX_ILLEGAL_PARAM 0xA01D8003u  /* size, stride or control value */
#define KE_ERR_OPX_NOT_SUPPORT 0xA01D8008u    /* operator or mode the engine does not run */
#define KE_ERR_OPX_ADDR_ZERO 0xA01D8010u      /* physical address 0 */
#define KE_ERR_OPX_ADDR_UNKNOWN 0xA01D8011u   /* physical address in no media block */
#define KE_ERR_OPX_ADDR_RANGE 0xA01D8012u     /* rectangle runs past its block */
#define KE_ERR_OPX_BUSY 0xA01D8041u           /* the task has not finished yet */

typedef int32_t KE_OPX_HANDLE;

/* Image types */
#define OPX_IMG_U8 0u
#define OPX_IMG_S8 1u
#define OPX_IMG_YUV420SP 2u
#define OPX_IMG_YUV422SP 3u
#define OPX_IMG_YUV420P 4u
#define OPX_IMG_YUV422P 5u
#define OPX_IMG_2CH_PACKED 6u
#define OPX_IMG_2CH_PLANAR 7u
#define OPX_IMG_S16 8u
#define OPX_IMG_U16 9u
#define OPX_IMG_RGB_PACKED 10u
#define OPX_IMG_RGB_PLANAR 11u
#define OPX_IMG_S32 12u
#define OPX_IMG_U32 13u
#define OPX_IMG_S64 14u
#define OPX_IMG_U64 15u

/* An image of up to three planes (72 bytes). Strides in pixels. */
typedef struct {
    uint64_t au64PhyAddr[3];
    uint64_t au64VirAddr[3];
    uint32_t au32Stride[3];
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t enType;
} OPX_IMAGE_S;

/* A byte rectangle of the DMA: stride and width in bytes. */
typedef struct {
    uint64_t u64PhyAddr;
    uint64_t u64VirAddr;
    uint32_t u32Stride;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Reserved;
} OPX_DATA_S;

/* A block of media memory handed to an operator. */
typedef struct {
    uint64_t u64PhyAddr;
    uint64_t u64VirAddr;
    uint32_t u32Size;
    uint32_t u32Reserved;
} OPX_MEM_INFO_S;

#define OPX_DMA_MODE_COPY 0u
typedef struct {
    uint32_t enMode;
    uint32_t u32Reserved;
} OPX_DMA_CTRL_S;

/* 5 x 5 structuring element, row by row: 255 member, 0 not. */
typedef struct {
    uint8_t au8Mask[25];
} OPX_MORPH_CTRL_S;

/* Colour conversion modes; the engine runs the first only. */
#define OPX_CSC_MODE_YUV2BGR_PLANAR 2u /* YUV420SP into three planes B, G, R */
#define OPX_CSC_MODE_BGR2YUV 10u

typedef struct {
    uint32_t enMode; /* conversion mode */
} OPX_CSC_CTRL_S;

typedef struct {
    uint32_t enMode;
    uint16_t u16AreaThr;
    uint16_t u16Step;
} OPX_CCL_CTRL_S;

/* One labelled region of a CCL result (12 bytes). */
typedef struct {
    uint32_t u32Area;
    uint16_t u16Left;
    uint16_t u16Right;
    uint16_t u16Top;
    uint16_t u16Bottom;
} OPX_REGION_S;

#define OPX_CCL_MAX_REGIONS 254
/* The CCL result written into the blob memory (3052 bytes). */
typedef struct {
    uint16_t u16CurAreaThr;
    int8_t s8LabelStatus;
    uint8_t u8RegionNum;
    OPX_REGION_S astRegion[OPX_CCL_MAX_REGIONS];
} OPX_CCBLOB_S;

/* Background-model (GMM2) control (28 bytes). */
typedef struct {
    uint32_t au32Word[2];  /* offsets 0, 4 */
    uint16_t au16Param[9]; /* offsets 8 to 24 */
    uint8_t au8Param[2];   /* offsets 26, 27 */
} OPX_GMM2_CTRL_S;

/* A region of the perspective transform: x, y, width, height. */
typedef struct {
    uint32_t u32X;
    uint32_t u32Y;
    uint32_t u32Width;
    uint32_t u32Height;
} OPX_RECT_S;

/* One point pair of the perspective transform, unsigned 14.2 fixed point. */
typedef struct {
    uint16_t u16SrcX;
    uint16_t u16SrcY;
    uint16_t u16DstX;
    uint16_t u16DstY;
} OPX_POINT_PAIR_S;

#define OPX_PERSP_ALG_BILINEAR 2u  /* the one algorithm mode */
#define OPX_PERSP_CSC_NONE 0u      /* the one colour-conversion mode */
#define OPX_PERSP_MAX_POINT_PAIRS 256u
typedef struct {
    uint32_t enAlgMode;
    uint32_t enCscMode;
    uint32_t u32RoiNum;       /* 1 */
    uint32_t u32PointPairNum; /* 3 to OPX_PERSP_MAX_POINT_PAIRS */
} OPX_PERSP_CTRL_S;

/* Byte copy of a rectangle: width bytes of each of height rows, each side with
 * its own stride. Plain copy only. */
KE_API int32_t KE_MPI_OPX_DMA(KE_OPX_HANDLE *phHandle, const OPX_DATA_S *pstSrc, const OPX_DATA_S *pstDst,
                              const OPX_DMA_CTRL_S *pstCtrl, uint32_t bInstant);
KE_API int32_t KE_MPI_OPX_Erode(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_IMAGE_S *pstDst,
                                const OPX_MORPH_CTRL_S *pstCtrl, uint32_t bInstant);
KE_API int32_t KE_MPI_OPX_Dilate(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_IMAGE_S *pstDst,
                                 const OPX_MORPH_CTRL_S *pstCtrl, uint32_t bInstant);
/* Mode 2: a YUV420SP source (plane 1 interleaved U, V) into an RGB_PLANAR
 * destination of the same size, planes 0, 1, 2 = B, G, R (full-range BT.601,
 * see the README). Other modes and types answer KE_ERR_OPX_NOT_SUPPORT. */
KE_API int32_t KE_MPI_OPX_CSC(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_IMAGE_S *pstDst,
                              const OPX_CSC_CTRL_S *pstCtrl, uint32_t bInstant);
KE_API int32_t KE_MPI_OPX_CCL(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_MEM_INFO_S *pstBlob,
                              const OPX_CCL_CTRL_S *pstCtrl, uint32_t bInstant);
KE_API int32_t KE_MPI_OPX_GMM2(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_IMAGE_S *pstFactor,
                               const OPX_IMAGE_S *pstFg, const OPX_IMAGE_S *pstBg, const OPX_IMAGE_S *pstMatchInfo,
                               const OPX_MEM_INFO_S *pstModel, const OPX_GMM2_CTRL_S *pstCtrl, uint32_t bInstant);
/* Warps the source region into the whole destination (both YUV420SP) through the
 * point pairs held in pstPointPairs (u32PointPairNum OPX_POINT_PAIR_S, source
 * points relative to the region): exactly through three pairs (affine), by a
 * least-squares projective fit through more. Bilinear, luma and chroma
 * separately; where the four neighbours are not all in the region, luma 0 and
 * chroma 128. */
KE_API int32_t KE_MPI_OPX_PerspTrans(KE_OPX_HANDLE *phHandle, const OPX_IMAGE_S *pstSrc, const OPX_RECT_S *pastRoi,
                                     const OPX_MEM_INFO_S *pstPointPairs, const OPX_IMAGE_S *pstDst,
                                     const OPX_PERSP_CTRL_S *pstCtrl, uint32_t bInstant);
/* Answers 0 with *pbFinish = 1 for a finished task, or KE_ERR_OPX_BUSY. */
KE_API int32_t KE_MPI_OPX_Query(KE_OPX_HANDLE hHandle, uint32_t *pbFinish, uint32_t bBlock);

#ifdef __cplusplus
}
#endif

#endif
