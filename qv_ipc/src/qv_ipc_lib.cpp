// Exported entry points that concern no single channel's life cycle.
#include "iqv_ipc.h"
#include "qv_ipc_ability.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_global.h"
#include "qv_ipc_init_xml.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

#include <cstring>

namespace
{

// Single source of the version: IQV_IPC_LogInit logs its three strings and IQV_IPC_GetVersion
// copies the whole struct to the caller.
const ST_IPC_VERSION g_stIpcVersion = {"VKA ROADWAY MIEN V806", "  ", "VKA_v100_001"};

const uint32_t QV_IPC_LOG_LEVEL_MAX = QV_LOG_DBG;

} // namespace

extern "C" {

// Both checks come before the log function is set, so a refused call leaves the logging as it was.
// The version lines follow the setting because they are meant for the new function.
QV_API uint32_t IQV_IPC_LogInit(uint32_t uiLevel, QV_IVS_LOG_FXN pfnLog)
{
    if (pfnLog == nullptr)
        return IQV_IPC_ERR_NULL_OUT;
    if (uiLevel > QV_IPC_LOG_LEVEL_MAX)
        return IQV_IPC_ERR_VALUE;
    qv_ivs_log_set(pfnLog, uiLevel);
    QV_LOGI("%s", g_stIpcVersion.acVersion);
    QV_LOGI("%s", g_stIpcVersion.acSpace);
    QV_LOGI("%s", g_stIpcVersion.acEdition);
    return 0;
}

QV_API uint32_t IQV_IPC_GetVersion(ST_IPC_VERSION *pstVersion)
{
    if (pstVersion == nullptr)
        return IQV_IPC_ERR_NULL_OUT;
    *pstVersion = g_stIpcVersion;
    return 0;
}

// piOut needs room for two values, the detection width and then the height. They are written only
// on success, so after an error the caller's array is unchanged.
QV_API uint32_t QV_IPC_GetCapability(int32_t iWidth, int32_t iHeight, int32_t *piOut, uint32_t chType,
                                     uint32_t ModelType)
{
    if (piOut == nullptr) {
        QV_LOGE("QV_IPC_GetCapability err(%p)", static_cast<void *>(piOut));
        return IQV_IPC_ERR_NULL;
    }
    ST_IPC_ABILITY stAbility = {};
    // Zeroing matters because just four fields are filled below; whatever else the ability query
    // reads is then 0.
    ST_IPC_CREATE_PARAM stParam = {};
    stParam.iWidth = iWidth;
    stParam.iHeight = iHeight;
    stParam.enChannelType = chType;
    stParam.ModelType = ModelType;
    uint32_t ret = QV_IPC_GetAbility(&stAbility, &stParam);
    if (ret == 0) {
        piOut[0] = stAbility.iDetWidth;
        piOut[1] = stAbility.iDetHeight;
    }
    return ret;
}

// Builds the handle step by step and hands it out only at the very end, so a failed call leaves
// *ppGlobalHandle untouched. Each error path frees the handle itself. The caller's text is altered
// by the reader and has to be writable.
QV_API uint32_t IQV_IPC_Init(void **ppGlobalHandle, char *pcXmlContent)
{
    if (pcXmlContent == nullptr) {
        QV_LOGE("IQV_IPC_Init pcXmlContent is NULL.");
        return IQV_IPC_ERR_NULL;
    }
    if (ppGlobalHandle == nullptr) {
        QV_LOGE("IQV_IPC_Init ppGlobalHandle is NULL.");
        return IQV_IPC_ERR_NULL;
    }
    QV_IPC_GLOBAL_HANDLE *pstHandle = static_cast<QV_IPC_GLOBAL_HANDLE *>(
        qv_ivs_mem_alloc_default(sizeof(QV_IPC_GLOBAL_HANDLE), __func__, __LINE__));
    if (pstHandle == nullptr) {
        QV_LOGE("malloc err in IQV_IPC_Init");
        return IQV_IPC_ERR_MALLOC;
    }
    // The memory comes from a plain allocation without constructors. Zero bytes give each slot the
    // value 0, which IQV_IPC_Destroy takes as free.
    memset(static_cast<void *>(pstHandle), 0, sizeof *pstHandle);

    uint32_t ret = qv_iss_init_xml_read(pcXmlContent, &pstHandle->stInitParam);
    if (ret != 0) {
        QV_LOGE("qv_iss_init_xml_read failed. ret=%d", ret);
        qv_ivs_mem_free_default(pstHandle, __func__, __LINE__);
        return ret;
    }
    ret = qv_iss_xml_parameter_validation(&pstHandle->stInitParam);
    if (ret != 0) {
        QV_LOGE("qv_iss_xml_parameter_validation failed. ret=%d", ret);
        qv_ivs_mem_free_default(pstHandle, __func__, __LINE__);
        return ret;
    }

    // One worker on cores 0 and 1, a queue of 72, no model sharing.
    ST_MDL_INIT_PARAM stMdlParam = {1, {1, 1, 0, 0}, 72, 0};
    // This is the last step that can return an error, so no error path has to destroy a model
    // handle.
    ret = QV_MDL_Init(&pstHandle->pMdlHandle, &stMdlParam);
    if (ret != 0) {
        QV_LOGE("QV_MDL_Init error");
        QV_LOGE("QV_IPC_CreateMdl failed. ret=%d", ret);
        qv_ivs_mem_free_default(pstHandle, __func__, __LINE__);
        return ret;
    }

    pthread_mutexattr_t stAttr;
    pthread_mutexattr_init(&stAttr);
    // A recursive lock lets a thread that already holds the slot lock take it again without
    // blocking on itself. The attribute object is needed only until the mutex is initialised.
    pthread_mutexattr_settype(&stAttr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&pstHandle->stSlotLock, &stAttr);
    pthread_mutexattr_destroy(&stAttr);

    *ppGlobalHandle = pstHandle;
    // The handle becomes the current one after its lock and model are ready. A second call
    // replaces the current handle, and the earlier one still belongs to its caller.
    QV_IPC_SetGlobalHandle(pstHandle);
    return 0;
}

QV_API uint32_t IQV_IPC_Destroy(void **ppGlobalHandle)
{
    if (ppGlobalHandle == nullptr) {
        QV_LOGE("IQV_IPC_Destroy ppGlobalHandle is NULL.");
        return IQV_IPC_ERR_NULL;
    }
    QV_IPC_GLOBAL_HANDLE *pstHandle = static_cast<QV_IPC_GLOBAL_HANDLE *>(*ppGlobalHandle);
    if (pstHandle == nullptr) {
        QV_LOGE("IQV_IPC_Destroy *ppGlobalHandle is NULL.");
        return IQV_IPC_ERR_NULL;
    }
    // The slots are checked before anything is torn down, so a busy result leaves the handle
    // usable and the call can be repeated later. The acquire load makes visible what another
    // thread wrote before a release store of the 0.
    for (int i = 0; i < QV_IPC_MAX_CHANNEL; ++i) {
        if (pstHandle->auiSlot[i].load(std::memory_order_acquire) != 0)
            return IQV_IPC_ERR_BUSY;
    }
    (void)QV_MDL_Destory(pstHandle->pMdlHandle);
    pstHandle->pMdlHandle = nullptr;
    pthread_mutex_destroy(&pstHandle->stSlotLock);
    // Only the handle being destroyed stops being the current one.
    if (QV_IPC_GetGlobalHandle() == pstHandle)
        QV_IPC_SetGlobalHandle(nullptr);
    // The memory goes last because the slot lock and the model pointer live inside it.
    qv_ivs_mem_free_default(pstHandle, __func__, __LINE__);
    *ppGlobalHandle = nullptr;
    return 0;
}

// pHandle is a channel handle here, not the global one that IQV_IPC_Init gives out.
QV_API uint32_t IQV_IPC_GetDebugInfo(void *pHandle, uint32_t *puiFlag)
{
    if (pHandle == nullptr || puiFlag == nullptr) {
        QV_LOGE("IQV_IPC_GetDebugInfo err(%p,%p)", pHandle, static_cast<void *>(puiFlag));
        return IQV_IPC_ERR_NULL;
    }
    // The statistics are written to the log; their result is not passed on.
    (void)QV_DFX_GetStatic(static_cast<QV_IPC_HANDLE *>(pHandle)->pDfxHandle, puiFlag);
    return 0;
}

QV_API uint32_t IQV_IPC_ITSLPDProcess(void *pHandle, ...)
{
    (void)pHandle;
    return 0;
}

} // extern "C"
