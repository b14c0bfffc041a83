// ALL: every target kind in video (channel type 0).
#include "qv_all_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

uint32_t QV_ALL_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    // plate reading, vehicle type, tracking and video fusion
    pstAbility->enableFlag = 0x703;
    pstAbility->iDetWidth = 960;
    pstAbility->iDetHeight = 512;
    pstAbility->uiDetCycle = 3;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 2;
    pstAbility->Det2MotNum = 10;
    pstAbility->Det2QaNum = 10;
    pstAbility->SpareNum = 15;
    pstAbility->Mot2RecNum = 30;
    pstAbility->uiHeapSize = QV_IPC_MIB(30);
    pstAbility->uiCmbSize = QV_IPC_MIB(119);
    return 0;
}

uint32_t QV_ALL_DetChangeAlgParam(QV_IPC_HANDLE *pstChn)
{
    (void)pstChn;
    return 0;
}
