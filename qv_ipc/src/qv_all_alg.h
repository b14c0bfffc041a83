// ALL ability.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"
#include "qv_det_obj.h"
#include "qv_det_pedface.h"
#include "qv_det_vhd.h"
#include "qv_ipc_chn.h"
#include "qv_ivs_target.h"
#include "qv_jifeiren.h"

// Description function of the ability.
uint32_t QV_ALL_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam);
// Detector change of channel control: nothing to change; 0.
uint32_t QV_ALL_DetChangeAlgParam(QV_IPC_HANDLE *pstChn);

// -1 when a scores higher than b, 1 when lower, 0 when equal.
int32_t QV_ALL_ResultComparator(const ST_DET_OBJ *a, const ST_DET_OBJ *b);
// Ranks of person entries: a trusted face with a detected body, a trusted
// face with a made-up body, no trusted face. -1, 0 or 1 as the ranks compare.
int32_t QV_ALL_MatchResultComparator(const ST_DET_PED_FACE_TRIPLE *a, const ST_DET_PED_FACE_TRIPLE *b);
// The vehicle and non-motor lists of pstRaw and the person entries of
// pstMatch into at most 40 target records of pastOut (cleared by the caller),
// by per-kind quotas of the channel's track limit, then filled up.
void QV_ALL_Det_Yolo_ResultConv_new(const QV_IPC_HANDLE *pstChn, const ST_DET_VHD_RESULT *pstRaw,
                                    ST_DL_DET_RES_BOX *pastOut, const ST_DET_PED_FACE_LIST *pstMatch,
                                    uint32_t *puiNum);
