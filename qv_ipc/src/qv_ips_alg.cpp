// IPS: face and person capture with quality assessment (channel types 2, 3, 4, 10, 16).
#include "qv_ips_alg.h"

#include "qv_ipc_global.h"
#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

namespace
{

const uint32_t IPS_CHN_PICTURE = 3; // still pictures
const uint32_t IPS_CHN_LIGHT = 10;  // shorter rings, fewer tracks
const uint32_t IPS_CHN_CROWD = 16;
const uint32_t IPS_MODEL_LIGHT = 6;

int32_t QV_IPS_DefaultTrackNum(uint32_t chType, uint32_t modelType, bool traditional)
{
    if (traditional)
        return 30;
    if (chType == IPS_CHN_LIGHT)
        return modelType == IPS_MODEL_LIGHT ? 12 : 8;
    if (chType == IPS_CHN_CROWD)
        return 30;
    return 36;
}

} // namespace

uint32_t QV_IPS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    const uint32_t chType = pstParam->enChannelType;
    const bool traditional = QV_IPC_IsTraditionalMode() == 1;
    const bool picture = chType == IPS_CHN_PICTURE;

    pstAbility->enableFlag = 0x703;
    pstAbility->DetBufNum = 3;
    pstAbility->Det2MotNum = 6;
    if (chType == IPS_CHN_LIGHT) {
        pstAbility->Det2QaNum = 4;
        pstAbility->SpareNum = 4;
        pstAbility->Mot2RecNum = 4;
    } else {
        pstAbility->Det2QaNum = 10;
        pstAbility->SpareNum = 15;
        pstAbility->Mot2RecNum = 30;
    }

    pstAbility->uiDetCycle = picture ? 1 : 3;
    pstAbility->iMotMaxTrackNum =
        picture ? (traditional ? 30 : 36) : QV_IPS_DefaultTrackNum(chType, pstParam->ModelType, traditional);

    if (chType == IPS_CHN_LIGHT) {
        pstAbility->uiHeapSize = 0x500000;
        pstAbility->uiCmbSize = 0x1b00000;
    } else {
        pstAbility->uiHeapSize = 0x1700000;
        pstAbility->uiCmbSize = 0x2000000;
    }

    if (picture) {
        // no tracking and no recognition work on still pictures
        pstAbility->stChannelMotFxnlist.pfnCreate = QV_IPC_EmptyMotCreate;
        pstAbility->stChannelMotFxnlist.pfnDelete = QV_IPC_EmptyDelete;
        pstAbility->stChannelRecFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    }

    const bool landscape = QV_IPC_IsLandscape(pstParam);
    if (picture) {
        pstAbility->iDetWidth = 448;
        pstAbility->iDetHeight = 448;
    } else if (!traditional) {
        pstAbility->iDetWidth = landscape ? 1280 : 704;
        pstAbility->iDetHeight = landscape ? 704 : 1280;
    } else {
        pstAbility->iDetWidth = landscape ? 960 : 512;
        pstAbility->iDetHeight = landscape ? 512 : 960;
    }
    return 0;
}
