#include "qv_tbd_common.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "guardc.h"
#include "qv_ivs_log.h"
#include "qv_mot.h"

namespace
{

// Float to int32 toward zero, saturated; NaN gives 0.
int32_t trunc_i32(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v < -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t null_arg(const char *name)
{
    QV_LOGE("%d, Return on error", static_cast<int32_t>(QV_MOT_ERR_NULL));
    QV_LOGE("%s", name);
    return QV_MOT_ERR_NULL;
}

// Address of a slot; null storage gives null so the bounded copy reports it.
uint8_t *slot(void *pStorage, uint32_t u32ElemSize, uint32_t u32Index)
{
    if (pStorage == nullptr)
        return nullptr;
    return static_cast<uint8_t *>(pStorage) + static_cast<size_t>(u32ElemSize) * u32Index;
}

int64_t min64(int64_t a, int64_t b)
{
    return a < b ? a : b;
}

int64_t max64(int64_t a, int64_t b)
{
    return a > b ? a : b;
}

int64_t inter_w(const int32_t *pA, const int32_t *pB)
{
    return min64(pA[2], pB[2]) - max64(pA[0], pB[0]);
}

int64_t inter_h(const int32_t *pA, const int32_t *pB)
{
    return min64(pA[3], pB[3]) - max64(pA[1], pB[1]);
}

int64_t area(const int32_t *p)
{
    return (int64_t{p[2]} - p[0]) * (int64_t{p[3]} - p[1]);
}

} // namespace

void QV_TBD_RectChange(ST_IVS_RECT *pstRect16, ST_TBD_RECT *pstRect, int32_t iDirection)
{
    if (pstRect16 == nullptr || pstRect == nullptr)
        return;
    if (iDirection == QV_TBD_RECT_TO_CORNER) {
        pstRect->left = pstRect16->x;
        pstRect->top = pstRect16->y;
        pstRect->right = pstRect16->x + pstRect16->w;
        pstRect->bottom = pstRect16->y + pstRect16->h;
    } else if (iDirection == QV_TBD_CORNER_TO_RECT) {
        pstRect16->x = static_cast<int16_t>(pstRect->left);
        pstRect16->y = static_cast<int16_t>(pstRect->top);
        pstRect16->w = static_cast<int16_t>(int64_t{pstRect->right} - pstRect->left);
        pstRect16->h = static_cast<int16_t>(int64_t{pstRect->bottom} - pstRect->top);
    }
}

void QV_IVS_RectChangeByResolution(const ST_TBD_RECT *pstSrc, ST_TBD_RECT *pstDst, float fScaleX,
                                   float fScaleY, int32_t iWidth, int32_t iHeight)
{
    if (pstSrc == nullptr || pstDst == nullptr)
        return;
    const int32_t l = trunc_i32(static_cast<float>(pstSrc->left) * fScaleX);
    const int32_t t = trunc_i32(static_cast<float>(pstSrc->top) * fScaleY);
    const int32_t r = trunc_i32(static_cast<float>(pstSrc->right) * fScaleX);
    const int32_t b = trunc_i32(static_cast<float>(pstSrc->bottom) * fScaleY);
    pstDst->left = l > 0 ? l : 0;
    pstDst->top = t > 0 ? t : 0;
    pstDst->right = r < iWidth - 1 ? r : iWidth - 1;
    pstDst->bottom = b < iHeight - 1 ? b : iHeight - 1;
}

int32_t QV_TBD_ObjOverlapRect(const int32_t *pA, const int32_t *pB, float *pftOverlapArea)
{
    if (pftOverlapArea == nullptr)
        return static_cast<int32_t>(null_arg("pftOverlapArea"));
    *pftOverlapArea = 0.0f;
    if (pA == nullptr)
        return static_cast<int32_t>(null_arg("pA"));
    if (pB == nullptr)
        return static_cast<int32_t>(null_arg("pB"));
    const int64_t iw = inter_w(pA, pB);
    const int64_t ih = inter_h(pA, pB);
    if (iw < 0 || ih < 0)
        return 0;
    const int64_t areaA = area(pA);
    if (areaA <= 0)
        return 0;
    *pftOverlapArea = static_cast<float>(iw * ih) / static_cast<float>(areaA);
    return *pftOverlapArea > 0.5f ? 1 : 0;
}

int32_t QV_TBD_ObjOverlapRect_Total(const int32_t *pA, const int32_t *pB, float *pftOverlapArea)
{
    if (pftOverlapArea == nullptr)
        return static_cast<int32_t>(null_arg("pftOverlapArea"));
    *pftOverlapArea = 0.0f;
    if (pA == nullptr)
        return static_cast<int32_t>(null_arg("pA"));
    if (pB == nullptr)
        return static_cast<int32_t>(null_arg("pB"));
    const int64_t iw = inter_w(pA, pB);
    if (iw < 0)
        return 0;
    const int64_t ih = inter_h(pA, pB);
    if (ih < 0)
        return 0;
    const int64_t inter = iw * ih;
    const int64_t uni = area(pA) + area(pB) - inter;
    if (uni <= 0)
        return 0;
    *pftOverlapArea = static_cast<float>(inter) / static_cast<float>(uni);
    return *pftOverlapArea > 0.5f ? 1 : 0;
}

uint32_t QV_IVS_ArrayInit(ST_IVS_ARRAY *pstArray, uint32_t u32ElemSize, uint32_t u32Capacity)
{
    if (pstArray == nullptr)
        return null_arg("pstArray");
    if (u32Capacity == 0 || u32ElemSize == 0)
        return QV_MOT_ERR_VALUE;
    pstArray->u32Count = 0;
    pstArray->u32Capacity = u32Capacity;
    pstArray->u32ElemSize = u32ElemSize;
    pstArray->u32Newest = 0;
    return 0;
}

uint32_t QV_IVS_ArrayPush(ST_IVS_ARRAY *pstArray, void *pStorage, const void *pElem)
{
    if (pstArray == nullptr)
        return null_arg("pstArray");
    const uint32_t cap = pstArray->u32Capacity;
    const uint32_t size = pstArray->u32ElemSize;
    if (cap == 0 || size == 0)
        return QV_MOT_ERR_VALUE;
    uint32_t idx;
    if (pstArray->u32Newest != 0)
        idx = (pstArray->u32Newest + 1u) % cap;
    else
        idx = pstArray->u32Count == 0 ? 0u : 1u % cap;
    const int ret = memcpy_s(slot(pStorage, size, idx), size, pElem, size);
    if (ret != 0) {
        QV_LOGE("memcpy failed!");
        return static_cast<uint32_t>(ret);
    }
    pstArray->u32Newest = idx;
    if (pstArray->u32Count != cap)
        pstArray->u32Count++;
    return 0;
}

uint32_t QV_IVS_ArrayEraseMb(ST_IVS_ARRAY *pstArray, void *pStorage, uint32_t u32Index)
{
    if (pstArray == nullptr)
        return null_arg("pstArray");
    if (u32Index >= pstArray->u32Count)
        return QV_MOT_ERR_INDEX;
    const uint32_t size = pstArray->u32ElemSize;
    const bool full = pstArray->u32Count == pstArray->u32Capacity;
    // The last element; moving it onto itself is skipped.
    const uint32_t last = full ? pstArray->u32Capacity - 1u : pstArray->u32Count - 1u;
    if (u32Index != last) {
        const int ret = memcpy_s(slot(pStorage, size, u32Index), size, slot(pStorage, size, last), size);
        if (ret != 0) {
            if (full)
                QV_LOGE("memcpy failed!");
            else
                QV_LOGE("memcpy_s  error is %d", ret);
        }
    }
    pstArray->u32Count--;
    if (full)
        pstArray->u32Newest = pstArray->u32Count != 0 ? pstArray->u32Count - 1u : 0u;
    else if (pstArray->u32Newest != 0)
        pstArray->u32Newest--;
    const int ret = memset_s(slot(pStorage, size, last), size, 0, size);
    if (ret != 0)
        QV_LOGE("memset_s is error!");
    return static_cast<uint32_t>(ret);
}

void QV_IVS_GetArrayData(const void *pStorage, void *pOut, uint32_t u32ElemSize, uint32_t n,
                         ST_IVS_ARRAY stArray)
{
    const uint32_t cap = stArray.u32Capacity;
    if (cap == 0 || n == 0)
        return;
    if (pStorage == nullptr || pOut == nullptr || u32ElemSize == 0) {
        QV_LOGE("memcpy failed!");
        return;
    }
    // Newest first: walk the slots downwards, wrapping once past slot 0.
    const uint8_t *src = static_cast<const uint8_t *>(pStorage);
    uint8_t *dst = static_cast<uint8_t *>(pOut);
    uint32_t idx = stArray.u32Newest % cap;
    if (u32ElemSize == sizeof(uint32_t)) {
        // Points, sizes and scores: one word an element.
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t v;
            memcpy(&v, src + uint64_t{idx} * sizeof v, sizeof v);
            memcpy(dst + uint64_t{k} * sizeof v, &v, sizeof v);
            idx = idx == 0 ? cap - 1 : idx - 1;
        }
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        memcpy(dst + uint64_t{k} * u32ElemSize, src + uint64_t{idx} * u32ElemSize, u32ElemSize);
        idx = idx == 0 ? cap - 1 : idx - 1;
    }
}
