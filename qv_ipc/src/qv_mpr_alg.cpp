// MPR: plate reading over the full frame (channel type 12).
#include "qv_mpr_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

// The detection size follows the source's orientation: a landscape source gets 640 x 384 and any
// other 384 x 640, so both hold the same number of pixels.
uint32_t QV_MPR_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    pstAbility->enableFlag = 0x103;
    if (QV_IPC_IsLandscape(pstParam)) {
        pstAbility->iDetWidth = 640;
        pstAbility->iDetHeight = 384;
    } else {
        pstAbility->iDetWidth = 384;
        pstAbility->iDetHeight = 640;
    }
    pstAbility->uiDetCycle = 3;
    pstAbility->iMotMaxTrackNum = 36;
    pstAbility->DetBufNum = 3;
    pstAbility->Det2MotNum = 3;
    pstAbility->Det2QaNum = 0;
    pstAbility->SpareNum = 0;
    pstAbility->Mot2RecNum = 30;
    pstAbility->uiHeapSize = QV_IPC_MIB(29);
    pstAbility->uiCmbSize = QV_IPC_MIB(105);

    // the whole frame runs in the Det process
    QV_IPC_SetEmptyStage(&pstAbility->stChannelQaFxnlist);
    // Just the process callbacks of these two stages are set; the other members of their lists
    // keep what the caller left there.
    pstAbility->stChannelMotFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    pstAbility->stChannelRecFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    return 0;
}
