// Leading fields of the recognition and quality-assessment stage contexts.
// Every ability's Rec context begins with QV_REC_HANDLE and every Qa context
// is a QV_QA_HANDLE, so the shared person, face and vehicle routines reach
// them through the channel's pointers.
#pragma once

#include <cstdint>

#include "qv_ipc_chn.h"
#include "qv_ipc_stage_kit.h"
#include "qv_qa.h"

typedef struct QV_PEDEVAL_HANDLE_S QV_PEDEVAL_HANDLE;

#define QV_IPC_QA_FUSE_NUM 50
#define QV_IPC_QA_FUSE_SAMPLES 10

// One person sample of a statistics record: 7 words.
typedef struct {
    float fQuality;      // the object's person key-point score of the frame
    uint32_t uiWord1;
    float fPedScore;     // 1 - isPed[2] of the frame's result
    uint32_t bPedValid;  // the object's bPedValid of the frame
    uint32_t auiWord4[2];
    uint32_t uiFrameIndex;
} ST_IPC_QA_FUSE_SAMPLE;

// Statistics of one tracked person over its track.
typedef struct {
    uint32_t bUsed;      // 1 while the record belongs to a track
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

// The framework's part of a recognition context, copied from the channel at
// Rec creation (the evaluation handle and records aside).
typedef struct {
    QV_PEDEVAL_HANDLE *pPedEval; // ALL and IPS; null for the others
    ST_IPC_QA_FUSE astQaFuse[QV_IPC_QA_FUSE_NUM];
    int32_t iSrcWidth;
    int32_t iSrcHeight;
    int32_t iMotWidth;  // the tracker's space, normally 640 x 512
    int32_t iMotHeight;
    uint32_t enChannelType;
    int32_t iServiceFd;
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
};

// Sizes, channel type and service descriptor of the channel into the common
// fields; the evaluation handle and the records are left as they are.
void QV_IPC_RecCommonInit(const QV_IPC_HANDLE *pstChn, ST_IPC_REC_COMMON *pstCom);
