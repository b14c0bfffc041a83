// The tracker's toolbox: rectangle conversions, overlap measures and the ring
// array that holds the tracklet lists and every per-tracklet history.
#pragma once

#include <cstdint>

#include "qv_ivs_geom.h"

// Corner rectangle; width right - left, height bottom - top.
typedef struct {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} ST_TBD_RECT;

// Ring-array descriptor; the element storage is passed with every call.
// While fewer elements than slots are held and only push and erase are used,
// the elements occupy slots 0 to count - 1 and the newest index is count - 1.
typedef struct {
    uint32_t u32Count;
    uint32_t u32Capacity;
    uint32_t u32ElemSize;
    uint32_t u32Newest;
} ST_IVS_ARRAY;

#define QV_TBD_RECT_TO_CORNER 1
#define QV_TBD_CORNER_TO_RECT 0

// Direction 1: corners from the 16-bit (x, y, w, h); 0: the 16-bit form from the corners.
void QV_TBD_RectChange(ST_IVS_RECT *pstRect16, ST_TBD_RECT *pstRect, int32_t iDirection);
// Scales and clips a corner rectangle into width x height.
void QV_IVS_RectChangeByResolution(const ST_TBD_RECT *pstSrc, ST_TBD_RECT *pstDst, float fScaleX, float fScaleY,
                                   int32_t iWidth, int32_t iHeight);
// Share of A covered by B; returns 1 when above 0.5, or 0x8020000 for a null share.
int32_t QV_TBD_ObjOverlapRect(const int32_t *pA, const int32_t *pB, float *pftOverlapArea);
// Intersection over union; returns 1 when above 0.5, or 0x8020000 for a null result.
int32_t QV_TBD_ObjOverlapRect_Total(const int32_t *pA, const int32_t *pB, float *pftOverlapArea);

uint32_t QV_IVS_ArrayInit(ST_IVS_ARRAY *pstArray, uint32_t u32ElemSize, uint32_t u32Capacity);
// Copies pElem into the next slot; a full array overwrites its oldest element.
uint32_t QV_IVS_ArrayPush(ST_IVS_ARRAY *pstArray, void *pStorage, const void *pElem);
// Moves the last element into the slot of index.
uint32_t QV_IVS_ArrayEraseMb(ST_IVS_ARRAY *pstArray, void *pStorage, uint32_t u32Index);
// Copies n elements, newest first.
void QV_IVS_GetArrayData(const void *pStorage, void *pOut, uint32_t u32ElemSize, uint32_t n, ST_IVS_ARRAY stArray);
