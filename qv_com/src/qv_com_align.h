// Plate alignment: warps a plate so that its keypoints land on the reader's
// reference points, in software (affine) or on the operator engine.
#pragma once

#include <cstdint>

#include "qv_ivs_type.h"
#include "qv_opx_alg.h"

#define QV_ALIGN_ERR_X1_LE_X0 0x8100000u
#define QV_ALIGN_ERR_X1_LE_X2 0x8100001u
#define QV_ALIGN_ERR_X0_GE_X2 0x8100002u
#define QV_ALIGN_ERR_Y2_LE_Y0 0x8100003u
#define QV_ALIGN_ERR_Y2_LE_Y1 0x8100004u
#define QV_ALIGN_ERR_PIVOT 0x8100006u
#define QV_ALIGN_ERR_POINT_NUM 0x8100007u

typedef struct {
    uint32_t uiFd;        // service descriptor of the media memory
    ST_IVS_RECT stRect;   // plate region in the source (engine path)
    uint32_t uiPointNum;  // point pairs; the software path takes 3
    float *pfSrcPoints;   // (x, y) of each keypoint
    float *pfDstPoints;   // (x, y) of each reference point
} ST_COM_PERSP_ALIGN_PARAM;

typedef ST_COM_PERSP_ALIGN_PARAM ST_COM_LPR_ALIGN_PARAM;

QV_ABI32_SIZE(ST_COM_PERSP_ALIGN_PARAM, 24);
QV_ABI_OFFSET(ST_COM_PERSP_ALIGN_PARAM, stRect, 4);
QV_ABI_OFFSET(ST_COM_PERSP_ALIGN_PARAM, uiPointNum, 12);
QV_ABI32_OFFSET(ST_COM_PERSP_ALIGN_PARAM, pfDstPoints, 20);

// Software warp through three absolute keypoints; may adjust them in place.
uint32_t QV_COM_LPRAlign(const ST_COM_LPR_ALIGN_PARAM *param, const ST_DL_IMAGE *src, ST_DL_IMAGE *dst);
// The transform (a, b, c, d, e, f): source (x, y) to (a x + b y + c, d x + e y + f).
uint32_t QV_COM_CalLPRAffineTransform(float tform[6], const ST_COM_LPR_ALIGN_PARAM *param, int32_t srcWidth,
                                      int32_t srcHeight);
uint32_t CheckDetectLandMark(float points[6], int32_t width, int32_t height);
uint32_t SetMatrixA(const float points[6], float A[36], uint32_t count);
// In-place LU decomposition of the n x n matrix without pivoting.
uint32_t DecompLUfp32(float *A, uint32_t n);
void BilinearInterpolation(const float inverse[6], const ST_DL_IMAGE *src, ST_DL_IMAGE *dst);
// Engine warp through any number of keypoints relative to the plate region.
uint32_t QV_COM_VanillAlignOPX(const ST_COM_PERSP_ALIGN_PARAM *param, const ST_DL_IMAGE *src, ST_DL_IMAGE *dst);
