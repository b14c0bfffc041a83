// HS: head-shoulder detection and tracking (channel type 17).
#include "qv_hs_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

namespace
{

const uint32_t HS_MODEL_SMALL = 6; // the model variant with the smaller input

} // namespace

uint32_t QV_HS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    pstAbility->enableFlag = 0x300;
    bool landscape = QV_IPC_IsLandscape(pstParam);
    if (pstParam->ModelType == HS_MODEL_SMALL) {
        pstAbility->iDetWidth = landscape ? 960 : 512;
        pstAbility->iDetHeight = landscape ? 512 : 960;
    } else {
        pstAbility->iDetWidth = landscape ? 1280 : 704;
        pstAbility->iDetHeight = landscape ? 704 : 1280;
    }
    pstAbility->uiDetCycle = 3;
    pstAbility->iMotMaxTrackNum = 50;
    pstAbility->DetBufNum = 1;
    // no ring is built; the Det2Qa and spare words stay as they are
    pstAbility->Det2MotNum = 0;
    pstAbility->Mot2RecNum = 0;
    pstAbility->uiHeapSize = QV_IPC_MIB(5);
    pstAbility->uiCmbSize = QV_IPC_MIB(40);

    // everything runs in the caller's thread
    QV_IPC_SetEmptyStage(&pstAbility->stChannelQaFxnlist);
    pstAbility->stChannelMotFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    QV_IPC_SetEmptyStage(&pstAbility->stChannelRecFxnlist);
    return 0;
}
