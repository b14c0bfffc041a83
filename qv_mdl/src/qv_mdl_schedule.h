// Priority scheduler of the model service: a fixed pool of queued forward
// passes, ordered by a binary max-heap, run by worker threads.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "qv_com_thread.h"
#include "qv_mdl.h"

#define QV_MDL_SCHE_ERR_MALLOC 0x80c0000u
#define QV_MDL_SCHE_ERR_QUEUE_LEN 0x80c0001u
#define QV_MDL_SCHE_ERR_NULL 0x80c0002u
#define QV_MDL_SCHE_ERR_INPUT_SIZE 0x80c0003u
#define QV_MDL_SCHE_ERR_THREAD 0x80c0004u
#define QV_MDL_SCHE_ERR_FULL 0x80c0007u
#define QV_MDL_SCHE_ERR_NOT_INIT 0x80c0008u

#define QV_MDL_SCHE_NAME_LEN 8
#define QV_MDL_SCHE_MAX_WORKER 4
#define QV_MDL_SCHE_MAX_QUEUE_LEN 96 // a maximum length of 97 or more is refused
#define QV_MDL_SCHE_PRI_NUM 100
#define QV_MDL_SCHE_MAX_PRI (QV_MDL_SCHE_PRI_NUM - 1)
#define QV_MDL_SCHE_WORKER_PRIORITY 98

// Smallest input a push accepts: the worker reads the segment index and the
// image count from the queued copy.
#define QV_MDL_SCHE_MIN_INPUT_SIZE (offsetof(ST_MDL_INPUT, uiImgNum) + sizeof(uint32_t))

// fn(inference handle, worker index, task words of the element, user argument)
typedef uint32_t (*QV_MDL_SCHE_FWD_FXN)(void *pComputeHandle, uint32_t uiWorkerIdx, ST_MDL_TASK *pstTask,
                                        void *pUserArg);

typedef struct {
    char szName[QV_MDL_SCHE_NAME_LEN];
    uint32_t uiThreadNum;
    uint32_t auiCore[4];
    uint32_t uiDataSize;    // bytes of one element's data area
    uint32_t uiMaxQueueLen; // L: at most L - 1 waiting elements
    QV_MDL_SCHE_FWD_FXN pfnForward;
    void *pUserArg;
} ST_MDL_SCHE_PARAM;

// What a push hands over: the inference handle and the six task words.
typedef struct {
    void *pComputeHandle;
    ST_MDL_TASK stTask;
} ST_MDL_SCHE_TASK;
QV_ABI32_SIZE(ST_MDL_SCHE_TASK, 28);

// Element header; its data area follows it in the pool. In stTask the input
// pointer is the element's own data area, the input size its capacity and the
// priority word stays 0.
typedef struct {
    uint32_t uiValid; // 1 real task, 0 voided
    uint32_t uiUsrPri;
    uint32_t uiKey;       // priority * L + the priority's counter at the push
    uint32_t uiStartTime; // wall clock, ms
    void *pComputeHandle;
    ST_MDL_TASK stTask;
} ST_MDL_SCHE_ELEMENT;
QV_ABI32_SIZE(ST_MDL_SCHE_ELEMENT, 44);
QV_ABI32_OFFSET(ST_MDL_SCHE_ELEMENT, pComputeHandle, 16);
QV_ABI32_OFFSET(ST_MDL_SCHE_ELEMENT, stTask, 20);

typedef struct {
    pthread_mutex_t stLock; // guards everything below
    // Changed under stLock; also read by idle workers under the wake lock.
    std::atomic<uint32_t> uiCurQueueLen;
    uint32_t uiMaxQueueLen;
    uint32_t uiDataSize;
    uint32_t uiEleSize; // stride of the pool
    uint8_t *pu8Pool;   // L elements
    uint32_t auiPriCnt[QV_MDL_SCHE_PRI_NUM];
    // Position 0 is spare; 1 to the current length form the heap.
    ST_MDL_SCHE_ELEMENT *apstHeap[QV_MDL_SCHE_MAX_QUEUE_LEN];
} ST_MDL_SCHE_PRI_QUEUE;

typedef struct {
    char szName[QV_MDL_SCHE_NAME_LEN];
    uint32_t uiIdx;
    ST_MDL_SCHE_PRI_QUEUE *pstQueue;
    void *pUserArg;
    pthread_mutex_t *pstWakeLock;
    ST_COM_COND *pstWakeCond;
    ST_COM_THREAD stThread;
    uint32_t uiExit; // under the wake lock
    std::atomic<uint32_t> uiFwdOk;
    std::atomic<uint32_t> uiFwdFail;
    QV_MDL_SCHE_FWD_FXN pfnForward;
    // The worker's own copy of the element it runs, so that the pool buffer
    // can be reused by a push while the forward function reads the copy.
    ST_MDL_SCHE_ELEMENT stCur;
    uint8_t *pu8CurData;
} ST_MDL_SCHE_WORKER;

typedef struct {
    std::atomic<uint32_t> uiInited; // 1 after creation, 0 from the start of destruction
    pthread_mutex_t stWakeLock;
    ST_COM_COND stWakeCond;
    ST_MDL_SCHE_PARAM stParam;
    ST_MDL_SCHE_PRI_QUEUE stQueue;
    ST_MDL_SCHE_WORKER astWorker[QV_MDL_SCHE_MAX_WORKER];
    uint8_t *pu8WorkerData; // data areas of the workers' copies
} QV_MDL_SCHE_HANDLE;

uint32_t QV_MDL_ScheCreate(QV_MDL_SCHE_HANDLE **ppHandle, const ST_MDL_SCHE_PARAM *pstParam);
uint32_t QV_MDL_ScheTaskDo(QV_MDL_SCHE_HANDLE *pHandle, const ST_MDL_SCHE_TASK *pstTask, uint32_t uiPriority);
uint32_t QV_MDL_ScheFlushFakeTask(QV_MDL_SCHE_HANDLE *pHandle, void *pComputeHandle);
uint32_t QV_MDL_SchePrint(QV_MDL_SCHE_HANDLE *pHandle);
uint32_t QV_MDL_ScheDestory(QV_MDL_SCHE_HANDLE *pHandle);

// Worker body; the argument is its ST_MDL_SCHE_WORKER.
void *QV_MDL_ScheForwardTsk(void *arg);

// Queue operations, also driven directly by the benchmark. The push copies size
// bytes of data (checked by the caller) and returns 0 or
// QV_MDL_SCHE_ERR_FULL; the pop copies the top element into the worker's
// own copy and returns 1, or 0 when the queue is empty.
uint32_t QV_MDL_SchePriQueuePush(ST_MDL_SCHE_PRI_QUEUE *pstQueue, const ST_MDL_SCHE_ELEMENT *pstHead,
                                 const void *pData, uint32_t uiSize);
uint32_t QV_MDL_SchePriQueuePop(ST_MDL_SCHE_PRI_QUEUE *pstQueue, ST_MDL_SCHE_WORKER *pstWorker);
