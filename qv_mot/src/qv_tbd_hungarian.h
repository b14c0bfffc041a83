// The tracker's assignment solver of capacity 100 (local and global association).
#pragma once

#include <cstdint>

#include "qv_ivs_hungarian_core.h"

#define QV_TBD_HUNGARIAN_MAX 100
#define QV_TBD_HUNGARIAN_NULL 0x8020000u
#define QV_TBD_HUNGARIAN_FAIL 0x8020007u

typedef qv::HungarianRecord<QV_TBD_HUNGARIAN_MAX> ST_TBD_HUNGARIAN;

// cost: rows x cols with row stride QV_TBD_HUNGARIAN_MAX; mode 1 maximises.
// Returns 0, or 0x8020007 when rows or cols lie outside 0..100 (the record is
// then left untouched).
uint32_t QV_Hungarian_Init(ST_TBD_HUNGARIAN *pHandle, const int32_t *cost, int32_t rows, int32_t cols,
                           int32_t mode);
// Returns 0 with aiAssignMatrix filled, or 0x8020007 when the self-check fails.
uint32_t QV_Hungarian_Solve(ST_TBD_HUNGARIAN *pHandle);
