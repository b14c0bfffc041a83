// The channel record, the detection buffer and the channel life cycle.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "iqv_ipc.h"
#include "qv_dfx.h"
#include "qv_ipc_alg_xml.h"
#include "qv_ipc_global.h"
#include "qv_ivs_memory.h"

// Stage contexts and ring nodes; each stage defines its own.
typedef struct QV_DET_HANDLE_S QV_DET_HANDLE;
typedef struct QV_MOT_HANDLE_S QV_MOT_HANDLE;
typedef struct ST_KEYFRAME_CTX_S ST_KEYFRAME_CTX;
typedef struct QV_REC_HANDLE_S QV_REC_HANDLE;
typedef struct QV_QA_HANDLE_S QV_QA_HANDLE;
typedef struct ST_DET2MOT_S ST_DET2MOT;
typedef struct ST_MOT2REC_S ST_MOT2REC;
typedef struct ST_DET2QA_S ST_DET2QA;

// Tracker coordinate space.
#define QV_IPC_MOT_WIDTH 640
#define QV_IPC_MOT_HEIGHT 512

// Words of the per-ability working area of a detection buffer.
#define QV_DET_BUF_WORK_WORDS 63

// One frame on its way through the Det stage. The ability's Mem create
// builds the ring of DetBufNum buffers and links it in a circle.
struct ST_DET_BUFFER_S {
    ST_DET_BUFFER *pstNext;
    // 0 free, 1 taken. Code that frees a buffer stores 0 with release order
    // after its last access; the claim reads it with acquire order.
    std::atomic<uint32_t> bInUse;
    // The caller's frame; DL_Src.uiFrameInfo holds the channel's frame index.
    ST_IPC_FRAME stFrame;
    void *pstOutArgs; // the caller's output pointer for this frame
    uint32_t uiSpare;
    ST_DL_IMAGE detSubYUV;                          // filled by the still-picture stages
    uint32_t uiArriveTime;                          // low 32 bits of the microsecond clock at arrival
    uint32_t auiAbilityWork[QV_DET_BUF_WORK_WORDS]; // laid out by each ability
};

QV_ABI32_SIZE(ST_DET_BUFFER, 1040);
QV_ABI32_OFFSET(ST_DET_BUFFER, bInUse, 4);
QV_ABI32_OFFSET(ST_DET_BUFFER, stFrame, 8);
QV_ABI32_OFFSET(ST_DET_BUFFER, pstOutArgs, 720);
QV_ABI32_OFFSET(ST_DET_BUFFER, detSubYUV, 728);
QV_ABI32_OFFSET(ST_DET_BUFFER, uiArriveTime, 784);
QV_ABI32_OFFSET(ST_DET_BUFFER, auiAbilityWork, 788);

// Gives the buffer back; the caller is done with it.
inline void QV_IPC_DetBufRelease(ST_DET_BUFFER *pstBuf)
{
    pstBuf->bInUse.store(0, std::memory_order_release);
}

// The channel: one pipeline of one channel type on one global handle.
struct QV_IPC_HANDLE_S {
    QV_IPC_GLOBAL_HANDLE *pstGlobalHandle;
    // Stage contexts, each built and freed by its own stage.
    QV_DET_HANDLE *pDetHandle;
    QV_MOT_HANDLE *pMotHandle;
    ST_KEYFRAME_CTX *pstKeyFrameCtx;
    QV_REC_HANDLE *pRecHandle;
    QV_QA_HANDLE *pQaHandle;
    QV_DFX_HANDLE *pDfxHandle;
    void *pmprHistory; // kept by the plate-reading stages
    // Ring locks, default attributes.
    pthread_cond_t stDet2MotCond;
    pthread_mutex_t stDet2MotLock;
    pthread_cond_t stMot2RecCond;
    pthread_mutex_t stMot2RecLock;
    pthread_cond_t stDet2QaCond;
    pthread_mutex_t stDet2QaLock;
    // Ring heads, set by the Mem create.
    ST_DET2MOT *pstDet2MotHead;
    ST_MOT2REC *pstMot2RecHead;
    ST_DET2QA *pstDet2QaHead;
    void *pSpareHead;
    ST_DET_BUFFER *pstDetBufHead;
    QV_IPC_RESULT_FXN pFun; // null: nothing is reported
    int32_t iServiceFd;     // of the global model service
    int32_t iSrcWidth;
    int32_t iSrcHeight;
    int32_t iDetWidth; // detector input size
    int32_t iDetHeight;
    uint32_t uiChnIndex; // the slot, "C:" in log lines
    uint32_t uiFrameCnt; // frames accepted so far
    uint32_t enChannelType;
    uint32_t enableFlag;
    uint32_t uiItsMode;   // the frame's ITS mode, kept by the ITS stages
    uint32_t bCfgApplied; // 1 after a successful control
    ST_ALG_XML_CFG stAlgCfg;
    uint32_t uiGapValue; // key-frame sampling gap, kept by the Mot stage
    int32_t iMotWidth;   // tracker space
    int32_t iMotHeight;
    int32_t iMotMaxTrackNum;        // effective track limit
    int32_t iMotMaxTrackNumDefault; // the ability's
    uint32_t ModelType;
    uint32_t auiCoreFlag[4]; // cores the stage threads run on
    uint32_t uiDetCycleDefault;
    uint32_t uiDetCycle; // current; control may change it
    ST_IPC_DET_FXNLIST stChannelDetFxnlist;
    ST_IPC_MOT_FXNLIST stChannelMotFxnlist;
    ST_IPC_QA_FXNLIST stChannelQaFxnlist;
    ST_IPC_REC_FXNLIST stChannelRecFxnlist;
    ST_IPC_DFX_FXNLIST stChannelDfxFxnlist;
    QV_IPC_MEM_FXN stChannelMemCreateFxn;
    QV_IPC_MEM_FXN stChannelMemReleaseFxn;
    int32_t DetBufNum;
    int32_t Det2MotNum;
    int32_t Det2QaNum;
    int32_t SpareNum;
    int32_t Mot2RecNum;
    const char *pcModePath;    // the caller's
    uint64_t u64PrevFrameTime; // us, arrival of the previous accepted frame
    uint32_t auiDetWord[2];    // kept by the Det stages
    uint32_t bIqaFaceMode;     // channel type 13
    uint32_t bIqaPlateMode;
    uint32_t auiDetWordEx[2];   // kept by the Det stages
    ST_IVS_MEM_HANDLE stArmMem; // heap budget in word 0
    ST_IVS_MEM_HANDLE stCmbMem; // media-memory budget in word 0
};

QV_ABI32_SIZE(QV_IPC_HANDLE, 2096);
QV_ABI32_OFFSET(QV_IPC_HANDLE, pDfxHandle, 24);
QV_ABI32_OFFSET(QV_IPC_HANDLE, pmprHistory, 28);
QV_ABI32_OFFSET(QV_IPC_HANDLE, stDet2MotCond, 32);
QV_ABI32_OFFSET(QV_IPC_HANDLE, stDet2QaLock, 224);
QV_ABI32_OFFSET(QV_IPC_HANDLE, pstDet2MotHead, 248);
QV_ABI32_OFFSET(QV_IPC_HANDLE, pstDetBufHead, 264);
QV_ABI32_OFFSET(QV_IPC_HANDLE, pFun, 268);
QV_ABI32_OFFSET(QV_IPC_HANDLE, iSrcWidth, 276);
QV_ABI32_OFFSET(QV_IPC_HANDLE, uiChnIndex, 292);
QV_ABI32_OFFSET(QV_IPC_HANDLE, stAlgCfg, 316);
QV_ABI32_OFFSET(QV_IPC_HANDLE, uiGapValue, 1876);
QV_ABI32_OFFSET(QV_IPC_HANDLE, iMotMaxTrackNum, 1888);
QV_ABI32_OFFSET(QV_IPC_HANDLE, auiCoreFlag, 1900);
QV_ABI32_OFFSET(QV_IPC_HANDLE, stChannelDetFxnlist, 1924);
QV_ABI32_OFFSET(QV_IPC_HANDLE, stChannelMemReleaseFxn, 1988);
QV_ABI32_OFFSET(QV_IPC_HANDLE, DetBufNum, 1992);
QV_ABI32_OFFSET(QV_IPC_HANDLE, pcModePath, 2012);
QV_ABI32_OFFSET(QV_IPC_HANDLE, u64PrevFrameTime, 2016);
QV_ABI32_OFFSET(QV_IPC_HANDLE, bIqaFaceMode, 2032);
QV_ABI32_OFFSET(QV_IPC_HANDLE, stArmMem, 2048);

// Checks a create parameter: 0 or the code of the first failing check.
uint32_t QV_JFR_CheckCreatePara(const ST_IPC_CREATE_PARAM *pstParam, QV_IPC_RESULT_FXN pFun);

// Fills the channel from the create parameter and the ability record.
void QV_IPC_SetAbility(QV_IPC_HANDLE *pstChn, const ST_IPC_CREATE_PARAM *pstParam,
                       const ST_IPC_ABILITY *pstAbility);

// Copies the stage functions; 0, or 0x0800002B when a required one is missing.
uint32_t QV_IPC_GetCallBack(QV_IPC_HANDLE *pstChn, const ST_IPC_ABILITY *pstAbility);

// Checks a frame against the channel: 0 or the code of the first failing check.
uint32_t QV_JFR_CheckProcessPara(const QV_IPC_HANDLE *pstChn, const ST_IPC_FRAME *pstImage);

// The algorithm configuration a stage reads. A stage thread reads the copy
// it took with its last ring node, so that a configuration replaced while it
// works is seen whole or not at all; every other thread reads the channel's
// record, which only the caller's thread writes.
const ST_ALG_XML_CFG *QV_IPC_AlgCfg(const QV_IPC_HANDLE *pstChn);
// Takes the channel's configuration as the calling thread's copy; the caller
// holds one of the channel's ring mutexes. Null forgets the copy.
void QV_IPC_AlgCfgTake(const QV_IPC_HANDLE *pstChn);
// Replaces the channel's configuration while it holds the three ring mutexes.
void QV_IPC_AlgCfgPublish(QV_IPC_HANDLE *pstChn, const ST_ALG_XML_CFG *pstCfg);
