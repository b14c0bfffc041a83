/*
 * Supplies do-nothing stage functions that an ability's tables can hold in place of real ones, so
 * the slots stay callable. Creates report 0, process returns null at once, and no argument is ever
 * dereferenced, null pointers included.
 */
#include "qv_ipc_stage.h"

extern "C" {

uint32_t QV_IPC_EmptyCreate(QV_IPC_HANDLE *pHandle, const char *pcModePath)
{
    (void)pHandle;
    (void)pcModePath;
    return 0;
}

void *QV_IPC_EmptyProcess(QV_IPC_HANDLE *pHandle)
{
    (void)pHandle;
    return nullptr;
}

void QV_IPC_EmptyDelete(QV_IPC_HANDLE *pHandle)
{
    (void)pHandle;
}

uint32_t QV_IPC_EmptyMotCreate(QV_IPC_HANDLE *pHandle, const ST_MOT_THRESHOLD *pstThresh,
                               const char *pcModePath)
{
    (void)pHandle;
    (void)pstThresh;
    (void)pcModePath;
    return 0;
}

uint32_t QV_IPC_EmptyGetThresh(ST_MOT_THRESHOLD *pstThresh)
{
    (void)pstThresh;
    return 0;
}

uint32_t QV_IPC_EmptyDfx(QV_IPC_HANDLE *pHandle)
{
    (void)pHandle;
    return 0;
}

} // extern "C"
