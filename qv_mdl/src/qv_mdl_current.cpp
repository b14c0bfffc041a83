// The current global handle lives with the model service, so that every
// module that runs models reaches the service without the framework.
#include "qv_mdl_current.h"

#include <atomic>

#include "qv_ipc_global.h"

namespace {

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
