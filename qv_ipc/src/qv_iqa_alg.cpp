// IQA: picture quality, face mode or plate mode (channel type 13).
#include "qv_iqa_alg.h"

#include "qv_ipc_stage.h"
#include "qv_ivs_log.h"

// Describes a picture-quality channel to the channel code: detector size, queue depths, memory
// sizes and empty functions for the stages that have no work.
uint32_t QV_IQA_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    QV_IPC_CHECK_ABILITY_ARGS(pstAbility, pstParam);
    // enableFlag stays 0
    if (QV_IPC_IsLandscape(pstParam)) {
        // The same two sides are swapped for an upright source, so the detector picture follows
        // the source's orientation.
        pstAbility->iDetWidth = 1920;
        pstAbility->iDetHeight = 1080;
    } else {
        pstAbility->iDetWidth = 1080;
        pstAbility->iDetHeight = 1920;
    }
    pstAbility->uiDetCycle = 1;
    pstAbility->iMotMaxTrackNum = 30;
    pstAbility->DetBufNum = 2;
    pstAbility->Det2MotNum = 2;
    pstAbility->Det2QaNum = 2;
    pstAbility->SpareNum = 2;
    pstAbility->Mot2RecNum = 2;
    pstAbility->uiHeapSize = QV_IPC_MIB(29);
    pstAbility->uiCmbSize = QV_IPC_MIB(105);

    // the whole picture is handled in the caller's thread: no tracking, no diagnostics
    pstAbility->stChannelQaFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    pstAbility->stChannelMotFxnlist.pfnCreate = QV_IPC_EmptyMotCreate;
    pstAbility->stChannelMotFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    pstAbility->stChannelMotFxnlist.pfnGetThresh = QV_IPC_EmptyGetThresh;
    pstAbility->stChannelMotFxnlist.pfnDelete = QV_IPC_EmptyDelete;
    // As with the quality stage, only the process entry is replaced; the create and delete entries
    // keep what they held before this point.
    pstAbility->stChannelRecFxnlist.pfnProcess = QV_IPC_EmptyProcess;
    pstAbility->stChannelDfxFxnlist.pfnCreate = QV_IPC_EmptyDfx;
    pstAbility->stChannelDfxFxnlist.pfnDelete = QV_IPC_EmptyDfx;
    return 0;
}
