/* Scaling unit (RSZ) of the media platform stand-in: jobs of scale tasks. */
#ifndef KE_MPI_RSZ_H
#define KE_MPI_RSZ_H

#include <stdint.h>

#include "ke_mpi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* RSZ codes */
#define KE_ERR_RSZ_INVALID_JOB 0xA00F8001u   /* job handle unknown, ended or cancelled */
#define KE_ERR_RSZ_NULL_PTR 0xA00F8002u      /* null pointer */
#define KE_ERR_RSZ_ILLEGAL_PARAM 0xA00F8003u /* size, stride, field or coefficient mode */
#define KE_ERR_RSZ_NOT_SUPPORT 0xA00F8004u   /* pixel format other than YUV420SP */
#define KE_ERR_RSZ_JOB_FULL 0xA00F8005u      /* the job already holds KE_RSZ_MAX_TASKS tasks */
#define KE_ERR_RSZ_NO_JOB 0xA00F8006u        /* no free job slot */
#define KE_ERR_RSZ_ADDR_ZERO 0xA00F8010u     /* physical address 0 */
#define KE_ERR_RSZ_ADDR_UNKNOWN 0xA00F8011u  /* physical address in no media block */
#define KE_ERR_RSZ_ADDR_RANGE 0xA00F8012u    /* plane rectangle runs past its block */

#define KE_RSZ_MAX_TASKS 64u
#define KE_RSZ_MAX_JOBS 128u
#define KE_RSZ_MAX_SIZE 16384u

#define KE_VIDEO_FIELD_FRAME 4u
#define KE_PIXEL_FORMAT_YUV420SP 26u
#define KE_RSZ_COEF_NORMAL 0u

typedef int32_t KE_RSZ_JOB;

/* One frame of a scale task: plane 0 luma, plane 1 interleaved chroma (plane 2
 * repeats plane 1). Strides in bytes. Only the physical addresses are read. */
typedef struct {
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Field;
    uint32_t u32PixelFormat;
    uint32_t au32Stride[3];
    uint32_t u32Reserved;
    uint64_t au64PhyAddr[3];
    uint64_t au64VirAddr[3];
    uint32_t u32PoolId;
    uint32_t u32PoolValid;
} KE_RSZ_FRAME_S;

typedef struct {
    KE_RSZ_FRAME_S stInFrame;
    KE_RSZ_FRAME_S stOutFrame;
} KE_RSZ_TASK_S;

/* Opens a job. */
KE_API int32_t KE_MPI_RSZ_BeginJob(KE_RSZ_JOB *phJob);
/* Adds one scale task (checked at once) to an open job. */
KE_API int32_t KE_MPI_RSZ_AddScaleTask(KE_RSZ_JOB hJob, const KE_RSZ_TASK_S *pstTask, uint32_t enCoefMode);
/* Runs the job's tasks in order and closes it. A failure writes nothing and
 * leaves the job open for KE_MPI_RSZ_CancelJob. */
KE_API int32_t KE_MPI_RSZ_EndJob(KE_RSZ_JOB hJob);
/* Drops an open job and its tasks. */
KE_API int32_t KE_MPI_RSZ_CancelJob(KE_RSZ_JOB hJob);

#ifdef __cplusplus
}
#endif

#endif
