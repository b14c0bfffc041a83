// ALL: tracking stage.
#include "qv_all_alg.h"

#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

// Leaves the caller's thresholds unwritten while returning 0, whereas tracking creation returns
// QV_ERR_NULL_PTR for every input.
uint32_t QV_ALL_Mot_GetThresh(ST_MOT_THRESHOLD *)
{
    return 0;
}
uint32_t QV_ALL_Mot_Create(QV_IPC_HANDLE *, const ST_MOT_THRESHOLD *, const char *)
{
    return QV_ERR_NULL_PTR;
}
void *QV_ALL_Mot_Process(QV_IPC_HANDLE *)
{
    return nullptr;
}
void QV_ALL_Mot_Del(QV_IPC_HANDLE *) {}
