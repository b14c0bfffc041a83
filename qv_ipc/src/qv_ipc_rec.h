// Leading fields of the recognition and quality-assessment stage contexts.
// Every ability's Rec context begins with QV_REC_HANDLE and every Qa context
// is a QV_QA_HANDLE, so the shared person, face and vehicle routines reach
// them through the channel's pointers.
#pragma once

#include <cstdint>

#include "qv_cmv_video_fuse.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_stage_kit.h"
#include "qv_qa.h"
#include "qv_rec_lpr.h"
#include "qv_rec_nvs.h"
#include "qv_rec_vtr.h"
#include "qv_rec_vwd.h"

typedef struct QV_PEDEVAL_HANDLE_S QV_PEDEVAL_HANDLE;
typedef struct ST_VHD_INFO_S ST_VHD_INFO;

#define QV_IPC_QA_FUSE_NUM 50
#define QV_IPC_QA_FUSE_SAMPLES 10

// One person sample of a statistics record: 7 words.
typedef struct {
    float fQuality; // the object's person key-point score of the frame
    uint32_t uiWord1;
    float fPedScore;    // 1 - isPed[2] of the frame's result
    uint32_t bPedValid; // the object's bPedValid of the frame
    uint32_t auiWord4[2];
    uint32_t uiFrameIndex;
} ST_IPC_QA_FUSE_SAMPLE;

// Statistics of one tracked person over its track.
typedef struct {
    uint32_t bUsed; // 1 while the record belongs to a track
    uint32_t uiTrackID;
    ST_IPC_QA_FUSE_SAMPLE astSample[QV_IPC_QA_FUSE_SAMPLES];
    uint32_t uiSampleNum; // 0 to 10
    uint32_t uiGoodFace;  // frames with a face result, split by the quality test
    uint32_t uiBadFace;
    uint32_t uiFaceFrames; // face inside the FACE region and outside the shield
    uint32_t uiPedFrames;  // body inside the FACE region and outside the shield
    uint32_t bFaceOk;      // 1 once a valid face had a good key-point score
} ST_IPC_QA_FUSE;

static_assert(sizeof(ST_IPC_QA_FUSE_SAMPLE) == 28, "ST_IPC_QA_FUSE_SAMPLE layout");
static_assert(sizeof(ST_IPC_QA_FUSE) == 312, "ST_IPC_QA_FUSE layout");

// The window-attribute settings of the channel, as control last set them.
typedef struct {
    float VehWinWidthCoeff;
    float VehWinHeightCoeff;
    float MainCallThr;
    float MainBeltThr;
    float ViceExistThr;
    float ViceBeltThr;
    float YearLogThr;
    float MainSunVisorThr;
    float ViceSunVisorThr;
    float NapKinBoxThr;
    float CarPendantThr;
    int32_t MainDriverFlag; // 0 driver's seat on the right of the image, 1 on the left
    float BeltThr;
    float FaceCallThr;
    float HandPhoneThr;
    float DriverThr;
} ST_IPC_REC_VWD_CFG;

// The DET settings of the channel, as control last set them.
typedef struct {
    uint32_t DetCycle;
    uint32_t DetITSCycle;
    uint32_t DetMaxObjNum;
    uint32_t DetIsSNGCar;
    uint32_t DetScnType;
    uint32_t DetMoto;
    uint32_t DetCHNMoto;
} ST_IPC_REC_DET_CFG;

// The media-memory block behind the objects' vehicle-type crops.
typedef struct {
    void *pVirAddr;
    uint64_t u64PhyAddr;
    uint32_t uiSize;
    uint32_t uiCropPerObj; // 3
} ST_IPC_REC_CROP_BUF;

// What channel control leaves for a running Rec thread: written under the
// Mot-to-Rec mutex, applied by the thread when it takes its next node.
typedef struct {
    uint32_t bVwdCfg; // stVwdCfg and the two window flags are new
    ST_IPC_REC_VWD_CFG stVwdCfg;
    uint32_t VwdMfrFlag;
    uint32_t VwdFaceFlag;
    uint32_t bDetCfg; // stDetCfg is new
    ST_IPC_REC_DET_CFG stDetCfg;
    uint32_t bClearPedFace; // release the person and face statistics
    uint32_t bClearRecObj;  // release the recognition objects
} ST_IPC_REC_CONTROL;

// The framework's part of a recognition context. Sizes, type, flags and the
// service descriptor are copied from the channel at Rec creation; each
// ability's Rec create builds the handles it uses.
typedef struct {
    QV_PEDEVAL_HANDLE *pPedEval; // ALL and IPS; null for the others
    ST_IPC_QA_FUSE astQaFuse[QV_IPC_QA_FUSE_NUM];
    int32_t iSrcWidth;
    int32_t iSrcHeight;
    int32_t iMotWidth; // the tracker's space, normally 640 x 512
    int32_t iMotHeight;
    uint32_t enChannelType;
    uint32_t enableFlag;
    uint32_t ModelType;
    int32_t iServiceFd;
    // Recognisers and fusion; null when the ability builds none.
    QV_VTR_HANDLE *pVtrHandle;
    QV_LPR_HANDLE *pLprHandle;
    QV_LPR_HANDLE *pMotoLprHandle;
    QV_VWD_HANDLE *pVwdHandle;
    QV_NVS_HANDLE *pNvsHandle;
    void *pNmvLprHandle;  // non-null when the non-motor plate reader exists
    void *pMprFuseHandle; // plate fusion of channel type 12
    QV_FUSE_HANDLE *pFuseHandle;
    ST_IPC_REC_CROP_BUF stCropBuf;
    ST_VHD_INFO *pstVhdInfo; // model table, 30 objects, single crop
    uint32_t auiFuseWord[2]; // handed to the fusion
    uint32_t bMotoLpr;       // motorbike plates; nothing sets it yet
    ST_IPC_REC_VWD_CFG stVwdCfg;
    uint32_t VwdMfrFlag;
    uint32_t VwdFaceFlag;
    ST_IPC_REC_DET_CFG stDetCfg;
    ST_IPC_REC_CONTROL stCtrl;
} ST_IPC_REC_COMMON;

// Head of every Rec context: the Rec thread, then the common fields.
struct QV_REC_HANDLE_S {
    ST_IPC_STAGE_THREAD stThread;
    ST_IPC_REC_COMMON stCom;
};

// A Qa context: the Qa thread (when the ability runs one), the models it
// assesses, and either the asynchronous handle (ALL, IPS video) or the
// synchronous channel (IPS picture, IQA, ISS).
struct QV_QA_HANDLE_S {
    ST_IPC_STAGE_THREAD stThread;
    uint32_t usrMask;
    union {
        QV_QA_ALG_HANDLE pAlg;
        QV_QA_CHN_HANDLE pChn;
    } uHandle;
    // Qa thread: the frame after the last node it is done with (it reads no
    // more of those frames' images), valid once bDoneAny is 1. Guarded by
    // the Det-to-Qa mutex; stDoneCond tells the Rec thread.
    uint32_t uiDoneNext;
    uint32_t bDoneAny;
    pthread_cond_t stDoneCond;
};

// Sizes, channel type, enable flags, model type and service descriptor of
// the channel into the common fields; everything else is left as it is.
void QV_IPC_RecCommonInit(const QV_IPC_HANDLE *pstChn, ST_IPC_REC_COMMON *pstCom);

// Rec threads: applies what channel control left for them. The Mot-to-Rec
// consumer runs it as its take hook, under the ring mutex.
void QV_IPC_RecTakeControl(QV_IPC_HANDLE *pstChn);

struct QV_IPC_RecControlTake {
    QV_IPC_HANDLE *pstChn;
    void operator()(const ST_MOT2REC *) const
    {
        QV_IPC_RecTakeControl(pstChn);
    }
};

// Body of a Rec thread: names it prefix + channel index, takes the source
// size, then runs work(copy) for every Mot-to-Rec node with channel control's
// take hook, until the stage is stopped.
template <typename Work>
void QV_IPC_RecThreadRun(QV_IPC_HANDLE *pstChn, QV_REC_HANDLE *pstRec, const char *pcPrefix,
                         ST_MOT2REC *pstCopy, Work work)
{
    QV_IPC_StageThreadName(pcPrefix, pstChn->uiChnIndex);
    pstRec->stCom.iSrcWidth = pstChn->iSrcWidth;
    pstRec->stCom.iSrcHeight = pstChn->iSrcHeight;
    QV_IPC_RingConsume(
        pstChn, &pstRec->stThread, QV_DFX_REC, pstCopy,
        [&](ST_MOT2REC *node) {
            work(node);
            return 0u;
        },
        QV_IPC_RecControlTake{pstChn});
}
