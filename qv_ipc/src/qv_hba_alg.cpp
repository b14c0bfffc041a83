// HBA: human behaviour alarms (channel type 18).
#include "qv_hba_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

// Sets the fields below and leaves the rest of the record as it came in.
uint32_t QV_HBA_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    pstAbility->enableFlag = 0x300;
    // The longer side follows the image: 640x352 for landscape, 352x640 otherwise. The buffer
    // counts and memory sizes that follow are the same for both.
    if (QV_IPC_IsLandscape(pstParam)) {
        pstAbility->iDetWidth = 640;
        pstAbility->iDetHeight = 352;
    } else {
        pstAbility->iDetWidth = 352;
        pstAbility->iDetHeight = 640;
    }
    pstAbility->uiDetCycle = 2;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 10;
    pstAbility->Det2MotNum = 15;
    pstAbility->Det2QaNum = 6;
    pstAbility->SpareNum = 6;
    pstAbility->Mot2RecNum = 30;
    pstAbility->uiHeapSize = QV_IPC_MIB(29);
    pstAbility->uiCmbSize = QV_IPC_MIB(105);

    // no Qa thread
    QV_IPC_SetEmptyStage(&pstAbility->stChannelQaFxnlist);
    return 0;
}
