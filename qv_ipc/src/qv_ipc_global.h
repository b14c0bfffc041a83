// The global handle and what stage code reads through it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "qv_ipc_init.h"
#include "qv_mdl.h"
#include "qv_mdl_current.h"

#define QV_IPC_MAX_CHANNEL 8
// A slot word of a create in progress.
#define QV_IPC_SLOT_RESERVED (~static_cast<uintptr_t>(0))

// Its layout is shared with the model-service library, which reads the
// model service out of a handle the caller passes to its adapter.
typedef struct QV_IPC_GLOBAL_HANDLE_S {
    // 0 free, QV_IPC_SLOT_RESERVED, or the channel holding the slot.
    std::atomic<uintptr_t> auiSlot[QV_IPC_MAX_CHANNEL];
    ST_INIT_XML_PARAM stInitParam;
    QV_MDL_HANDLE pMdlHandle;
    pthread_mutex_t stSlotLock; // recursive
} QV_IPC_GLOBAL_HANDLE;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(QV_IPC_GLOBAL_HANDLE) == 208, "QV_IPC_GLOBAL_HANDLE size");
static_assert(offsetof(QV_IPC_GLOBAL_HANDLE, stInitParam) == 32, "stInitParam offset");
static_assert(offsetof(QV_IPC_GLOBAL_HANDLE, stInitParam.run_mode) == 40, "run_mode offset");
static_assert(offsetof(QV_IPC_GLOBAL_HANDLE, pMdlHandle) == 180, "pMdlHandle offset");
static_assert(offsetof(QV_IPC_GLOBAL_HANDLE, stSlotLock) == 184, "stSlotLock offset");
#endif

// The current global handle, or null.
QV_IPC_GLOBAL_HANDLE *QV_IPC_GetGlobalHandle(void);
// Makes pstHandle (or null) the current global handle.
void QV_IPC_SetGlobalHandle(QV_IPC_GLOBAL_HANDLE *pstHandle);

// 1 when a current global handle exists and its run_mode is 1, else 0.
uint32_t QV_IPC_IsTraditionalMode(void);
