// BEH: behaviour targets with background comparison (channel type 11).
#include "qv_beh_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

uint32_t QV_BEH_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    if (pstAbility == nullptr) {
        QV_LOGE("ability is null");
        return IQV_IPC_ERR_NULL;
    }
    if (pstParam == nullptr) {
        QV_LOGE("param is null");
        return IQV_IPC_ERR_NULL;
    }
    pstAbility->enableFlag = 0x300;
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
    pstAbility->stChannelQaFxnlist.pfnCreate = QV_IPC_EmptyCreate;
    pstAbility->stChannelQaFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    pstAbility->stChannelQaFxnlist.pfnDelete = QV_IPC_EmptyDelete;
    pstAbility->stChannelRecFxnlist.pfnCreate = QV_IPC_EmptyCreate;
    pstAbility->stChannelRecFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    pstAbility->stChannelRecFxnlist.pfnDelete = QV_IPC_EmptyDelete;
    return 0;
}
