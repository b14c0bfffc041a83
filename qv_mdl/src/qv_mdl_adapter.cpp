// Adapter: one model channel of the application's own model, run synchronously.
#include "qv_mdl_adapter.h"

#include <cstring>

#include "guardc.h"
#include "qv_ipc_global.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"
#include "qv_mdl.h"

namespace {

// Written into the handle at creation and compared by QV_ADAPTER_Task before it uses the handle.
constexpr uint32_t kAdapterMagic = 0x01234567u;
// Limit for the wait after a task has been queued, so time spent behind other tasks counts as
// well.
constexpr uint32_t kAdapterTimeoutMs = 3000;
// Narrower than the 32 that QV_MDL_CreateChn accepts.
constexpr uint32_t kMaxBatch = 8;
constexpr uint32_t kMaxPriority = 99;

// What the opaque pointer of the C interface refers to. It owns its channel, and
// QV_ADAPTER_Destory gives back both.
struct QV_ADAPTER_HANDLE {
    uint32_t uiMagic;
    uint32_t uiPriority;
    QV_MDL_CHN_HANDLE pChn;
    uint32_t uiUnused;
    ST_MDL_RESULT stResult; // the last forward pass; outputs point into the channel's blobs
};

// A failed name copy is only logged; the type and dimensions already written stay.
void put_node(ST_ADAPTER_NODE *pstDst, const ST_MDL_NODE_ATTR *pstSrc)
{
    pstDst->blobType = pstSrc->uiBlobType;
    pstDst->width = pstSrc->uiWidth;
    pstDst->height = pstSrc->uiHeight;
    if (memcpy_s(pstDst->acName, sizeof pstDst->acName, pstSrc->szName, sizeof pstSrc->szName) != 0)
        QV_LOGE("memcpy_s szName error");
}

} // namespace

extern "C" {

// Checks the arguments, then builds the handle around one new channel. *ppHandle is written on
// success alone, so after an error the caller has nothing to release.
uint32_t QV_ADAPTER_Create(void *pGlobalHandle, void **ppHandle, const ST_ADAPTER_CREATE_PARAM *pstParam)
{
    if (pGlobalHandle == nullptr) {
        QV_LOGE("pGlobalHandle NULL");
        return QV_ADAPTER_ERR_NULL;
    }
    if (ppHandle == nullptr) {
        QV_LOGE("handle NULL");
        return QV_ADAPTER_ERR_NULL;
    }
    if (pstParam == nullptr) {
        QV_LOGE("createParam NULL");
        return QV_ADAPTER_ERR_NULL;
    }
    if (pstParam->batchNum > kMaxBatch) {
        QV_LOGE("batchNum %d error", pstParam->batchNum);
        return QV_ADAPTER_ERR_VALUE;
    }
    if (pstParam->priority > kMaxPriority) {
        QV_LOGE("priority %d error", pstParam->priority);
        return QV_ADAPTER_ERR_VALUE;
    }
    // The model service belongs to the global handle and must have been initialised before any
    // adapter is created.
    QV_MDL_HANDLE pMdl = static_cast<QV_IPC_GLOBAL_HANDLE *>(pGlobalHandle)->pMdlHandle;
    if (pMdl == nullptr) {
        QV_LOGE("please init alg!!!");
        return QV_ADAPTER_ERR_NULL;
    }
    QV_ADAPTER_HANDLE *pHandle = static_cast<QV_ADAPTER_HANDLE *>(QV_MALLOC(sizeof(QV_ADAPTER_HANDLE)));
    if (pHandle == nullptr) {
        QV_LOGE("alloc hdl error");
        return QV_ADAPTER_ERR_MALLOC;
    }
    memset(pHandle, 0, sizeof *pHandle);
    pHandle->uiMagic = kAdapterMagic;

    ST_MDL_CHN_PARAM stChn;
    memset(&stChn, 0, sizeof stChn);
    // Lending the pointer is enough, because QV_MDL_CreateChn copies the path into its own record.
    stChn.modelPath = pstParam->acModelPath;
    stChn.batchNum = pstParam->batchNum;
    stChn.max_roi_num = pstParam->max_roi_num;
    stChn.uiOpxDma = 0;
    stChn.uiPriority = pstParam->priority;
    stChn.uiFillMode = 0; // every image into source blob 0 as one batch
    uint32_t ret = QV_MDL_CreateChn(&pHandle->pChn, pMdl, &stChn);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateChn error");
        QV_FREE(pHandle);
        return ret;
    }
    pHandle->uiPriority = pstParam->priority;
    *ppHandle = pHandle;
    return 0;
}

// Runs one batch and returns when it has finished or the wait has expired. Calls on one handle
// must not overlap: they share stResult and the channel's single wait slot.
uint32_t QV_ADAPTER_Task(void *pHandle, const ST_ADAPTER_TASK *pstTask, ST_ADAPTER_RESULT *pstResult)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle NULL");
        return QV_ADAPTER_ERR_NULL;
    }
    if (pstTask == nullptr) {
        QV_LOGE("task NULL");
        return QV_ADAPTER_ERR_NULL;
    }
    if (pstResult == nullptr) {
        QV_LOGE("pstResult NULL");
        return QV_ADAPTER_ERR_NULL;
    }
    if (pstTask->imageNum == 0) {
        QV_LOGE("imageNum is 0");
        return QV_ADAPTER_ERR_NULL;
    }
    if (pstTask->imageNum > QV_ADAPTER_MAX_IMAGES) {
        QV_LOGE("imageNum %d error", pstTask->imageNum);
        return QV_ADAPTER_ERR_VALUE;
    }
    QV_ADAPTER_HANDLE *pAdapter = static_cast<QV_ADAPTER_HANDLE *>(pHandle);
    if (pAdapter->uiMagic != kAdapterMagic) {
        QV_LOGE("magic error");
        return QV_ADAPTER_ERR_VALUE;
    }
    // Cleared first so that a failed pass cannot leave the outputs of the previous one behind.
    memset(&pAdapter->stResult, 0, sizeof pAdapter->stResult);

    // May live on the stack because QV_MDL_TaskSync copies the header and images before it queues
    // anything.
    ST_MDL_INPUT stInput;
    memset(&stInput, 0, sizeof stInput);
    stInput.uiRawData = 0;
    stInput.uiSegIdx = pstTask->segIdx;
    stInput.uiImgNum = pstTask->imageNum;
    // imageNum was checked against QV_ADAPTER_MAX_IMAGES above, which bounds what is read from the
    // caller's array.
    if (memcpy_s(stInput.astImage, sizeof stInput.astImage, pstTask->astImage,
                 pstTask->imageNum * sizeof(ST_DL_IMAGE)) != 0)
        QV_LOGE("memcpy_s image error");

    ST_MDL_TASK stTask;
    memset(&stTask, 0, sizeof stTask);
    stTask.pstInput = &stInput;
    stTask.uiInputSize = sizeof stInput;
    stTask.uiPriority = pAdapter->uiPriority;
    // On an error the function returns before pstResult is touched, so its previous contents
    // remain.
    uint32_t ret = QV_MDL_TaskSync(pAdapter->pChn, &stTask, &pAdapter->stResult, kAdapterTimeoutMs);
    if (ret != 0) {
        QV_LOGE("QV_MDL_TaskSync error: 0x%x", ret);
        return ret;
    }

    const ST_MDL_RESULT *pstFwd = &pAdapter->stResult;
    // The reported count is capped before it indexes astOut. The loop copies addresses rather than
    // tensor data, so the caller reads the channel's memory directly.
    uint32_t outNum = pstFwd->uiOutNum < QV_MDL_MAX_BLOBS ? pstFwd->uiOutNum : QV_MDL_MAX_BLOBS;
    for (uint32_t i = 0; i < outNum; ++i) {
        const ST_MDL_BLOB *pstSrc = &pstFwd->astOut[i];
        ST_ADAPTER_BLOB *pstDst = &pstResult->astOut[i];
        pstDst->num = pstSrc->uiNum;
        pstDst->stride = pstSrc->uiStride;
        pstDst->u64VirAddr = pstSrc->u64VirAddr;
        pstDst->u64PhyAddr = pstSrc->u64PhyAddr;
        pstDst->width = pstSrc->uiWidth;
        pstDst->height = pstSrc->uiHeight;
        pstDst->channels = pstSrc->uiChannels;
        pstDst->blobType = pstSrc->uiBlobType;
    }
    pstResult->outNum = outNum;
    return 0;
}

// Appends the nodes of one segment to the caller's lists, so inNum and outNum must be set
// beforehand, to 0 for a first call. Repeated calls can then gather several segments.
uint32_t QV_ADAPTER_GetNetAttr(void *pHandle, uint32_t segIdx, ST_ADAPTER_NET_ATTR *pstAttr)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle NULL");
        return QV_ADAPTER_ERR_NULL;
    }
    if (pstAttr == nullptr) {
        QV_LOGE("attr NULL");
        return QV_ADAPTER_ERR_NULL;
    }
    QV_ADAPTER_HANDLE *pAdapter = static_cast<QV_ADAPTER_HANDLE *>(pHandle);
    ST_MDL_CHN_ATTR stAttr;
    // Slots that the query does not fill read as zero.
    memset(&stAttr, 0, sizeof stAttr);
    uint32_t ret = QV_MDL_GetChnAttr(pAdapter->pChn, segIdx, &stAttr);
    if (ret != 0) {
        QV_LOGE("QV_MDL_GetChnAttr error: 0x%x", ret);
        return ret;
    }
    // The caller's counts give where to write; nothing is written past the 16 slots.
    for (uint32_t i = 0; i < QV_MDL_MAX_BLOBS && pstAttr->inNum < QV_ADAPTER_MAX_BLOBS; ++i)
        put_node(&pstAttr->astIn[pstAttr->inNum++], &stAttr.astIn[i]);
    for (uint32_t i = 0; i < QV_MDL_MAX_BLOBS && pstAttr->outNum < QV_ADAPTER_MAX_BLOBS; ++i)
        put_node(&pstAttr->astOut[pstAttr->outNum++], &stAttr.astOut[i]);
    return 0;
}

uint32_t QV_ADAPTER_Destory(void *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle NULL");
        return QV_ADAPTER_ERR_NULL;
    }
    QV_ADAPTER_HANDLE *pAdapter = static_cast<QV_ADAPTER_HANDLE *>(pHandle);
    // The channel goes first: QV_MDL_DeleteChn waits out a running pass, whose task still carries
    // a pointer to this handle's stResult. pChn is only null if no channel was attached.
    if (pAdapter->pChn != nullptr)
        QV_MDL_DeleteChn(pAdapter->pChn);
    QV_FREE(pAdapter);
    return 0;
}

} // extern "C"
