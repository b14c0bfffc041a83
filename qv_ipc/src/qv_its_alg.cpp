// ITS: traffic capture on still pictures (channel types 7 and 15).
#include "qv_its_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

namespace
{

const uint32_t ITS_CHN_SMALL = 15;   // the channel type with the smaller detector
const uint32_t ITS_MODEL_NO_DET = 5; // recognition only: no detector is loaded

// Model type 5 gets only 0x2, types 4 and 9 get 0x102. Every other value, including one not known
// here, falls through to 0x103.
uint32_t QV_ITS_EnableFlag(uint32_t modelType)
{
    if (modelType == ITS_MODEL_NO_DET)
        return 0x2;
    if (modelType == 9 || modelType == 4)
        return 0x102;
    return 0x103;
}

} // namespace

uint32_t QV_ITS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    pstAbility->enableFlag = QV_ITS_EnableFlag(pstParam->ModelType);
    const bool landscape = QV_IPC_IsLandscape(pstParam);
    // Orientation only swaps the two sides, while the channel type picks the size: type 15 in
    // portrait gives 384 x 640, type 7 in landscape gives 960 x 512.
    if (pstParam->enChannelType == ITS_CHN_SMALL) {
        pstAbility->iDetWidth = landscape ? 640 : 384;
        pstAbility->iDetHeight = landscape ? 384 : 640;
    } else {
        pstAbility->iDetWidth = landscape ? 960 : 512;
        pstAbility->iDetHeight = landscape ? 512 : 960;
    }
    // With a cycle of 1, a test of frame index modulo cycle holds for every picture, so no still
    // picture goes without detection.
    pstAbility->uiDetCycle = 1;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 2;
    pstAbility->Det2MotNum = 2;
    pstAbility->Det2QaNum = 2;
    pstAbility->SpareNum = 2;
    pstAbility->Mot2RecNum = 2;
    pstAbility->uiHeapSize = QV_IPC_MIB(29);
    pstAbility->uiCmbSize = QV_IPC_MIB(105);

    // the whole picture is handled in the Det process
    pstAbility->stChannelQaFxnlist.pfnCreate = QV_IPC_EmptyCreate;
    pstAbility->stChannelQaFxnlist.pfnDelete = QV_IPC_EmptyDelete;
    pstAbility->stChannelMotFxnlist.pfnCreate = QV_IPC_EmptyMotCreate;
    pstAbility->stChannelMotFxnlist.pfnGetThresh = QV_IPC_EmptyGetThresh;
    pstAbility->stChannelMotFxnlist.pfnDelete = QV_IPC_EmptyDelete;
    // Only model type 5 has its detection stage emptied. For other models the detection entries
    // stay as the caller filled them, and the recognition entries are not touched for any model.
    if (pstParam->ModelType == ITS_MODEL_NO_DET) {
        pstAbility->stChannelDetFxnlist.pfnCreate = QV_IPC_EmptyCreate;
        pstAbility->stChannelDetFxnlist.pfnDelete = QV_IPC_EmptyDelete;
    }
    pstAbility->stChannelDfxFxnlist.pfnCreate = QV_IPC_EmptyDfx;
    pstAbility->stChannelDfxFxnlist.pfnDelete = QV_IPC_EmptyDfx;
    return 0;
}
