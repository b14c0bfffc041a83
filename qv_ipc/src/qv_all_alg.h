// ALL ability.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"

// Description function of the ability.
uint32_t QV_ALL_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam);
// Detector change of channel control: nothing to change; 0.
uint32_t QV_ALL_DetChangeAlgParam(QV_IPC_HANDLE *pstChn);
