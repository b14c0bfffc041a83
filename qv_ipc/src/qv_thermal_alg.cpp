// THERMAL: moving targets in thermal video (channel type 19).
#include "qv_thermal_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

namespace
{

// Only sources at least as wide as high are served.
uint32_t QV_THERMAL_GetDetResolution(const ST_IPC_CREATE_PARAM *pstParam, int32_t *piWidth, int32_t *piHeight)
{
    // Square sources pass. On failure the two outputs stay unwritten.
    if (pstParam->iWidth < pstParam->iHeight) {
        QV_LOGE("Input resolution: %d x %d is not suported!", pstParam->iWidth, pstParam->iHeight);
        return IQV_IPC_ERR_IMAGE_SIZE;
    }
    *piWidth = 384;
    *piHeight = 288;
    return 0;
}

} // namespace

uint32_t QV_THERMAL_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    pstAbility->enableFlag = 0x300;
    pstAbility->uiDetCycle = 3;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 3;
    pstAbility->Det2MotNum = 6;
    pstAbility->Det2QaNum = 6;
    pstAbility->SpareNum = 6;
    pstAbility->Mot2RecNum = 30;
    pstAbility->uiHeapSize = QV_IPC_MIB(29);
    pstAbility->uiCmbSize = QV_IPC_MIB(105);

    // The Qa and Rec stages are set empty, while the Mot list is not touched here and keeps what
    // the caller put in.
    QV_IPC_SetEmptyStage(&pstAbility->stChannelQaFxnlist);
    QV_IPC_SetEmptyStage(&pstAbility->stChannelRecFxnlist);

    // The size check comes last, so a rejected source still leaves the other fields filled; the
    // caller must go by the return code before using the ability.
    return QV_THERMAL_GetDetResolution(pstParam, &pstAbility->iDetWidth, &pstAbility->iDetHeight);
}
