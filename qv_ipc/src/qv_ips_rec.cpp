// IPS: recognition stage.
#include "qv_ips_alg.h"

#include "qv_ivs_common.h"
#include "qv_ivs_log.h"

// Recognition entry points that do nothing: create always returns the null-pointer error, and
// delete frees nothing.
uint32_t QV_IPS_Rec_Create(QV_IPC_HANDLE *, const char *)
{
    return QV_ERR_NULL_PTR;
}
void *QV_IPS_Rec_Process(QV_IPC_HANDLE *)
{
    return nullptr;
}
void QV_IPS_Rec_Del(QV_IPC_HANDLE *) {}
