/*
 * Maps a channel type to the function that describes its ability. A static loader object walks the
 * constant registration list while the library loads and stores the functions in g_abilityTable,
 * indexed by channel type. QV_IPC_GetAbility then checks the type from the create parameter and
 * calls the stored function. Several types share one function, which still receives the full
 * create parameter.
 */
#include "qv_ipc_ability.h"

#include "qv_all_alg.h"
#include "qv_beh_alg.h"
#include "qv_hba_alg.h"
#include "qv_hs_alg.h"
#include "qv_ips_alg.h"
#include "qv_iqa_alg.h"
#include "qv_iss_alg.h"
#include "qv_its_alg.h"
#include "qv_its_video_alg.h"
#include "qv_ivs_log.h"
#include "qv_mpr_alg.h"
#include "qv_thermal_alg.h"

// Written only while the library loads, read without a lock afterwards.
QV_IPC_GET_ABILITY_FXN g_abilityTable[IQV_IPC_CHANNEL_TYPE_NUM] = {};

// Channel type 5 has no ability.
const ST_IPC_ABILITY_REG g_astAbilityReg[QV_IPC_ABILITY_REG_NUM] = {
    {18, QV_HBA_GetAbility, "qv_ipc/src/qv_hba_alg"},
    {1, QV_ISS_GetAbility, "qv_ipc/src/qv_iss_alg"},
    {9, QV_ISS_GetAbility, "qv_ipc/src/qv_iss_alg"},
    {19, QV_THERMAL_GetAbility, "qv_ipc/src/qv_thermal_alg"},
    {17, QV_HS_GetAbility, "qv_ipc/src/qv_hs_alg"},
    {0, QV_ALL_GetAbility, "qv_ipc/src/qv_all_alg"},
    {11, QV_BEH_GetAbility, "qv_ipc/src/qv_beh_alg"},
    {13, QV_IQA_GetAbility, "qv_ipc/src/qv_iqa_alg"},
    {7, QV_ITS_GetAbility, "qv_ipc/src/qv_its_alg"},
    {15, QV_ITS_GetAbility, "qv_ipc/src/qv_its_alg"},
    {12, QV_MPR_GetAbility, "qv_ipc/src/qv_mpr_alg"},
    {6, QV_ITS_VideoGetAbility, "qv_ipc/src/qv_its_video_alg"},
    {8, QV_ITS_VideoGetAbility, "qv_ipc/src/qv_its_video_alg"},
    {14, QV_ITS_VideoGetAbility, "qv_ipc/src/qv_its_video_alg"},
    {2, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
    {3, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
    {4, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
    {10, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
    {16, QV_IPS_GetAbility, "qv_ipc/src/qv_ips_alg"},
};

uint32_t QV_IPC_RegisterAbility(uint32_t chType, QV_IPC_GET_ABILITY_FXN fxn, const char *name)
{
    // The bound check protects the table write. A second registration for the same type replaces
    // the first.
    if (chType < IQV_IPC_CHANNEL_TYPE_NUM && fxn != nullptr)
        g_abilityTable[chType] = fxn;
    // Logging has its own condition, so a logged line does not prove that the entry was stored.
    if (name != nullptr)
        QV_LOGE("REGISTER:chType:%d fxn:%p name:%s", static_cast<int32_t>(chType),
                reinterpret_cast<void *>(fxn), name);
    return 0;
}

void QV_IPC_RegisterAbilities(void)
{
    for (const ST_IPC_ABILITY_REG &reg : g_astAbilityReg)
        (void)QV_IPC_RegisterAbility(reg.chType, reg.fxn, reg.name);
}

namespace
{

// The table is complete before any exported function runs.
struct AbilityLoader {
    // The table and the list are constant-initialized, so both are ready before this constructor
    // runs.
    AbilityLoader()
    {
        QV_IPC_RegisterAbilities();
    }
} g_abilityLoader;

} // namespace

// Returns the description function's own result once the type is accepted.
uint32_t QV_IPC_GetAbility(ST_IPC_ABILITY *pstAbility, const ST_IPC_CREATE_PARAM *pstParam)
{
    if (pstParam == nullptr) {
        QV_LOGE("param is null");
        return IQV_IPC_ERR_NULL;
    }
    uint32_t chType = pstParam->enChannelType;
    // The range test must come first because chType indexes the table. Type 5 is in range but its
    // slot is null, so it gives IQV_IPC_ERR_VALUE.
    if (chType >= IQV_IPC_CHANNEL_TYPE_NUM || g_abilityTable[chType] == nullptr) {
        QV_LOGE("chType:%d not support", static_cast<int32_t>(chType));
        return IQV_IPC_ERR_VALUE;
    }
    return g_abilityTable[chType](pstAbility, pstParam);
}
