// BEH: behaviour targets with background comparison (channel type 11).
#include "qv_beh_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

// Fills the caller's ability record for BEH with fixed limits, ring lengths and memory sizes; only
// the detector size depends on the creation parameters, through the picture's orientation.
uint32_t QV_BEH_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    pstAbility->enableFlag = 0x300;
    // The sides swap, so both cases cover 1088 x 640 = 696320 pixels and the fixed memory sizes
    // below need no orientation case.
    if (QV_IPC_IsLandscape(pstParam)) {
        pstAbility->iDetWidth = 1088;
        pstAbility->iDetHeight = 640;
    } else {
        pstAbility->iDetWidth = 640;
        pstAbility->iDetHeight = 1088;
    }
    pstAbility->uiDetCycle = 3;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 3;
    pstAbility->Det2MotNum = 6;
    pstAbility->Det2QaNum = 6;
    pstAbility->SpareNum = 6;
    pstAbility->Mot2RecNum = 30;
    pstAbility->uiHeapSize = QV_IPC_MIB(29);
    pstAbility->uiCmbSize = QV_IPC_MIB(50);

    // no Qa and no Rec stage
    QV_IPC_SetEmptyStage(&pstAbility->stChannelQaFxnlist);
    QV_IPC_SetEmptyStage(&pstAbility->stChannelRecFxnlist);
    return 0;
}
