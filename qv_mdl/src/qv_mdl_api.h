// Model service: the service handle, its compute group and model channels.
//
// Locks: the group lock guards both lists, the node reference counts, iRefCnt
// and the channels' in-flight counts; a channel's lock guards its wait state.
// The group lock is taken before an inference handle's lock; a channel's lock
// is never held together with another lock of the service.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "qv_com_thread.h"
#include "qv_mdl.h"
#include "qv_mdl_schedule.h"
#include "qv_mdl_zapu.h"

#define QV_MDL_SCHE_NAME "zapu"
#define QV_MDL_ELEMENT_DATA_SIZE 1808u // one ST_MDL_INPUT as the target lays it out
#define QV_MDL_DELETE_WAIT_US 100000u
#define QV_MDL_ERR_NO_NODE 0x80c0002u // a channel without model node

// Link of the service's circular lists; a list head links to itself when empty.
typedef struct ST_MDL_LIST_S {
    struct ST_MDL_LIST_S *pstNext;
    struct ST_MDL_LIST_S *pstPrev;
} ST_MDL_LIST;

typedef struct {
    QV_MDL_SCHE_HANDLE *pstSche;
    int32_t iRefCnt;        // live model channels
    uint32_t uiShareModel;
    ST_MDL_LIST stModelList; // ST_MDL_MODEL_NODE (sharing on)
    ST_MDL_LIST stChnList;   // live QV_MDL_CHN_HANDLE_S
    pthread_mutex_t stLock;  // both lists and the reference counts
    ST_COM_COND stIdleCond;  // a channel's last forward pass in flight has ended
} ST_MDL_COMPUTE_GROUP;

struct QV_MDL_HANDLE_S {
    int32_t iFd;
    ST_MDL_INIT_PARAM stInitParam;
    ST_MDL_COMPUTE_GROUP stGroup;
};

typedef struct ST_MDL_MODEL_NODE_S {
    char acModelPath[QV_MDL_PATH_LEN];
    ST_MDL_ZAPU_MODEL *pstModel;
    uint32_t uiRefCnt; // channels using the model
    ST_MDL_LIST stLink;
} ST_MDL_MODEL_NODE;

struct QV_MDL_CHN_HANDLE_S {
    int32_t iFd;
    struct ST_MDL_MODEL_NODE_S *pstModelNode;
    struct QV_MDL_ZAPU_HANDLE_S *pComputeHandle;
    ST_MDL_COMPUTE_GROUP *pstGroup;
    ST_MDL_LIST stLink; // in the group's channel list
    char acModelPath[QV_MDL_PATH_LEN];
    uint32_t uiPriority;
    uint32_t uiDone;
    uint32_t uiResult;
    pthread_mutex_t stLock;
    ST_COM_COND stCond;
    // Queued tasks are numbered per channel (never 0); uiWaitSeq is the
    // one the channel waits for, 0 while none. Under stLock.
    uint32_t uiSeq;
    uint32_t uiWaitSeq;
    // Forward passes of the worker past the channel check whose completion
    // has not returned yet; the release waits for 0. Under the group lock.
    uint32_t uiInFlight;
};

// The live channel whose inference handle is pComputeHandle, or null.
// The caller holds the group lock.
QV_MDL_CHN_HANDLE QV_MDL_FindChn(ST_MDL_COMPUTE_GROUP *pstGroup, const void *pComputeHandle);

// The scheduler's forward function: runs one queued task of a live channel.
uint32_t QV_MDL_ForwardZapu(void *pComputeHandle, uint32_t uiWorkerIdx, ST_MDL_TASK *pstTask, void *pUserArg);

// Completion of a synchronous task, called in the worker with the channel as
// user argument. The forward result's padding word carries the number of the
// task it completes.
uint32_t QV_MDL_TaskSignal(void *pUserArg, ST_MDL_RESULT *pstFwdResult, ST_MDL_RESULT *pstDst, uint32_t code);
// Waits for the channel's awaited task until one deadline u32TimeOut ms away:
// its code, or the wait's error number with *pbTimedOut set.
uint32_t QV_MDL_TaskWait(QV_MDL_CHN_HANDLE pHandle, uint32_t u32TimeOut, bool *pbTimedOut);
// Copies the input into pstLocal (numbered uiSeq in its reserved word) and
// fills the channel's input blobs from it.
uint32_t QV_MDL_FillZapu(QV_MDL_CHN_HANDLE pHandle, const ST_MDL_INPUT *pstInput, ST_MDL_INPUT *pstLocal,
                         uint32_t uiSeq);
// Drops one reference of the node; the last one unloads the model.
uint32_t QV_MDL_DestoryModelNode(ST_MDL_COMPUTE_GROUP *pstGroup, ST_MDL_MODEL_NODE *pstNode);

// Test hook: called by QV_MDL_TaskSync between the push and the wait.
typedef void (*QV_MDL_SYNC_HOOK_FXN)(QV_MDL_CHN_HANDLE pHandle);
extern std::atomic<QV_MDL_SYNC_HOOK_FXN> g_qv_mdl_sync_hook;

void QV_MDL_ListInit(ST_MDL_LIST *pstHead);
void QV_MDL_ListInsertFront(ST_MDL_LIST *pstHead, ST_MDL_LIST *pstNode);
void QV_MDL_ListUnlink(ST_MDL_LIST *pstNode);
