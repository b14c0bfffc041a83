/*
 * Checks run_mode afresh on each call; a missing handle reads like any other mode.
 */
#include "qv_ipc_global.h"

uint32_t QV_IPC_IsTraditionalMode(void)
{
    QV_IPC_GLOBAL_HANDLE *pstHandle = QV_IPC_GetGlobalHandle();
    if (pstHandle == nullptr)
        return 0;
    return pstHandle->stInitParam.run_mode == 1 ? 1 : 0;
}
