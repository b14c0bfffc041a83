// ITS video: traffic capture in video (channel types 6, 8 and 14).
#include "qv_its_video_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

namespace
{

const uint32_t ITSV_CHN_CROP = 8;   // detects on a region crop as well
const uint32_t ITSV_CHN_SMALL = 14; // the channel type with the smaller detector

} // namespace

uint32_t QV_ITS_VideoGetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    pstAbility->enableFlag = 0x300;
    const bool landscape = QV_IPC_IsLandscape(pstParam);
    if (pstParam->enChannelType == ITSV_CHN_SMALL) {
        pstAbility->iDetWidth = landscape ? 640 : 384;
        pstAbility->iDetHeight = landscape ? 384 : 640;
    } else {
        pstAbility->iDetWidth = landscape ? 960 : 512;
        pstAbility->iDetHeight = landscape ? 512 : 960;
    }
    pstAbility->uiDetCycle = pstParam->enChannelType == ITSV_CHN_CROP ? 4 : 3;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 3;
    pstAbility->Det2MotNum = 5;
    pstAbility->Det2QaNum = 2;
    pstAbility->SpareNum = 2;
    pstAbility->Mot2RecNum = 2;
    pstAbility->uiHeapSize = QV_IPC_MIB(29);
    pstAbility->uiCmbSize = QV_IPC_MIB(105);

    // results leave from the Mot thread: no Qa and no Rec stage
    pstAbility->stChannelQaFxnlist.pfnCreate = QV_IPC_EmptyCreate;
    pstAbility->stChannelQaFxnlist.pfnDelete = QV_IPC_EmptyDelete;
    pstAbility->stChannelRecFxnlist.pfnCreate = QV_IPC_EmptyCreate;
    pstAbility->stChannelRecFxnlist.pfnDelete = QV_IPC_EmptyDelete;
    return 0;
}
