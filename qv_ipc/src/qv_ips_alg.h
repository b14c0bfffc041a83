// IPS ability.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"

// Description function of the ability.
uint32_t QV_IPS_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam);
