// Model service: the service handle, its compute group and model channels.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "qv_com_thread.h"
#include "qv_mdl.h"
#include "qv_mdl_schedule.h"

#define QV_MDL_SCHE_NAME "zapu"
#define QV_MDL_ELEMENT_DATA_SIZE 1808u // one ST_MDL_INPUT as the target lays it out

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
} ST_MDL_COMPUTE_GROUP;

struct QV_MDL_HANDLE_S {
    int32_t iFd;
    ST_MDL_INIT_PARAM stInitParam;
    ST_MDL_COMPUTE_GROUP stGroup;
};

struct ST_MDL_MODEL_NODE_S;
struct QV_MDL_ZAPU_HANDLE_S;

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
};

// The live channel whose inference handle is pComputeHandle, or null.
// The caller holds the group lock.
QV_MDL_CHN_HANDLE QV_MDL_FindChn(ST_MDL_COMPUTE_GROUP *pstGroup, const void *pComputeHandle);

// The scheduler's forward function: runs one queued task of a live channel.
uint32_t QV_MDL_ForwardZapu(void *pComputeHandle, uint32_t uiWorkerIdx, ST_MDL_TASK *pstTask, void *pUserArg);

void QV_MDL_ListInit(ST_MDL_LIST *pstHead);
void QV_MDL_ListInsertFront(ST_MDL_LIST *pstHead, ST_MDL_LIST *pstNode);
void QV_MDL_ListUnlink(ST_MDL_LIST *pstNode);
