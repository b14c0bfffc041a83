// Pieces every ability builds its stages from: the memory and diagnostics
// stages, stage threads, the producer and consumer sides of the rings, and
// the common shape of the detection and tracking stages. Each ability gives
// its own words, codes and hooks.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "guardc.h"
#include "qv_com_thread.h"
#include "qv_ivs_log.h"
#include "qv_jifeiren.h"

// Rings that QV_IPC_MemCreate builds besides Det-to-Mot.
#define QV_IPC_RING_MOT2REC 0x1u
#define QV_IPC_RING_DET2QA 0x2u

#define QV_IPC_STAGE_PRIORITY 80
#define QV_IPC_DFX_FRAME_CNT 128u
#define QV_IPC_MOT_MAX_TGT 50

// Codes of the stages.
#define QV_IPC_ERR_RING_FULL 0x8000011u // Det-to-Mot of most abilities
#define QV_IPC_ERR_QA_RING_FULL 0x8000016u
#define QV_IPC_ERR_DET_RING_FULL 0x8000017u
#define QV_IPC_ERR_MOT_RING_FULL 0x8000018u
#define QV_IPC_ERR_TRACK_NUM 0x800002cu

// Words of an ability's stage messages ("Mem_ISS", "Det_PV", ...).
typedef struct {
    const char *pcMem;           // "Mem_ISS"
    const char *pcMemRelease;    // "Men_ISS"
    const char *pcMemReleaseFxn; // named when the channel is null
    const char *pcDfx;           // "Dfx_ISS"
} ST_IPC_MEM_WORDS;

// Thread record and stop flag at the head of every stage context that owns
// a thread. The stop flag is read and written under the thread's ring mutex.
typedef struct {
    ST_COM_THREAD stThread; // tid 0 until a thread was started
    uint32_t bStop;         // 0 run, 1 stop
} ST_IPC_STAGE_THREAD;

// Head of every tracking context: the Mot thread, then the tracker that
// channel control reads and sets (null for abilities without one).
struct QV_MOT_HANDLE_S {
    ST_IPC_STAGE_THREAD stThread;
    ST_MOTHANDLE *pstTracker;
};

// Head of the detection contexts of the person and face abilities (ALL,
// IPS): the primary detector and the two thresholds channel control sets.
typedef struct {
    void *pPrimary;
    float fDetFaceThresh;
    float fDetPedThresh;
} ST_IPC_DET_FACE_HEAD;

// Stages with a thread; the entry is the channel's process slot of the stage.
enum { QV_IPC_STAGE_QA = 0, QV_IPC_STAGE_MOT = 1, QV_IPC_STAGE_REC = 2 };

// Memory stage: DetBufNum detection buffers in a circle, the Det-to-Mot ring
// and the rings of uiRings. 0, or 0x8000013; Mem release frees a partial build.
uint32_t QV_IPC_MemCreate(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords, uint32_t uiRings);
// Frees the buffers and every ring that exists, clearing the heads.
uint32_t QV_IPC_MemRelease(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords);

// What a memory stage adds to the common one; a cleared record is the
// common stage without the optional rings.
typedef struct {
    uint32_t bNoRings; // 1: the detection buffers only
    uint32_t uiRings;  // rings besides Det-to-Mot (QV_IPC_RING_ bits)
    uint32_t bQaFirst; // 1: Det-to-Qa is built before Mot-to-Rec
    // Named by the failing buffer allocation; null: "QV_JFR_Mem_Create".
    const char *pcAllocFxn;
    // Named by the failing clear of a buffer; null: "pstDetBGR".
    const char *pcClearWord;
    // Runs on each buffer right after it is linked; a code other than 0
    // ends the create with that code.
    uint32_t (*pfnBufInit)(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf);
    // Runs on each buffer before it is freed.
    void (*pfnBufFree)(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf);
} ST_IPC_MEM_OPTS;

uint32_t QV_IPC_MemCreateOpt(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords,
                             const ST_IPC_MEM_OPTS *pstOpts);
uint32_t QV_IPC_MemReleaseOpt(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords,
                              const ST_IPC_MEM_OPTS *pstOpts);

// Diagnostics stage on the channel's result callback.
uint32_t QV_IPC_DfxCreate(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords, uint32_t uiMaxFrameCnt);
uint32_t QV_IPC_DfxDelete(QV_IPC_HANDLE *pstChn, const ST_IPC_MEM_WORDS *pstWords);

// Starts the stage's process slot on its own thread with the channel as
// argument; clears the stop flag first. 0, or the thread code after
// "QV_COM_ThreadCreate error".
uint32_t QV_IPC_StageThreadStart(QV_IPC_HANDLE *pstChn, ST_IPC_STAGE_THREAD *pstThread, int32_t iStage);
// Sets the stop flag and signals under the ring mutex, then joins a thread
// that was started.
void QV_IPC_StageThreadStop(ST_IPC_STAGE_THREAD *pstThread, pthread_mutex_t *pLock, pthread_cond_t *pCond);
// Names the calling thread prefix followed by the channel index ("ISS_Mot_" 3).
void QV_IPC_StageThreadName(const char *pcPrefix, uint32_t uiChnIndex);

// Mutex, condition and head of each ring.
template <typename Node> struct QV_IPC_Ring;

template <> struct QV_IPC_Ring<ST_DET2MOT> {
    static pthread_mutex_t *lock(QV_IPC_HANDLE *c)
    {
        return &c->stDet2MotLock;
    }
    static pthread_cond_t *cond(QV_IPC_HANDLE *c)
    {
        return &c->stDet2MotCond;
    }
    static ST_DET2MOT *&head(QV_IPC_HANDLE *c)
    {
        return c->pstDet2MotHead;
    }
    static const char *copy_error()
    {
        return "memcpy_s stDet2Mot error!";
    }
};

template <> struct QV_IPC_Ring<ST_MOT2REC> {
    static pthread_mutex_t *lock(QV_IPC_HANDLE *c)
    {
        return &c->stMot2RecLock;
    }
    static pthread_cond_t *cond(QV_IPC_HANDLE *c)
    {
        return &c->stMot2RecCond;
    }
    static ST_MOT2REC *&head(QV_IPC_HANDLE *c)
    {
        return c->pstMot2RecHead;
    }
    static const char *copy_error()
    {
        return "memcpy_s stMot2Rec error!";
    }
};

template <> struct QV_IPC_Ring<ST_DET2QA> {
    static pthread_mutex_t *lock(QV_IPC_HANDLE *c)
    {
        return &c->stDet2QaLock;
    }
    static pthread_cond_t *cond(QV_IPC_HANDLE *c)
    {
        return &c->stDet2QaCond;
    }
    static ST_DET2QA *&head(QV_IPC_HANDLE *c)
    {
        return c->pstDet2QaHead;
    }
    static const char *copy_error()
    {
        return "memcpy_s stDet2Qa error!";
    }
};

// Nothing to do under the mutex when a node is taken.
struct QV_IPC_NoTake {
    template <typename Node> void operator()(const Node *) const {}
};

// Consumer loop of a stage thread: takes every ready head node in order into
// *pstCopy, frees the node and works on the copy without the mutex; waits
// only when the head is free, and ends once the stop flag is set and no node
// is ready. With each node the thread also takes the channel's configuration
// (QV_IPC_AlgCfg) and runs take(copy) while it still holds the mutex.
// work(copy) returns 0 when the frame was handed on.
template <typename Node, typename Work, typename Take = QV_IPC_NoTake>
void QV_IPC_RingConsume(QV_IPC_HANDLE *pstChn, const ST_IPC_STAGE_THREAD *pstThread, uint32_t uiModule,
                        Node *pstCopy, Work work, Take take = Take())
{
    pthread_mutex_t *lock = QV_IPC_Ring<Node>::lock(pstChn);
    pthread_mutex_lock(lock);
    for (;;) {
        Node *head = QV_IPC_Ring<Node>::head(pstChn);
        while (head != nullptr && head->bReady == 1) {
            QV_DFX_ProcEnter(pstChn->pDfxHandle, uiModule);
            if (memcpy_s(pstCopy, sizeof(Node), head, sizeof(Node)) != 0)
                QV_LOGE("%s", QV_IPC_Ring<Node>::copy_error());
            head->bReady = 0;
            QV_IPC_Ring<Node>::head(pstChn) = head->pstNext;
            QV_IPC_AlgCfgTake(pstChn);
            take(pstCopy);
            pthread_mutex_unlock(lock);
            QV_DFX_FrameIndexAnalysis(pstChn->pDfxHandle, uiModule, pstCopy->uiFrameIndex);
            const uint32_t ret = work(pstCopy);
            pthread_mutex_lock(lock);
            if (ret == 0)
                QV_DFX_ProcLeave(pstChn->pDfxHandle, uiModule);
            head = QV_IPC_Ring<Node>::head(pstChn);
        }
        if (pstThread->bStop != 0)
            break;
        pthread_cond_wait(QV_IPC_Ring<Node>::cond(pstChn), lock);
    }
    pthread_mutex_unlock(lock);
    QV_IPC_AlgCfgTake(nullptr);
}

// Producer side of the Det-to-Mot and Det-to-Qa rings.
typedef struct {
    const char *pcDfxWord;   // "Det_ISS": no free diagnostics entry
    const char *pcRingWord;  // "Det_ISS", "Bbox_ISS": ring full
    uint32_t uiFullCode;     // Det-to-Mot full
    uint32_t uiQaFullCode;   // Det-to-Qa full
    uint32_t uiDfxFullCode;  // no diagnostics entry
    uint32_t bAllocFrameMsg; // 1: the no-entry line names QV_DFX_AllocFrame
    // Fills what the ability adds to a Det-to-Mot node (second image, user
    // words); null for none. Runs under the ring mutex.
    void (*pfnFill)(QV_IPC_HANDLE *pstChn, ST_DET2MOT *pstNode, const ST_DET_BUFFER *pstBuf);
} ST_IPC_DET_SEND_CFG;

// The frame's diagnostics entry; null after logging when none is free.
ST_DFX_FRAME *QV_IPC_DetAllocDfxFrame(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf,
                                      uint32_t uiFrameIndex, const ST_IPC_DET_SEND_CFG *pstCfg);
// Sends the frame to the Det-to-Mot ring with uiBoxNum records of pastBoxes,
// taking its diagnostics entry first unless pstDfxFrame is given. 0, the
// no-entry code or the ring-full code (the entry is then given back).
uint32_t QV_IPC_DetSendNext(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                            uint32_t uiFrameIndex, uint32_t uiBoxNum, const ST_DL_DET_RES_BOX *pastBoxes,
                            ST_DFX_FRAME *pstDfxFrame, const ST_IPC_DET_SEND_CFG *pstCfg);
// Before a frame goes to any ring: 0 when the Det-to-Mot ring has a free
// node (looked at under its mutex), else the ring-full line, the entry given
// back and the ring-full code. The Det stage is the ring's only producer, so
// a free node stays free until the same caller's send fills it.
uint32_t QV_IPC_DetCheckMotFree(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, ST_DFX_FRAME *pstDfxFrame,
                                const ST_IPC_DET_SEND_CFG *pstCfg);
// Sends the frame to the Det-to-Qa ring with the frame's diagnostics entry.
// 0 or the Det-to-Qa full code.
uint32_t QV_IPC_DetSendQa(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                          uint32_t uiFrameIndex, uint32_t uiBoxNum, const ST_DL_DET_RES_BOX *pastBoxes,
                          ST_DFX_FRAME *pstDfxFrame, const ST_IPC_DET_SEND_CFG *pstCfg);

// Producer side of the Mot-to-Rec ring.
typedef struct {
    const char *pcMotWord; // "Mot_ISS", "MOT_PV"
    uint32_t uiFullCode;   // returned when the ring is full
    // Fills the cleared tracking list and uiTrackNum (the ability's conversion).
    void (*pfnFillTracks)(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstNode, const ST_DET2MOT *pstDet, void *pUser);
    // Delivers the node's tracking result while the mutex is held; null for none.
    void (*pfnMotCallBack)(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstNode);
} ST_IPC_MOT_SEND_CFG;

uint32_t QV_IPC_MotSend2Rec(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet,
                            const ST_IPC_MOT_SEND_CFG *pstCfg, void *pUser);
// Copies at most 30 tracks into the node, those whose bEnd is 1 first, each
// group in the given order; sets uiTrackNum.
void QV_IPC_MotOrderTracks(ST_MOT2REC *pstNode, const ST_JFR_TRACK *pastTracks, uint32_t uiNum);
// Ready nodes of the Mot-to-Rec and the Det-to-Mot ring, each counted under its mutex.
uint32_t QV_IPC_Mot2RecReadyNum(QV_IPC_HANDLE *pstChn);
uint32_t QV_IPC_Det2MotReadyNum(QV_IPC_HANDLE *pstChn);
// Ready Mot-to-Rec nodes, counted under the mutex; logs the backlog line
// when more than 19 wait.
uint32_t QV_IPC_MotRecBacklog(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, const char *pcMotWord);

// Final result of a frame: releases its diagnostics entry (earlier open
// frames become lost), then calls the result callback.
void QV_IPC_DeliverResult(QV_IPC_HANDLE *pstChn, ST_DFX_FRAME *pstDfxFrame, void *pstOutArgs, uint32_t uiKind,
                          void *pstRecord);

// Common shape of a Det process.
typedef struct {
    const ST_IPC_DET_SEND_CFG *pstSend;
    const char *pcDetWord;        // "Det_ISS"
    const char *pcDetFxn;         // the detector call named when it fails
    const char *pcSendFxn;        // the send named when it fails
    uint32_t *puiDetCounter;      // the detection context's frame counter
    ST_DL_DET_RES_BOX *pastBoxes; // the detection context's 40 target records
    // 1 when the detector runs on this frame (counter, detection image's frame word).
    uint32_t (*pfnIsDetFrame)(QV_IPC_HANDLE *pstChn, uint32_t uiCounter, uint32_t uiDetFlag);
    // Runs the detector and converts its lists into pastBoxes.
    uint32_t (*pfnDetect)(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                          uint32_t *puiBoxNum, void *pUser);
    void *pUser;
} ST_IPC_DET_SHAPE;

uint32_t QV_IPC_DetProcess(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                           const ST_IPC_DET_SHAPE *pstShape);

// Order of two target records: above 0 puts a behind b.
typedef int32_t (*QV_IPC_BOX_CMP_FXN)(const ST_DL_DET_RES_BOX *a, const ST_DL_DET_RES_BOX *b);
// Stable order of the first uiNum records, in place and without allocation.
void QV_IPC_DetSortBoxes(ST_DL_DET_RES_BOX *pastBoxes, uint32_t uiNum, QV_IPC_BOX_CMP_FXN pfnCompare);

// The common shape with what an ability adds: the records of a detection
// frame in a stable order, its own hand-over of the frame and its own
// success line. A null pcDetFxn or pcSendFxn of the base logs no failure
// line there (the ability's steps log their own).
typedef struct {
    ST_IPC_DET_SHAPE stBase;
    QV_IPC_BOX_CMP_FXN pfnCompare; // null: detector order
    // Hands the frame on in place of the Det-to-Mot send, after the counter
    // has advanced; 0 when the frame went through.
    uint32_t (*pfnSend)(QV_IPC_HANDLE *pstChn, const ST_DET_BUFFER *pstBuf, uint32_t bDet,
                        uint32_t uiFrameIndex, uint32_t uiBoxNum, void *pUser);
    // Success line with the frame's arrival, the stage's start and the end
    // of its detection (low 32 bits of microseconds); null: the common line.
    void (*pfnDone)(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, uint32_t uiBoxNum, uint32_t uiArriveUs,
                    uint32_t uiStartUs, uint32_t uiDetUs, void *pUser);
} ST_IPC_DET_SHAPE_EX;

uint32_t QV_IPC_DetProcessEx(QV_IPC_HANDLE *pstChn, ST_DET_BUFFER *pstBuf, uint32_t uiFrameIndex,
                             const ST_IPC_DET_SHAPE_EX *pstShape);

// Common shape of a Mot thread's work on one Det-to-Mot copy.
typedef struct {
    const char *pcMotWord;
    uint32_t bWithRec; // 1: the channel has a Rec thread (backlog, send)
    const ST_IPC_MOT_SEND_CFG *pstSend;
    // Tracks the frame (tracker, key frames, results of abilities without a
    // Rec thread); backlog is the ready Mot-to-Rec count. 0 to go on.
    uint32_t (*pfnTrack)(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, uint32_t uiBacklog, void *pUser);
    void *pUser;
} ST_IPC_MOT_SHAPE;

uint32_t QV_IPC_MotWork(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, const ST_IPC_MOT_SHAPE *pstShape);

// Box scaling between pixel spaces (source box, its space, destination box, its space).
typedef void (*QV_IPC_RECT_TRANSFORM_FXN)(const ST_IPC_BOX *pstSrc, int32_t iSrcW, int32_t iSrcH,
                                          ST_IPC_BOX *pstDst, int32_t iDstW, int32_t iDstH);

// Body slot of each of the node's target records, scaled into the tracking
// space, into the record at the same position of pastOut; the three flag
// words of those records are 0.
void QV_IPC_MotScaleBodies(const QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, ST_DL_DET_RES_BOX *pastOut,
                           QV_IPC_RECT_TRANSFORM_FXN pfnTransform);

// The first uiMax target records of the node (at most 40) into the tracker
// input with all three slots scaled into the tracking space and their flag
// words; sets the input's count.
void QV_IPC_MotScaleTargets(const QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, ST_MOT_INPUT *pstIn,
                            uint32_t uiMax);
// Corners of a box slot, narrowed to 16 bits.
inline ST_JFR_CORNERS QV_IPC_BoxCorners(const ST_IPC_BOX &b)
{
    return {static_cast<int16_t>(b.left), static_cast<int16_t>(b.top), static_cast<int16_t>(b.right),
            static_cast<int16_t>(b.bottom)};
}

// Track limit of a Mot create: 0, or 0x800002c above 50.
uint32_t QV_IPC_MotCheckMaxTrack(const QV_IPC_HANDLE *pstChn);
// Tracker areas of the channel in the 640 x 512 space, as channel control
// sets them: the FACE region and shield for channel type 0, the HS area for
// type 17, the whole frame for the others. Every Mot create calls it.
void QV_IPC_MotSetAreas(const QV_IPC_HANDLE *pstChn, ST_MOT_IN_ARGS *pstArgs);
// The 17 threshold words: the floats, then the integer words {index, value}.
void QV_IPC_MotSetThresh(ST_MOT_THRESHOLD *pstThresh, const float *pfWords, const int32_t (*paiInt)[2],
                         uint32_t uiIntNum);

// Words of an ability's Mot create messages.
typedef struct {
    const char *pcKeyFrame;  // "KeyFrame_ISS"
    uint32_t bKfClearFails;  // 1: a failed clear of the key-frame context fails the create
    const char *pcMot;       // "Mot_ISS"
    const char *pcCreateFxn; // the tracker create as its failure line names it
} ST_IPC_MOT_WORDS;

// Key-frame context of the channel with its selector {uiSnapMode,
// fRefRowRatio}. 0, 0x8000013, or the selector's code with nothing kept.
uint32_t QV_IPC_KeyFrameCreate(QV_IPC_HANDLE *pstChn, uint32_t uiSnapMode, float fRefRowRatio,
                               const ST_IPC_MOT_WORDS *pstWords);
// Frees the channel's key-frame context and selector; none: nothing.
void QV_IPC_KeyFrameFree(QV_IPC_HANDLE *pstChn);
// Creates the tracker of the context at the channel's tracking pointer,
// applies the arguments and starts the Mot thread. On failure the tracker,
// the context and the key frames are gone and the code is returned.
uint32_t QV_IPC_MotStart(QV_IPC_HANDLE *pstChn, const ST_MOT_SYS_PARAM *pstSys, ST_MOT_IN_ARGS *pstArgs,
                         const ST_IPC_MOT_WORDS *pstWords);
// Key frames, tracker and tracking context of the channel; returns ret.
uint32_t QV_IPC_MotUndo(QV_IPC_HANDLE *pstChn, uint32_t ret);
// Stops the Mot thread, then frees what QV_IPC_MotUndo frees.
void QV_IPC_MotRelease(QV_IPC_HANDLE *pstChn);
// System parameter with both model paths; only the switches given are on.
void QV_IPC_MotFillSys(ST_MOT_SYS_PARAM *pstSys, const char *pcModePath, uint32_t bReid, uint32_t bPredict,
                       uint32_t bTricycle);

// Tracker input of a Det-to-Mot copy around the target records the caller
// put in (image, frame index, detection flag, the input's own user word),
// then the tracker on it with the per-call value. 0, or the tracker's code
// after "<word> C:%d,F:%d,IQV_MOT_Process Err %d".
uint32_t QV_IPC_MotRunTracker(QV_IPC_HANDLE *pstChn, const ST_DET2MOT *pstDet, ST_MOT_INPUT *pstIn,
                              ST_MOT_OUTPUT *pstOut, int32_t iInputWord, int32_t iUserWord,
                              const char *pcMotWord);
// Key frames of the tracker output with the sampling gap. 0, or the
// selector's code after the "IQV_KeyFrameProcess error" line ("error!" with bBang).
uint32_t QV_IPC_MotRunKeyFrames(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex, const ST_MOT_OUTPUT *pstOut,
                                uint32_t uiGap, const char *pcMotWord, uint32_t bBang);

// Corners x, y, x + w, y + h of a tracker box.
inline ST_JFR_CORNERS QV_IPC_MotCorners(const ST_IVS_RECT &r)
{
    return {r.x, r.y, static_cast<int16_t>(r.x + r.w), static_cast<int16_t>(r.y + r.h)};
}
// A target reported this frame: confirmed, with its final ID.
inline bool QV_IPC_MotIsReported(const ST_MOT_TARGET &t)
{
    return t.bConfirmed != 0 && t.iTrackID >= 0;
}
// Key-frame words of the selector's output into the uiNum records of
// pastTracks, by position and ID; a static record of a class pfnSnapNow
// names also ends (bEnd 1).
void QV_IPC_MotMergeKeyFrames(const QV_IPC_HANDLE *pstChn, const ST_KEYFRAME_CTX *pstKf,
                              ST_JFR_TRACK *pastTracks, uint32_t uiNum,
                              bool (*pfnSnapNow)(const QV_IPC_HANDLE *pstChn, uint32_t uiClass));

// What an ability's tracker arguments take besides the threshold words.
typedef struct {
    uint32_t uiPowWords; // bits of words 2, 5 and 6 raised to the power 1.5
    int32_t iAssocCnt;   // below 0: threshold word 7
    float afGate[3];     // class 9, 11, 10 gates; below 0: words 12, 13, 13
    int32_t iSceneFlag;
    // vehicle width, person width, person create width, person height,
    // person create height, bike width, bike height
    int32_t aiSize[7];
    float afWeight[7]; // six snapshot words, then the create margin
} ST_IPC_MOT_ARG_SET;

#define QV_IPC_MOT_POW(word) (1u << (word))

// The tracker arguments from the threshold words and the ability's set:
// target sizes 20 to 300, the channel's areas, type and track limit, the
// re-identification rates 0.612 and 0.519; every other word 0.
void QV_IPC_MotFillArgs(const QV_IPC_HANDLE *pstChn, const ST_MOT_THRESHOLD *pstThresh,
                        const ST_IPC_MOT_ARG_SET *pstSet, ST_MOT_IN_ARGS *pstArgs);

// Tracker model path "dir/file" into a 256-byte field.
void QV_IPC_MotModelPath(char *pcOut, size_t uiSize, const char *pcDir, const char *pcFile);
