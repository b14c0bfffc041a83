// The current global handle and what stage code reads through it.
#pragma once

#include <cstdint>

#include "qv_mdl.h"

// The global handle; its record is defined with the library's init.
typedef struct QV_IPC_GLOBAL_HANDLE_S QV_IPC_GLOBAL_HANDLE;

// The current global handle, or null.
QV_IPC_GLOBAL_HANDLE *QV_IPC_GetGlobalHandle(void);
// Makes pstHandle (or null) the current global handle.
void QV_IPC_SetGlobalHandle(QV_IPC_GLOBAL_HANDLE *pstHandle);

// The model service of the current global handle; null without one.
QV_MDL_HANDLE QV_Get_MdlHandle(void);
// 1 when a current global handle exists and its run_mode is 1, else 0.
uint32_t QV_IPC_IsTraditionalMode(void);
