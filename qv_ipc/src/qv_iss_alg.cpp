// ISS: person, vehicle and non-motor snapshots in video (channel types 1 and 9).
#include "qv_iss_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

namespace
{

const uint32_t ISS_CHN_NO_REC = 9; // the channel type without a recognition stage

const uint32_t ISS_ENABLE_BASE = 0xF07;
const uint32_t ISS_ENABLE_VWD_MFR = 0x8;
const uint32_t ISS_ENABLE_VWD_FACE = 0x10;

} // namespace

uint32_t QV_ISS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    uint32_t enableFlag = ISS_ENABLE_BASE;
    if (pstParam->bVwdMfrFlag == 1)
        enableFlag |= ISS_ENABLE_VWD_MFR;
    if (pstParam->bVwdFaceFlag == 1)
        enableFlag |= ISS_ENABLE_VWD_FACE;
    pstAbility->enableFlag = enableFlag;
    if (QV_IPC_IsLandscape(pstParam)) {
        pstAbility->iDetWidth = 960;
        pstAbility->iDetHeight = 512;
    } else {
        pstAbility->iDetWidth = 512;
        pstAbility->iDetHeight = 960;
    }
    pstAbility->uiDetCycle = 3;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 3;
    pstAbility->Det2MotNum = 6;
    pstAbility->Det2QaNum = 6;
    pstAbility->SpareNum = 6;
    pstAbility->Mot2RecNum = 10;
    pstAbility->uiHeapSize = QV_IPC_MIB(29);
    pstAbility->uiCmbSize = QV_IPC_MIB(105);

    pstAbility->stChannelQaFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    if (pstParam->enChannelType == ISS_CHN_NO_REC) {
        pstAbility->stChannelRecFxnlist.pfnCreate = QV_IPC_EmptyCreate;
        pstAbility->stChannelRecFxnlist.pfnProcess = nullptr;
        pstAbility->stChannelRecFxnlist.pfnDelete = QV_IPC_EmptyDelete;
    }
    return 0;
}
