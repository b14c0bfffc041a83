/*
 * Classifies one target from several crops of it: a synchronous network pass scores the crops, and
 * the strongest class score among them picks the type code. Create checks its arguments, allocates
 * a handle and opens a model channel on it; Process copies the crops into the handle's task input,
 * waits for the pass and hands the first output blob to decode. The task input and the forward
 * result live in the handle, so calls on one handle must not overlap. Destory closes the channel
 * before it frees the handle.
 */
#include "qv_rec_nvs.h"

#include <cstring>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_ivs_memory.h"

namespace
{

// Raw scores are integers in units of 1/4096, so a raw 3072 becomes a confidence of 0.75.
constexpr float kFix = 4096.0f;

int32_t I(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// The codes do not follow class order: class 2 gives 4 and class 3 gives 3. An index past the
// table gives 0.
uint32_t class_to_type(uint32_t cls)
{
    static const uint32_t kTypes[4] = {1, 2, 4, 3};
    return cls < 4 ? kTypes[cls] : 0;
}

// Picks the best class of each crop row; writes the result only for a crop
// whose confidence beats every earlier one.
void decode(const ST_MDL_BLOB &b, uint32_t num, ST_NVS_RESULT *res)
{
    const uint32_t rows = b.uiNum < num ? b.uiNum : num;
    const uint32_t perRow = b.uiStride / sizeof(int32_t);
    // The stride caps the columns too, so a scan stays inside its row: a width of 4 with a 12-byte
    // stride reads 3 classes.
    const uint32_t classes = b.uiWidth < perRow ? b.uiWidth : perRow;
    const uint8_t *base = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(b.u64VirAddr));
    float best = 0.0f;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint8_t *row = base + uint64_t{i} * b.uiStride;
        int32_t top = 0;
        uint32_t cls = 0;
        for (uint32_t c = 0; c < classes; ++c) {
            int32_t v;
            memcpy(&v, row + uint64_t{c} * sizeof v, sizeof v);
            // Starting from 0 with a strict test, negative scores are passed over and a tie keeps
            // the lower class.
            if (v > top) {
                top = v;
                cls = c;
            }
        }
        const float conf = static_cast<float>(top) / kFix;
        QV_LOGD("nvs crop %d class %d conf %f", I(i), I(cls), conf);
        if (conf > best) {
            best = conf;
            res->type = class_to_type(cls);
            res->conf = conf;
        }
    }
}

} // namespace

uint32_t QV_REC_NvsCreate(QV_NVS_HANDLE **ppHandle, const ST_NVS_CREATE_PARAM *pstCreateParam)
{
    if (ppHandle == nullptr) {
        QV_LOGE("ppHandle is null");
        return QV_NVS_ERR_NULL;
    }
    if (pstCreateParam == nullptr) {
        QV_LOGE("pstCreateParam is null");
        return QV_NVS_ERR_NULL;
    }
    if (pstCreateParam->pMdlHandle == nullptr) {
        QV_LOGE("pMdlHandle is null");
        return QV_NVS_ERR_NULL;
    }
    QV_NVS_HANDLE *h = static_cast<QV_NVS_HANDLE *>(QV_MALLOC(sizeof(QV_NVS_HANDLE)));
    if (h == nullptr) {
        QV_LOGE("alloc hdl is null");
        return QV_NVS_ERR_ALLOC;
    }
    const int rc = memset_s(h, sizeof *h, 0, sizeof *h);
    if (rc != 0)
        QV_LOGE("memset_s hdl error %d", rc);
    h->uiBatch = pstCreateParam->uiBatch;

    ST_MDL_CHN_PARAM p;
    memset(&p, 0, sizeof p);
    p.modelPath = pstCreateParam->pcModelPath;
    p.batchNum = h->uiBatch;
    p.uiPriority = QV_NVS_PRIORITY;
    // On failure the handle is freed here and *ppHandle stays untouched; it is set once the
    // channel exists.
    const uint32_t ret = QV_MDL_CreateChn(&h->pMdlChn, pstCreateParam->pMdlHandle, &p);
    if (ret != 0) {
        QV_LOGE("QV_MDL_CreateChn error");
        QV_FREE(h);
        return ret;
    }
    QV_LOGI("nvs batch: %d", I(h->uiBatch));
    *ppHandle = h;
    return 0;
}

uint32_t QV_REC_NvsProcess(QV_NVS_HANDLE *pHandle, const ST_NVS_INPUT *pstInput, ST_NVS_RESULT *pstOutResult)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_NVS_ERR_NULL;
    }
    if (pstInput == nullptr) {
        QV_LOGE("pstInput is null");
        return QV_NVS_ERR_NULL;
    }
    const uint32_t num = pstInput->uiNum;
    if (num == 0) {
        QV_LOGE("uiNum is 0");
        return QV_NVS_ERR_PARAM;
    }
    // The task input takes no more crops than the channel's batch and the input record hold.
    const uint32_t limit = pHandle->uiBatch < QV_NVS_MAX_CROP ? pHandle->uiBatch : QV_NVS_MAX_CROP;
    if (num > limit) {
        QV_LOGE("uiNum %d is above %d", I(num), I(limit));
        return QV_NVS_ERR_PARAM;
    }
    if (pstOutResult == nullptr) {
        QV_LOGE("pstOutResult is null");
        return QV_NVS_ERR_NULL;
    }

    QV_NVS_HANDLE *h = pHandle;
    ST_MDL_INPUT &in = h->stTaskInput;
    // Clearing the last result first keeps an old blob address from passing the test that follows
    // the task.
    if (memset_s(&h->stFwdResult, sizeof h->stFwdResult, 0, sizeof h->stFwdResult) != 0 ||
        memset_s(&in, sizeof in, 0, sizeof in) != 0)
        QV_LOGE("memset_s stFwdInfo error");
    in.uiImgNum = num;
    if (memcpy_s(in.astImage, sizeof in.astImage, pstInput->astImage, num * sizeof pstInput->astImage[0]) !=
        0)
        QV_LOGE("memcpy_s stFwdInfo image error");

    ST_MDL_TASK task = {nullptr, nullptr, &in, sizeof in, QV_NVS_PRIORITY, nullptr};
    const uint32_t ret = QV_MDL_TaskSync(h->pMdlChn, &task, &h->stFwdResult, QV_NVS_TIMEOUT_MS);
    if (ret != 0) {
        QV_LOGE("QV_MDL_TaskSync. uiVtrNum %d", I(num));
        return ret;
    }
    const ST_MDL_RESULT &fwd = h->stFwdResult;
    if (fwd.uiOutNum == 0 || fwd.astOut[0].u64VirAddr == 0) {
        QV_LOGE("nvs output blob num %d, none to decode", I(fwd.uiOutNum));
        return QV_NVS_ERR_BLOB;
    }
    // The blob may hold more rows than there are crops; passing num keeps decode from scoring the
    // surplus.
    decode(fwd.astOut[0], num, pstOutResult);
    return 0;
}

uint32_t QV_REC_NvsDestory(QV_NVS_HANDLE *pHandle)
{
    if (pHandle == nullptr) {
        QV_LOGE("handle is null");
        return QV_NVS_ERR_NULL;
    }
    if (pHandle->pMdlChn != nullptr)
        QV_MDL_DeleteChn(pHandle->pMdlChn);
    QV_FREE(pHandle);
    return 0;
}
