#include "qv_ipc_global.h"

#include <atomic>

namespace
{

// Set by init, cleared by destroy; stage threads read it.
std::atomic<QV_IPC_GLOBAL_HANDLE *> pst_glb_ipc_handle{nullptr};

} // namespace

QV_IPC_GLOBAL_HANDLE *QV_IPC_GetGlobalHandle(void)
{
    return pst_glb_ipc_handle.load(std::memory_order_relaxed);
}

void QV_IPC_SetGlobalHandle(QV_IPC_GLOBAL_HANDLE *pstHandle)
{
    pst_glb_ipc_handle.store(pstHandle, std::memory_order_relaxed);
}

QV_MDL_HANDLE QV_Get_MdlHandle(void)
{
    QV_IPC_GLOBAL_HANDLE *pstHandle = QV_IPC_GetGlobalHandle();
    if (pstHandle == nullptr)
        return nullptr;
    return pstHandle->pMdlHandle;
}

uint32_t QV_IPC_IsTraditionalMode(void)
{
    QV_IPC_GLOBAL_HANDLE *pstHandle = QV_IPC_GetGlobalHandle();
    if (pstHandle == nullptr)
        return 0;
    return pstHandle->stInitParam.run_mode == 1 ? 1 : 0;
}
