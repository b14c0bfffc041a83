/* Test control of the media platform stand-in. Exported by the stand-in only. */
#ifndef PLAT_TEST_H
#define PLAT_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_TEST_API __attribute__((visibility("default")))

/* Clears every injected fault and counter. Live blocks stay live. */
PLAT_TEST_API void PLAT_TEST_Reset(void);

/* The n-th CMB allocation from now (1 = the next one) fails with code. 0 = off. */
PLAT_TEST_API void PLAT_TEST_CmbFailNth(uint32_t n, uint32_t code);
/* Allocations whose name matches the shell pattern fail with code. NULL = off. */
PLAT_TEST_API void PLAT_TEST_CmbFailName(const char *pattern, uint32_t code);

/* Live blocks and bytes whose name matches the pattern (NULL = every block). */
PLAT_TEST_API uint32_t PLAT_TEST_CmbLiveBlocks(const char *pattern);
PLAT_TEST_API uint64_t PLAT_TEST_CmbLiveBytes(const char *pattern);
/* Allocations and frees that succeeded since the last reset. */
PLAT_TEST_API uint32_t PLAT_TEST_CmbAllocCount(void);
PLAT_TEST_API uint32_t PLAT_TEST_CmbFreeCount(void);
/* Cache flushes that succeeded since the last reset. */
PLAT_TEST_API uint32_t PLAT_TEST_CmbFlushCount(void);
/* 1 when the block holding phys was allocated cached, 0 uncached, -1 unknown. */
PLAT_TEST_API int32_t PLAT_TEST_CmbIsCached(uint64_t phys);

/* ---- Scaling unit (RSZ) and image-operator engine (OPX) ----
 * PLAT_TEST_Reset clears these knobs and counters as well. */

typedef enum {
    PLAT_RSZ_BEGIN = 0, /* KE_MPI_RSZ_BeginJob */
    PLAT_RSZ_ADD = 1,   /* KE_MPI_RSZ_AddScaleTask */
    PLAT_RSZ_END = 2,   /* KE_MPI_RSZ_EndJob */
    PLAT_RSZ_STEP_NUM = 3
} PLAT_RSZ_STEP_E;

typedef enum {
    PLAT_RSZ_CNT_BEGUN = 0,     /* jobs opened */
    PLAT_RSZ_CNT_ENDED = 1,     /* jobs run to the end */
    PLAT_RSZ_CNT_CANCELLED = 2, /* jobs cancelled */
    PLAT_RSZ_CNT_ADDED = 3,     /* tasks accepted */
    PLAT_RSZ_CNT_RUN = 4,       /* tasks computed */
    PLAT_RSZ_CNT_OPEN = 5,      /* jobs open now (not cleared by a reset) */
    PLAT_RSZ_CNT_NUM = 6
} PLAT_RSZ_COUNTER_E;

typedef enum {
    PLAT_OPX_DMA = 0,
    PLAT_OPX_ERODE = 1,
    PLAT_OPX_DILATE = 2,
    PLAT_OPX_CSC = 3,
    PLAT_OPX_CCL = 4,
    PLAT_OPX_GMM2 = 5,
    PLAT_OPX_PERSP = 6,
    PLAT_OPX_QUERY = 7,
    PLAT_OPX_OP_NUM = 8
} PLAT_OPX_OP_E;

/* The n-th call of the step from now (1 = the next one) fails with code; 0 = off.
 * A failing KE_MPI_RSZ_AddScaleTask adds nothing; a failing EndJob writes nothing
 * and leaves the job open. */
PLAT_TEST_API void PLAT_TEST_RszFail(PLAT_RSZ_STEP_E enStep, uint32_t u32Nth, uint32_t u32Code);
PLAT_TEST_API uint32_t PLAT_TEST_RszCounter(PLAT_RSZ_COUNTER_E enCounter);

/* The n-th call of the operator from now (1 = the next one) fails with code; 0 = off.
 * A failing submission issues no task handle. */
PLAT_TEST_API void PLAT_TEST_OpxFail(PLAT_OPX_OP_E enOp, uint32_t u32Nth, uint32_t u32Code);
/* The next n queries answer KE_ERR_OPX_BUSY. */
PLAT_TEST_API void PLAT_TEST_OpxBusy(uint32_t u32Count);
/* Calls of the operator (or of the query) since the last reset, whatever their result. */
PLAT_TEST_API uint32_t PLAT_TEST_OpxCalls(PLAT_OPX_OP_E enOp);

#ifdef __cplusplus
}
#endif

#endif
