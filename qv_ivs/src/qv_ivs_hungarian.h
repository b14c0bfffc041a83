// General assignment solver of capacity 80 (detection matching).
#pragma once

#include <cstdint>

#include "qv_ivs_hungarian_core.h"

#define QV_IVS_HUNGARIAN_MAX 80
#define QV_IVS_HUNGARIAN_FAIL (-1)

typedef qv::HungarianRecord<QV_IVS_HUNGARIAN_MAX> ST_IVS_HUNGARIAN;

// cost: rows x cols with row stride QV_IVS_HUNGARIAN_MAX; mode 1 maximises.
// Returns 0, or -1 when rows or cols lie outside 0..80 (the record is then
// left untouched).
int32_t QV_IVS_HungarianInit(ST_IVS_HUNGARIAN *pHandle, const int32_t *cost, int32_t rows, int32_t cols,
                             int32_t mode);
// Returns 0 with aiAssignMatrix filled, or -1 when the self-check fails.
int32_t QV_IVS_HungarianSolve(ST_IVS_HUNGARIAN *pHandle);
