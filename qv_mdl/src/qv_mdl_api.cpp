#include "qv_mdl_api.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

void QV_MDL_ListInit(ST_MDL_LIST *pstHead)
{
    pstHead->pstNext = pstHead;
    pstHead->pstPrev = pstHead;
}

void QV_MDL_ListInsertFront(ST_MDL_LIST *pstHead, ST_MDL_LIST *pstNode)
{
    pstNode->pstNext = pstHead->pstNext;
    pstNode->pstPrev = pstHead;
    pstHead->pstNext->pstPrev = pstNode;
    pstHead->pstNext = pstNode;
}

void QV_MDL_ListUnlink(ST_MDL_LIST *pstNode)
{
    pstNode->pstPrev->pstNext = pstNode->pstNext;
    pstNode->pstNext->pstPrev = pstNode->pstPrev;
    pstNode->pstNext = pstNode;
    pstNode->pstPrev = pstNode;
}

QV_MDL_CHN_HANDLE QV_MDL_FindChn(ST_MDL_COMPUTE_GROUP *pstGroup, const void *pComputeHandle)
{
    for (ST_MDL_LIST *p = pstGroup->stChnList.pstNext; p != &pstGroup->stChnList; p = p->pstNext) {
        QV_MDL_CHN_HANDLE pChn = reinterpret_cast<QV_MDL_CHN_HANDLE>(
            reinterpret_cast<uint8_t *>(p) - offsetof(struct QV_MDL_CHN_HANDLE_S, stLink));
        if (pChn->pComputeHandle == pComputeHandle)
            return pChn;
    }
    return nullptr;
}

uint32_t QV_MDL_ForwardZapu(void *pComputeHandle, uint32_t uiWorkerIdx, ST_MDL_TASK *pstTask, void *pUserArg)
{
    (void)uiWorkerIdx;
    (void)pstTask;
    ST_MDL_COMPUTE_GROUP *pstGroup = static_cast<ST_MDL_COMPUTE_GROUP *>(pUserArg);
    pthread_mutex_lock(&pstGroup->stLock);
    QV_MDL_CHN_HANDLE pChn = QV_MDL_FindChn(pstGroup, pComputeHandle);
    pthread_mutex_unlock(&pstGroup->stLock);
    if (pChn == nullptr) {
        QV_LOGE("handle %p not exit", pComputeHandle);
        return 0;
    }
    // The forward pass itself comes with the inference layer.
    return 0;
}

namespace {

uint32_t QV_MDL_CreateSche(QV_MDL_HANDLE pHandle, const ST_MDL_INIT_PARAM *pstInitParam)
{
    ST_MDL_SCHE_PARAM stParam;
    memset(&stParam, 0, sizeof stParam);
    memcpy(stParam.szName, QV_MDL_SCHE_NAME, sizeof QV_MDL_SCHE_NAME);
    stParam.uiThreadNum = pstInitParam->uiThreadNum;
    for (int i = 0; i < 4; ++i)
        stParam.auiCore[i] = pstInitParam->auiCore[i];
    stParam.uiDataSize = sizeof(ST_MDL_INPUT);
    stParam.uiMaxQueueLen = pstInitParam->uiMaxQueueLen;
    stParam.pfnForward = QV_MDL_ForwardZapu;
    stParam.pUserArg = &pHandle->stGroup;
    uint32_t ret = QV_MDL_ScheCreate(&pHandle->stGroup.pstSche, &stParam);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ScheCreate error");
        return ret;
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t QV_MDL_Init(QV_MDL_HANDLE *ppHandle, const ST_MDL_INIT_PARAM *pstInitParam)
{
    if (ppHandle == nullptr) {
        QV_LOGE("gHandle is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstInitParam == nullptr) {
        QV_LOGE("initParam is null");
        return QV_MDL_ERR_NULL;
    }
    if (pstInitParam->uiThreadNum > QV_MDL_SCHE_MAX_WORKER) {
        QV_LOGE("thread num %d error", static_cast<int>(pstInitParam->uiThreadNum));
        return QV_MDL_ERR_VALUE;
    }
    QV_MDL_HANDLE pHandle = static_cast<QV_MDL_HANDLE>(QV_MALLOC(sizeof(struct QV_MDL_HANDLE_S)));
    if (pHandle == nullptr) {
        QV_LOGE("alloc ghandle is null");
        return QV_MDL_ERR_MALLOC;
    }
    memset(pHandle, 0, sizeof *pHandle);
    ST_MDL_COMPUTE_GROUP *pstGroup = &pHandle->stGroup;
    QV_MDL_ListInit(&pstGroup->stModelList);
    QV_MDL_ListInit(&pstGroup->stChnList);
    pthread_mutex_init(&pstGroup->stLock, nullptr);
    pstGroup->iRefCnt = 0;
    pstGroup->uiShareModel = pstInitParam->uiShareModel;

    uint32_t ret = QV_MDL_CreateSche(pHandle, pstInitParam);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateSche. failed");
        pthread_mutex_destroy(&pstGroup->stLock);
        QV_FREE(pHandle);
        return ret;
    }
    pHandle->stInitParam = *pstInitParam;
    *ppHandle = pHandle;
    return 0;
}

int32_t QV_MDL_GetServiceFd(QV_MDL_HANDLE pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("pMdlHandle is null");
        return 0;
    }
    return pHandle->iFd;
}

uint32_t QV_MDL_Destory(QV_MDL_HANDLE pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("gHandle is null");
        return QV_MDL_ERR_NULL;
    }
    ST_MDL_COMPUTE_GROUP *pstGroup = &pHandle->stGroup;
    pthread_mutex_lock(&pstGroup->stLock);
    int32_t iRefCnt = pstGroup->iRefCnt;
    pthread_mutex_unlock(&pstGroup->stLock);
    if (iRefCnt != 0) {
        // Never release the service under live channels.
        QV_LOGE("group is ref %d error", iRefCnt);
        return QV_MDL_ERR_VALUE;
    }
    uint32_t ret = QV_MDL_ScheDestory(pstGroup->pstSche);
    if (ret != 0) {
        QV_LOGE("QV_MDL_ScheDestory error");
        return ret;
    }
    pstGroup->pstSche = nullptr;
    pthread_mutex_destroy(&pstGroup->stLock);
    if (pHandle->iFd != 0)
        close(pHandle->iFd);
    QV_FREE(pHandle);
    QV_LOGE("QV_MDL_Destory exit!!!");
    return 0;
}

} // extern "C"
