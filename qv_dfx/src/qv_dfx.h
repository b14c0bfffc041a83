// Diagnostics of one channel: per-module timing, frame-index gaps and the
// report of frames that will never get a result.
#pragma once

#include <cstdint>

#include "qv_ipc_result.h"

#define QV_DFX_ERR_PARAM 0x8050001u     // no frame in process, or a pool size of 0
#define QV_DFX_ERR_NULL 0x8050002u      // a required pointer is null
#define QV_DFX_ERR_NO_ENTRY 0x8050003u  // no free diagnostics entry for a frame
#define QV_DFX_ERR_MALLOC 0x8010000u

// Modules (eModel).
#define QV_DFX_DET 0u
#define QV_DFX_MOT 1u
#define QV_DFX_QA 2u
#define QV_DFX_REC 3u
#define QV_DFX_LPR 4u
#define QV_DFX_VTR 5u
#define QV_DFX_VWD 6u
#define QV_DFX_FUSE 7u
#define QV_DFX_MODEL_NUM 8u

#define QV_DFX_THREAD_PRIORITY 60
#define QV_DFX_PERIOD_US 40000u

typedef struct {
    void *pUserHandle;           // first argument of pOutFun: the channel
    uint32_t maxFrameCnt;        // frame-node pool size, not 0
    uint32_t ChType;             // channel type
    uint32_t uiChnIndex;         // channel index
    QV_IPC_RESULT_FXN pOutFun;   // lost frames: pOutFun(user handle, frame's user argument, 4, empty record)
} ST_DFX_CREATE_PARAM;

QV_ABI32_SIZE(ST_DFX_CREATE_PARAM, 20);

// One frame of the asynchronous part of a pipeline.
typedef struct ST_DFX_FRAME_S {
    uint32_t uiFrameIndex;
    uint8_t *pucImageData;       // the frame's source image
    void *pUserArg;              // the caller's output pointer given with the frame
    struct ST_DFX_FRAME_S *pNext;
    struct ST_DFX_FRAME_S *pPrev;
} ST_DFX_FRAME;

typedef struct QV_DFX_HANDLE_S QV_DFX_HANDLE;

// Sizes of the three frame lists.
typedef struct {
    uint32_t uiInProcess;
    uint32_t uiFree;
    uint32_t uiLost;
} ST_DFX_LIST_COUNT;

uint32_t QV_DFX_Create(QV_DFX_HANDLE **ph, const ST_DFX_CREATE_PARAM *param);
// Stops and joins the thread, prints the statistics and frees the instance;
// frames still on the lost list are dropped without a report.
uint32_t QV_DFX_Destory(QV_DFX_HANDLE *h);

void QV_DFX_ProcEnter(QV_DFX_HANDLE *h, uint32_t eModel);
void QV_DFX_ProcLeave(QV_DFX_HANDLE *h, uint32_t eModel);
void QV_DFX_FrameIndexAnalysis(QV_DFX_HANDLE *h, uint32_t eModel, uint32_t frameIndex);

// Takes a free node for the frame described by info and appends it to the
// in-process list; null when the pool is used up.
ST_DFX_FRAME *QV_DFX_AllocFrame(QV_DFX_HANDLE *h, const ST_DFX_FRAME *info);
// The frame was dropped before anything was delivered for it: no report.
uint32_t QV_DFX_FreeFrame(QV_DFX_HANDLE *h, ST_DFX_FRAME *node);
// The frame's final result was delivered: every earlier frame still in
// process is declared lost.
uint32_t QV_DFX_ReleaseFrame(QV_DFX_HANDLE *h, ST_DFX_FRAME *node);

// Prints the statistics when *pFlag is not 0.
uint32_t QV_DFX_GetStatic(QV_DFX_HANDLE *h, const uint32_t *pFlag);
uint32_t QV_DFX_GetListCount(QV_DFX_HANDLE *h, ST_DFX_LIST_COUNT *count);

// Monotonic clock in microseconds.
int64_t elapsedus(void);
