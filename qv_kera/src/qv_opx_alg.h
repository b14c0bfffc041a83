// Scaling on the RSZ unit and image operators on the OPX engine.
#pragma once

#include <cstdint>

#include "ke_mpi_opx.h"
#include "ke_mpi_rsz.h"
#include "qv_ivs_type.h"

#if __has_include("qv_ivs_geom.h")
#include "qv_ivs_geom.h"
#else
// Pixel rectangle: left, top, width, height (the library's geometry record).
typedef struct {
    int16_t x;
    int16_t y;
    int16_t w;
    int16_t h;
} ST_IVS_RECT;
#endif

// Pairs of one scaling call; the ROI calls take fewer.
#define QV_RSZ_MAX_TASK 64

#define QV_OPX_BUSY 0xA01D8041u
#define QV_OPX_QUERY_TIMES 12u
#define QV_OPX_QUERY_PAUSE_US 100u

// Morphology masks of QV_OPX_GetMorp.
#define QV_OPX_MORP_CROSS 0u
#define QV_OPX_MORP_DIAMOND 1u
#define QV_OPX_MORP_DISC 2u

// Scaling. A ROI width or height of 0 stands for the image's. Images are YUV420SP
// in media memory; a pair that fails the image checks is skipped.
uint32_t QV_RSZ_Resize(const ST_DL_IMAGE *src, const ST_DL_IMAGE *dst, int32_t num);
uint32_t QV_RSZ_RoiResize(const ST_DL_IMAGE *src, const ST_IVS_RECT *srcRoi, const ST_DL_IMAGE *dst, int32_t num);
uint32_t QV_RSZ_Roi2RoiResize(const ST_DL_IMAGE *src, const ST_IVS_RECT *srcRoi, const ST_DL_IMAGE *dst,
                              const ST_IVS_RECT *dstRoi, int32_t num);
// Inner steps, open for tests.
uint32_t QV_RSZ_CheckRoiParam(const ST_DL_IMAGE *src, const ST_IVS_RECT *srcRoi, const ST_DL_IMAGE *dst,
                              const ST_IVS_RECT *dstRoi, int32_t num);
// Builds the tasks of the pairs that pass the image checks into tasks[]; *taskNum
// gets their number.
uint32_t QV_RSZ_SetScaleTask(const ST_DL_IMAGE *src, const ST_IVS_RECT *srcRoi, const ST_DL_IMAGE *dst,
                             const ST_IVS_RECT *dstRoi, int32_t num, KE_RSZ_TASK_S *tasks, int32_t *taskNum);
uint32_t QV_RSZ_Scale(const KE_RSZ_TASK_S *tasks, int32_t taskNum);

// Operators. Each but GMM2 waits for its task.
uint32_t QV_OPX_Query(KE_OPX_HANDLE handle, uint32_t *finish, uint32_t block);
uint32_t QV_OPX_Dma(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst);
// One byte-plane copy of a YUV420SP frame (height x 3 / 2 rows) into dst's
// addresses, each side with its own stride.
uint32_t QV_OPX_DmaYuv(const ST_DL_IMAGE *src, const ST_DL_IMAGE *dst);
uint32_t QV_OPX_GetMorp(uint32_t kind, OPX_MORPH_CTRL_S *ctrl);
uint32_t QV_OPX_Erode(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst, uint32_t kind);
uint32_t QV_OPX_Dilate(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst, uint32_t kind);
// Starts the background-model step without waiting; wait with QV_OPX_Query(*handle).
uint32_t QV_OPX_GMM2(KE_OPX_HANDLE *handle, const OPX_IMAGE_S *src, const OPX_IMAGE_S *factor,
                     const OPX_IMAGE_S *fg, const OPX_IMAGE_S *bg, const OPX_IMAGE_S *matchInfo,
                     const OPX_MEM_INFO_S *model, const OPX_GMM2_CTRL_S *ctrl);
uint32_t QV_OPX_CCL(const OPX_IMAGE_S *src, const OPX_MEM_INFO_S *blob, const OPX_CCL_CTRL_S *ctrl);
// Colour conversion: mode flag 1 converts with mode 10, otherwise with mode 2.
uint32_t QV_OPX_Csc(const OPX_IMAGE_S *src, const OPX_IMAGE_S *dst, uint32_t modeFlag);
