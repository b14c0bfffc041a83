// Per-target video fusion: one handle per recognition context, one call per
// frame; emits one fused result per tracked vehicle.
#pragma once

#include <cstdint>

#include "qv_fuse_types.h"

#define QV_FUSE_ERR_TGT_FULL 0x8000013u // attribute update with a full target list
#define QV_FUSE_TIMEOUT_US 60000000LL   // idle time after which a target is emitted

// The local-province settings the fusion copies on every call. The pointers
// address the caller's LocalChar text (QV_FUSE_LOCAL_CHAR_LEN bytes) and its
// index list (QV_FUSE_LOCAL_INDEX_LEN bytes).
typedef struct {
    const char *LocalChar;
    const uint8_t *aucLocalIndex;
    int32_t iLocalIndexNum;
    float LocalCharTh;
} ST_FUSE_LOCAL_CFG;

// 0, or -1 when memory is missing. After a failure with *ppHandle set, the
// handle holds no channel and is freed by QV_Fuse_Release.
int32_t QV_Fuse_Create(QV_FUSE_HANDLE **ppHandle);
// Runs one frame and copies its results into out; returns their number
// (0..50). A failed copy is logged and gives 0 with an empty output. rec is
// not read.
uint32_t QV_Fuse_Process(QV_FUSE_HANDLE *handle, ST_FUSE_RESULT *out, ST_FUSE_INPUT *in, const void *rec,
                         uint64_t frameTime, int32_t width, int32_t height, const ST_FUSE_LOCAL_CFG *cfg);
void QV_Fuse_Release(QV_FUSE_HANDLE *handle);
// The frame loop; results stay in the handle.
uint32_t QV_CMV_VideoFuseProcess(QV_FUSE_HANDLE *handle, ST_FUSE_INPUT *in, uint64_t frameTime);

// Plate cross-checks between targets.
int32_t QV_CMV_IsRectInSide(ST_IVS_RECT outer, ST_IVS_RECT inner);
void QV_CMV_PlateMatchId(ST_FUSE_INPUT *in, const ST_FUSE_CHANNEL *ch, int32_t height);
void QV_CMV_NoGoodPlate(ST_LPR_RESULT *reading, const ST_IVS_RECT *rect, int32_t height,
                        const ST_FUSE_CHANNEL *ch);

// Vehicle attributes and key snapshots.
void QV_CMV_FUSE_VTR_UpdateTarget(ST_FUSE_CHANNEL *ch, ST_FUSE_INPUT *in, uint64_t now);
// 1 when the reading's plate sits better in the image than the key plate.
int32_t QV_LPR_IsPosBetter(const ST_IVS_RECT *key, const ST_FUSE_INPUT *in, const ST_LPR_RESULT *reading,
                           float storedConf, float currentConf);
int32_t QV_CMV_JudgeDistanceBetweenPlates(const uint8_t a[], const uint8_t b[], int32_t n, int32_t th);
void QV_CLS_Output(const ST_FUSE_TARGET *t, ST_FUSE_RESULT_OBJ *obj);
void QV_VTR_FillVehicleType(ST_FUSE_RESULT_OBJ *obj);

// The clock of the idle timeout, in microseconds: the monotonic clock unless
// a test installs its own (null restores it).
typedef uint64_t (*QV_FUSE_CLOCK_FN)(void);
void QV_Fuse_SetClock(QV_FUSE_CLOCK_FN fn);
