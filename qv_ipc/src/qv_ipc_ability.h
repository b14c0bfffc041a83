// Ability registry: which description function serves each channel type.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"

// An ability's description function: fills the cleared record for the
// create parameter; keeps neither pointer.
typedef uint32_t (*QV_IPC_GET_ABILITY_FXN)(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam);

// One registration run at load.
typedef struct {
    uint32_t chType;
    QV_IPC_GET_ABILITY_FXN fxn;
    const char *name;
} ST_IPC_ABILITY_REG;

#define QV_IPC_ABILITY_REG_NUM 19u

extern QV_IPC_GET_ABILITY_FXN g_abilityTable[IQV_IPC_CHANNEL_TYPE_NUM];

// The load-time registrations, in the order they run.
extern const ST_IPC_ABILITY_REG g_astAbilityReg[QV_IPC_ABILITY_REG_NUM];

// Stores fxn for chType (below 20, fxn not null); logs the registration when
// name is given. The result has no meaning.
uint32_t QV_IPC_RegisterAbility(uint32_t chType, QV_IPC_GET_ABILITY_FXN fxn, const char *name);

// Runs the load-time registrations in order.
void QV_IPC_RegisterAbilities(void);

// Asks the ability of the parameter's channel type to fill pstAbility.
uint32_t QV_IPC_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam);
