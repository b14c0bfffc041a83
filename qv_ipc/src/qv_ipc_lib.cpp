// Exported entry points that concern no single channel's life cycle.
#include "iqv_ipc.h"
#include "qv_ipc_ability.h"
#include "qv_ivs_log.h"

namespace
{

const ST_IPC_VERSION g_stIpcVersion = {"VKA ROADWAY MIEN V806", "  ", "VKA_v100_001"};

const uint32_t QV_IPC_LOG_LEVEL_MAX = QV_LOG_DBG;

} // namespace

extern "C" {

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

QV_API uint32_t QV_IPC_GetCapability(int32_t iWidth, int32_t iHeight, int32_t *piOut, uint32_t chType,
                                     uint32_t ModelType)
{
    if (piOut == nullptr) {
        QV_LOGE("QV_IPC_GetCapability err(%p)", static_cast<void *>(piOut));
        return IQV_IPC_ERR_NULL;
    }
    ST_IPC_ABILITY stAbility = {};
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

QV_API uint32_t IQV_IPC_GetDebugInfo(void *pHandle, uint32_t *puiFlag)
{
    if (pHandle == nullptr || puiFlag == nullptr) {
        QV_LOGE("IQV_IPC_GetDebugInfo err(%p,%p)", pHandle, static_cast<void *>(puiFlag));
        return IQV_IPC_ERR_NULL;
    }
    // Hook: the channel's diagnostics statistics (QV_DFX_GetStatic with the
    // channel's diagnostics handle and *puiFlag) go here; their result is not
    // passed on.
    return 0;
}

QV_API uint32_t IQV_IPC_ITSLPDProcess(void *pHandle, ...)
{
    (void)pHandle;
    return 0;
}

} // extern "C"
