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

/* ---- Neural engine (ZAPU) ----
 * Knobs are per model; a model is named by its key, the CRC-32 of the whole model
 * file (PLAT_TEST_ZapuModelKey), so they can be set before the model is loaded and
 * a file loaded twice is one model. PLAT_TEST_Reset does not touch them. */

/* One blob of a pass as the engine sees it: the blob record's fields and its data. */
typedef struct {
    uint32_t u32Type;
    uint32_t u32Num;
    uint32_t u32Stride;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32Chn;
    const char *pszName;   /* the node's name */
    uint8_t *pu8Data;      /* image 0; image n follows the blob layout of ke_mpi_zapu.h */
    uint64_t u64Bytes;     /* bytes of all num images */
} PLAT_ZAPU_VIEW_S;

typedef struct {
    uint32_t u32Key;       /* model key */
    uint32_t u32ModelId;   /* id of the load */
    uint32_t u32SegIdx;
    uint32_t u32NetType;
    uint32_t u32Num;       /* images of the pass */
    uint32_t u32SrcNum;
    uint32_t u32DstNum;
    const PLAT_ZAPU_VIEW_S *pstSrc;
    PLAT_ZAPU_VIEW_S *pstDst;
} PLAT_ZAPU_PASS_S;

/* Sees every pass of a model before its outputs are written. */
typedef void (*PLAT_ZAPU_OBSERVER_FN)(void *pUser, const PLAT_ZAPU_PASS_S *pstPass);
/* CALLBACK generator: writes destination u32DstIdx of the pass; a non-zero result
 * fails the pass with that code. */
typedef uint32_t (*PLAT_ZAPU_KERNEL_FN)(void *pUser, const PLAT_ZAPU_PASS_S *pstPass,
                                        uint32_t u32DstIdx);

PLAT_TEST_API uint32_t PLAT_TEST_ZapuModelKey(const void *pData, uint32_t u32Size);
/* Clears every knob, counter, observer and kernel; loaded models stay loaded. */
PLAT_TEST_API void PLAT_TEST_ZapuReset(void);
/* Load, task-buffer query or forward of the model fail with code (0 = off). */
PLAT_TEST_API void PLAT_TEST_ZapuFailLoad(uint32_t u32Key, uint32_t u32Code);
PLAT_TEST_API void PLAT_TEST_ZapuFailTskBuf(uint32_t u32Key, uint32_t u32Code);
PLAT_TEST_API void PLAT_TEST_ZapuFailForward(uint32_t u32Key, uint32_t u32Code);
/* The next n queries of the model's tasks answer KE_ERR_ZAPU_BUSY. */
PLAT_TEST_API void PLAT_TEST_ZapuBusy(uint32_t u32Key, uint32_t u32Count);
/* Each pass of the model takes this long (in microseconds) on the engine. */
PLAT_TEST_API void PLAT_TEST_ZapuDelay(uint32_t u32Key, uint32_t u32Us);
/* Gate on: each pass of the model waits (holding the engine) until released.
 * Off lets every held and later pass through. Setting it on restarts the count of
 * passes that reached it. */
PLAT_TEST_API void PLAT_TEST_ZapuGate(uint32_t u32Key, uint32_t bOn);
/* Lets n more passes through the gate. */
PLAT_TEST_API void PLAT_TEST_ZapuRelease(uint32_t u32Key, uint32_t u32Count);
/* Waits until n passes have reached the gate since it was set on: 0, or -1 after
 * the time-out. */
PLAT_TEST_API int32_t PLAT_TEST_ZapuWaitGate(uint32_t u32Key, uint32_t u32Count, uint32_t u32TimeoutMs);
/* Observer of the model's passes (NULL = off). */
PLAT_TEST_API void PLAT_TEST_ZapuObserve(uint32_t u32Key, PLAT_ZAPU_OBSERVER_FN pfn, void *pUser);
/* Registers a kernel for CALLBACK generators (name up to 31 characters; NULL
 * function removes it): 0, or -1 for a bad name. */
PLAT_TEST_API int32_t PLAT_TEST_ZapuRegisterKernel(const char *pszName, PLAT_ZAPU_KERNEL_FN pfn, void *pUser);
/* Successful loads and unloads, and passes run, of the model since the last reset. */
PLAT_TEST_API uint32_t PLAT_TEST_ZapuLoadCount(uint32_t u32Key);
PLAT_TEST_API uint32_t PLAT_TEST_ZapuUnloadCount(uint32_t u32Key);
PLAT_TEST_API uint32_t PLAT_TEST_ZapuPassCount(uint32_t u32Key);
/* Models loaded now, of every key. */
PLAT_TEST_API uint32_t PLAT_TEST_ZapuLiveModels(void);
/* Thread CPU time (ns) the passes of every model spent writing their outputs
 * since the last PLAT_TEST_ZapuReset. */
PLAT_TEST_API uint64_t PLAT_TEST_ZapuCpuNs(void);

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
/* Thread CPU time (ns) spent computing the tasks run since the last reset. */
PLAT_TEST_API uint64_t PLAT_TEST_RszCpuNs(void);

/* The n-th call of the operator from now (1 = the next one) fails with code; 0 = off.
 * A failing submission issues no task handle. */
PLAT_TEST_API void PLAT_TEST_OpxFail(PLAT_OPX_OP_E enOp, uint32_t u32Nth, uint32_t u32Code);
/* The next n queries answer KE_ERR_OPX_BUSY. */
PLAT_TEST_API void PLAT_TEST_OpxBusy(uint32_t u32Count);
/* Calls of the operator (or of the query) since the last reset, whatever their result. */
PLAT_TEST_API uint32_t PLAT_TEST_OpxCalls(PLAT_OPX_OP_E enOp);
/* Thread CPU time (ns) the operator's accepted calls spent computing since the
 * last reset (0 for the operators not run and the query). */
PLAT_TEST_API uint64_t PLAT_TEST_OpxCpuNs(PLAT_OPX_OP_E enOp);

#ifdef __cplusplus
}
#endif

#endif
